#include "SymbolTones.h"

#include "picture/Images.h"

#include <algorithm>

namespace service::decode::datamatrix {

double SymbolTones::at(QPointF p) const {
  constexpr double kLight = 255;
  const auto tone = [&](double v) { return lightOnDark_ ? kLight - v : v; };
  if (const std::optional<double> v = Bilinear(grey_, p)) return tone(*v);
  const double x = p.x() - 0.5, y = p.y() - 0.5;
  // Also false for NaN, which a transform near its horizon gives.
  if (!(x > -1 && y > -1 && x < grey_.width() && y < grey_.height())) return kLight;
  // The outermost half pixel: the nearest pixel.
  const int nx = std::clamp(int(x + 0.5), 0, grey_.width() - 1);
  const int ny = std::clamp(int(y + 0.5), 0, grey_.height() - 1);
  return tone(grey_.constScanLine(ny)[nx]);
}

}  // namespace service::decode::datamatrix
