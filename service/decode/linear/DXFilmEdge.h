#pragma once

#include "Decode.h"
#include "Rows.h"

#include <QImage>

#include <vector>

namespace service::decode::linear {

// The readings of DX film edge symbols whose clock track lies along `row` of `grey`, the data
// track read beside it on the clock's modules. The text is the DX number, its two parts
// joined by a hyphen ("36-2"), and where the symbol has one the frame number after a slash,
// with an A for a half frame ("36-2/21A").
void ReadDXFilmEdgeInRow(const QImage& grey, const Row& row, std::vector<RowRead>& reads);
// Each reading is already two rows of the data track that agree.
inline constexpr char kDXFilmEdgeFormat[] = "DX Film Edge";
inline constexpr int kDXFilmEdgeReadsNeeded = 1;

}  // namespace service::decode::linear
