#include "Hull.h"

#include <algorithm>
#include <cmath>

namespace service::decode {

double Cross(QPointF o, QPointF a, QPointF b) {
  return (a.x() - o.x()) * (b.y() - o.y()) - (a.y() - o.y()) * (b.x() - o.x());
}

std::vector<QPointF> ConvexHull(std::vector<QPointF> points) {
  std::sort(points.begin(), points.end(), [](QPointF a, QPointF b) {
    return a.x() < b.x() || (a.x() == b.x() && a.y() < b.y());
  });
  if (points.size() < 3) return points;
  std::vector<QPointF> hull(2 * points.size());
  size_t k = 0;
  for (const QPointF& p : points) {
    while (k >= 2 && Cross(hull[k - 2], hull[k - 1], p) <= 0) --k;
    hull[k++] = p;
  }
  for (size_t i = points.size() - 1, lower = k + 1; i > 0; --i) {
    while (k >= lower && Cross(hull[k - 2], hull[k - 1], points[i - 1]) <= 0) --k;
    hull[k++] = points[i - 1];
  }
  hull.resize(k - 1);
  return hull;
}

std::optional<std::array<QPointF, 4>> LargestQuadrilateral(std::vector<QPointF> hull) {
  constexpr size_t kMostPoints = 120;
  if (hull.size() > kMostPoints) {
    std::vector<QPointF> fewer;
    for (size_t i = 0; i < kMostPoints; ++i) fewer.push_back(hull[i * hull.size() / kMostPoints]);
    hull = std::move(fewer);
  }
  const size_t n = hull.size();
  if (n < 4) return std::nullopt;
  double best = 0;
  std::array<QPointF, 4> corners;
  // For each diagonal, the farthest point on either side.
  for (size_t a = 0; a < n; ++a) {
    for (size_t c = a + 2; c < n; ++c) {
      double left = 0, right = 0;
      size_t b = a, d = c;
      for (size_t i = a + 1; i < c; ++i) {
        const double area = std::abs(Cross(hull[a], hull[i], hull[c]));
        if (area > left) left = area, b = i;
      }
      for (size_t i = c + 1; i < n + a; ++i) {
        const double area = std::abs(Cross(hull[a], hull[i % n], hull[c]));
        if (area > right) right = area, d = i % n;
      }
      if (b == a || d == c || left + right <= best) continue;
      best = left + right;
      corners = {hull[a], hull[b], hull[c], hull[d]};
    }
  }
  if (best == 0) return std::nullopt;
  return corners;
}

}  // namespace service::decode
