#pragma once

#include "Decode.h"

#include <QImage>

#include <vector>

namespace service::decode {

// The QR and linear codes ZBar finds, EAN/UPC add-ons joined to their main symbol, texts
// decided from the bytes as ZXing's are. ZBar reads some worn or blurred pictures that
// ZXing misses; it reads no Data Matrix, Aztec or PDF417.
std::vector<Code> ReadWithZBar(const QImage& grey);

}  // namespace service::decode
