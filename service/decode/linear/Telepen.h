#pragma once

#include "Rows.h"

#include <vector>

namespace service::decode::linear {

// The readings of Telepen symbols in one row, left to right, for a search that splits each
// row once for several readers (see ReadLinearCodes). The text is the symbol's ASCII
// characters; after a DLE character the digits of its numeric part, two to a character
// ("nX" for a trailing odd digit), until a further DLE.
void ReadTelepenInRow(const Row& row, std::vector<RowRead>& reads);
// How many rows must agree before a reading is a code.
inline constexpr char kTelepenFormat[] = "Telepen";
inline constexpr int kTelepenReadsNeeded = 2;

}  // namespace service::decode::linear
