#pragma once

#include "Decode.h"

#include <QImage>

#include <vector>

namespace service::decode::linear {

// Telepen, DataBar Limited and DX film edge symbols, with each row of the picture split into
// bars and spaces once for all three readers.
std::vector<Code> ReadLinearCodes(const QImage& grey);

}  // namespace service::decode::linear
