#pragma once

#include "Decode.h"

#include <QImage>
#include <QTransform>

#include <vector>

namespace service::decode {

// The Aztec symbol around a bullseye, its modules sampled one by one and redrawn clean: for
// photos where a view through the bullseye alone is too far off at the symbol's edge, turned a
// few degrees or tilted more than the bullseye shows, and small symbols of two or three pixels
// a module. The grid is fitted to the modules outwards from the bullseye, ring by ring, so
// that module centres fall where the picture is darkest or lightest. Positions in the
// picture's pixels.
std::vector<Code> ReadAztecBySampling(const QImage& grey, const QTransform& fromBullseye,
                                      ReadMode mode);

// The fitted grid's redrawing, for the reader and for tests: one module `pixels` wide, a
// quiet zone of four modules; null where the bullseye's contrast is too low.
struct SampledSymbol {
  QImage clean;
  QTransform toPicture;  // the redrawing's pixels to the picture's
};
SampledSymbol SampleAztecSymbol(const QImage& grey, const QTransform& fromBullseye, int pixels);

}  // namespace service::decode
