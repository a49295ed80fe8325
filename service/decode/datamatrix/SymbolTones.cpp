#include "SymbolTones.h"

#include <algorithm>

namespace service::decode::datamatrix {

double SymbolTones::at(QPointF p) const {
  constexpr double kLight = 255;
  const double x = p.x() - 0.5, y = p.y() - 0.5;
  // Also false for NaN, which a transform near its horizon gives.
  if (!(x >= 0 && y >= 0 && x < grey_.width() - 1 && y < grey_.height() - 1)) {
    if (!(x > -1 && y > -1 && x < grey_.width() && y < grey_.height())) return kLight;
    // The outermost half pixel: the nearest pixel.
    const int nx = std::clamp(int(x + 0.5), 0, grey_.width() - 1);
    const int ny = std::clamp(int(y + 0.5), 0, grey_.height() - 1);
    const double v = grey_.constScanLine(ny)[nx];
    return lightOnDark_ ? kLight - v : v;
  }
  const int x0 = int(x), y0 = int(y);
  const double fx = x - x0, fy = y - y0;
  const uchar* row0 = grey_.constScanLine(y0) + x0;
  const uchar* row1 = grey_.constScanLine(y0 + 1) + x0;
  const double top = row0[0] + fx * (row0[1] - row0[0]);
  const double bottom = row1[0] + fx * (row1[1] - row1[0]);
  const double v = top + fy * (bottom - top);
  return lightOnDark_ ? kLight - v : v;
}

}  // namespace service::decode::datamatrix
