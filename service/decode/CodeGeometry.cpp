#include "CodeGeometry.h"

#include <algorithm>
#include <cmath>

namespace service::decode {

bool IsEanUpc(const QString& format) {
  return format == QStringLiteral("EAN-13") || format == QStringLiteral("EAN-8") ||
         format == QStringLiteral("UPC-A") || format == QStringLiteral("UPC-E");
}

QRect BoundingBox(const Code& code) {
  int left = code.position[0].x, right = left, top = code.position[0].y, bottom = top;
  for (const Point& p : code.position) {
    left = std::min(left, p.x);
    right = std::max(right, p.x);
    top = std::min(top, p.y);
    bottom = std::max(bottom, p.y);
  }
  return QRect(QPoint(left, top), QPoint(right, bottom));
}

QPolygonF Outline(const Code& code) {
  QPolygonF outline;
  for (const Point& p : code.position) outline << QPointF(p.x, p.y);
  return outline;
}

void MapPositions(std::vector<Code>& codes, double scale, int offsetX, int offsetY) {
  for (Code& c : codes)
    for (Point& p : c.position)
      p = {int(std::lround(p.x * scale)) + offsetX, int(std::lround(p.y * scale)) + offsetY};
}

void MapPositions(std::vector<Code>& codes, const QTransform& toPicture) {
  for (Code& c : codes) {
    for (Point& p : c.position) {
      const QPointF at = toPicture.map(QPointF(p.x, p.y));
      // A point near a view's horizon maps far off, or to no number at all.
      const auto bounded = [](double v) {
        constexpr double kFar = 1 << 24;
        return std::isfinite(v) ? int(std::lround(std::clamp(v, -kFar, kFar))) : 0;
      };
      p = {bounded(at.x()), bounded(at.y())};
    }
  }
}

}  // namespace service::decode
