#pragma once

#include "Rows.h"

#include <vector>

namespace service::decode::linear {

// The readings of GS1 DataBar Limited symbols in one row, left to right. The text is the
// element string "01" and the GTIN-14.
void ReadDataBarLimitedInRow(const Row& row, std::vector<RowRead>& reads);
inline constexpr char kDataBarLimitedFormat[] = "DataBar Limited";
inline constexpr int kDataBarLimitedReadsNeeded = 2;

}  // namespace service::decode::linear
