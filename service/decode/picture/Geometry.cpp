#include "Geometry.h"

#include <cmath>

namespace service::decode {

double Distance(QPointF a, QPointF b) {
  return std::hypot(a.x() - b.x(), a.y() - b.y());
}

std::optional<Line> FitLine(std::span<const QPointF> points, std::size_t fewest) {
  if (points.empty() || points.size() < fewest) return std::nullopt;
  QPointF mean;
  for (const QPointF& p : points) mean += p;
  mean /= double(points.size());
  double sxx = 0, sxy = 0, syy = 0;
  for (const QPointF& p : points) {
    const QPointF v = p - mean;
    sxx += v.x() * v.x(), sxy += v.x() * v.y(), syy += v.y() * v.y();
  }
  const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);
  return Line{mean, {std::cos(angle), std::sin(angle)}};
}

std::optional<QPointF> Meet(const Line& p, const Line& q, double leastSine) {
  const double det = p.along.x() * q.along.y() - p.along.y() * q.along.x();
  if (std::abs(det) < leastSine) return std::nullopt;
  const QPointF w = q.at - p.at;
  return p.at + (w.x() * q.along.y() - w.y() * q.along.x()) / det * p.along;
}

}  // namespace service::decode
