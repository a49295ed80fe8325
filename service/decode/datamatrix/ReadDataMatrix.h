#pragma once

#include "Decode.h"
#include "picture/BinaryPicture.h"

#include <QImage>

#include <vector>

namespace service::decode {

struct DataMatrixReading {
  std::vector<Code> codes;
  bool lightOnDark = false;  // every symbol read is light on dark
};

// Data Matrix symbols found by their L-shaped finder and clock tracks in either polarity,
// sampled module by module, redrawn upright and read by ZXing as pure symbols, which checks
// their Reed-Solomon codes. Symbols where one of `known` lies already are passed over.
// ZXing 1.4's detector misses symbols seen at an angle, small blurred ones, and many of
// several on one picture.
DataMatrixReading ReadDataMatrix(const QImage& grey, const std::vector<Code>& known, ReadMode mode);
// The same on the picture as dark and light pixels that the search has made already.
DataMatrixReading ReadDataMatrix(const QImage& grey, const BinaryPicture& binary,
                                 const std::vector<Code>& known, ReadMode mode);

}  // namespace service::decode
