#pragma once

#include <QImage>
#include <QTransform>

#include <algorithm>
#include <cstdlib>
#include <optional>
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
std::vector<FrontView> LocateAztecSymbols(const QImage& grey, int atMost);

// The threshold halfway between the bullseye's dark rings (at even distances from its centre)
// and its light ones, from `level(x, y)`, the grey level of the module at x, y (negative
// outside the picture); nothing where one lies outside or the rings differ too little.
template <typename Level>
std::optional<double> BullseyeThreshold(const Level& level) {
  double dark = 0, light = 0;
  int darkCount = 0, lightCount = 0;
  for (int y = -4; y <= 4; ++y) {
    for (int x = -4; x <= 4; ++x) {
      const double l = level(x, y);
      if (l < 0) return std::nullopt;
      if (std::max(std::abs(x), std::abs(y)) % 2 == 0) {
        dark += l, ++darkCount;
      } else {
        light += l, ++lightCount;
      }
    }
  }
  dark /= darkCount, light /= lightCount;
  if (light - dark < 32) return std::nullopt;
  return (dark + light) / 2;
}

}  // namespace service::decode
