#pragma once

#include "Decode.h"
#include "Rows.h"

#include <QImage>

#include <vector>

namespace service::decode::linear {

// GS1 DataBar Limited symbols in a grey picture, read along its rows in both directions.
// The text is the element string "01" and the GTIN-14.
std::vector<Code> ReadDataBarLimited(const QImage& grey);

void ReadDataBarLimitedInRow(const Row& row, std::vector<RowRead>& reads);
inline constexpr char kDataBarLimitedFormat[] = "DataBar Limited";
inline constexpr int kDataBarLimitedReadsNeeded = 2;

}  // namespace service::decode::linear
