#pragma once

#include <QImage>
#include <QTransform>

#include <vector>

namespace service::decode {

// An Aztec symbol redrawn as seen straight on.
struct FrontView {
  QImage grey;
  QTransform toPicture;  // the view's pixels to the picture's
  // Module positions around the bullseye's centre, one unit a module, to the picture's pixels.
  QTransform fromBullseye;
};

// Front views of the Aztec symbols whose bullseye shows in the picture, the largest first,
// at most `atMost`. The square of light modules inside the bullseye's outer dark ring gives
// the perspective a photo taken at an angle has; ZXing 1.4's detector follows a tilt but
// not that.
std::vector<FrontView> FrontViewsOfAztecSymbols(const QImage& grey, int atMost);

}  // namespace service::decode
