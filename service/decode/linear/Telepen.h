#pragma once

#include "Decode.h"
#include "Rows.h"

#include <QImage>

#include <vector>

namespace service::decode::linear {

// Telepen symbols in a grey picture, read along its rows in both directions. The text is
// the symbol's ASCII characters; after a DLE character the digits of its numeric part, two
// to a character ("nX" for a trailing odd digit), until a further DLE.
std::vector<Code> ReadTelepen(const QImage& grey);

// The readings in one row, for a search that splits each row once for several readers.
void ReadTelepenInRow(const Row& row, std::vector<RowRead>& reads);
// How many rows must agree before a reading is a code.
inline constexpr char kTelepenFormat[] = "Telepen";
inline constexpr int kTelepenReadsNeeded = 2;

}  // namespace service::decode::linear
