#pragma once

#include "Decode.h"
#include "picture/BinaryPicture.h"

#include <QImage>

#include <vector>

namespace service::decode {

// The MicroPDF417 symbols in an 8-bit grey picture, turned by any angle: those dark on light,
// or where there are none those light on dark (`lightOnDark` then set); each one's row
// address patterns, size and Reed-Solomon check words checked. ZXing 1.4 does not read
// MicroPDF417.
std::vector<Code> ReadMicroPdf417(const QImage& grey, bool* lightOnDark = nullptr);
// The same with the picture made dark and light already.
std::vector<Code> ReadMicroPdf417(const QImage& grey, const BinaryPicture& picture,
                                  bool* lightOnDark = nullptr);

}  // namespace service::decode
