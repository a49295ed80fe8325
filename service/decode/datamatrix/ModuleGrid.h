#pragma once

#include "DataMatrixLocator.h"
#include "SymbolSizes.h"

#include <ZXing/BitMatrix.h>

#include <QImage>
#include <QTransform>

#include <vector>

namespace service::decode::datamatrix {

// A symbol's modules as sampled from the picture.
struct SampledGrid {
  ZXing::BitMatrix modules;  // set for dark, upright: the finder along the left and bottom
  QTransform toPicture;      // module positions (a module's side is 1) to the picture's pixels
};

// The modules inside the candidate's outline, at the sizes its clock tracks count and the
// valid sizes next to them, the likeliest first, at most `atMost`. Empty where the tracks do
// not alternate as a symbol's do, or the sampled finder and tracks are not theirs.
std::vector<SampledGrid> SampleGrids(const QImage& grey, const SymbolCandidate& candidate,
                                     int atMost);

}  // namespace service::decode::datamatrix
