#pragma once

#include "Decode.h"
#include "picture/BinaryPicture.h"

#include <QImage>

#include <vector>

namespace service::decode {

// The rMQR symbols (rectangular Micro QR) in an 8-bit grey picture, dark on light, as the
// picture is or turned by a quarter, a half or three quarters; each one's format information
// and Reed-Solomon blocks checked. ZXing 1.4 does not read rMQR.
std::vector<Code> ReadRmqr(const QImage& grey);
// The same on the picture made dark and light already.
std::vector<Code> ReadRmqr(const BinaryPicture& picture);

}  // namespace service::decode
