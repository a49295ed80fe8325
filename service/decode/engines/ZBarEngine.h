#pragma once

#include "Decode.h"

#include <QImage>

#include <vector>

namespace service::decode {

// The QR and linear codes ZBar finds, EAN/UPC add-ons joined to their main symbol, texts
// decided from the bytes as ZXing's are. ZBar reads some worn or blurred pictures that
// ZXing misses; it reads no Data Matrix, Aztec or PDF417. With `lineStep` 2 it scans every
// other row and column, for a little over half the time.
std::vector<Code> ReadWithZBar(const QImage& grey, int lineStep = 1);

// EAN and UPC symbols alone, with their add-ons: a fraction of the time of all formats.
std::vector<Code> ReadEanUpcWithZBar(const QImage& grey);

}  // namespace service::decode
