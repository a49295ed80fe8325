#include "Homography.h"

#include "Geometry.h"

#include <array>
#include <cmath>

namespace service::decode {

std::optional<QTransform> FitHomography(const std::vector<std::pair<QPointF, QPointF>>& pairs) {
  if (pairs.size() < 4) return std::nullopt;
  // Both sides moved to their centroid and scaled, for a well-conditioned system.
  QPointF fromMean, toMean;
  for (const auto& [from, to] : pairs) fromMean += from, toMean += to;
  fromMean /= double(pairs.size());
  toMean /= double(pairs.size());
  double fromScale = 0, toScale = 0;
  for (const auto& [from, to] : pairs)
    fromScale += Distance(from, fromMean), toScale += Distance(to, toMean);
  fromScale = fromScale > 0 ? double(pairs.size()) / fromScale : 1;
  toScale = toScale > 0 ? double(pairs.size()) / toScale : 1;
  std::array<std::array<double, 9>, 8> normal{};  // A^T A | A^T b
  for (const auto& [f, t] : pairs) {
    const double u = (f.x() - fromMean.x()) * fromScale, v = (f.y() - fromMean.y()) * fromScale;
    const double x = (t.x() - toMean.x()) * toScale, y = (t.y() - toMean.y()) * toScale;
    const std::array<std::array<double, 9>, 2> rows{
        {{u, v, 1, 0, 0, 0, -u * x, -v * x, x}, {0, 0, 0, u, v, 1, -u * y, -v * y, y}}};
    for (const auto& row : rows)
      for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 9; ++j) normal[size_t(i)][size_t(j)] += row[size_t(i)] * row[size_t(j)];
  }
  for (int col = 0; col < 8; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 8; ++r)
      if (std::abs(normal[size_t(r)][size_t(col)]) > std::abs(normal[size_t(pivot)][size_t(col)]))
        pivot = r;
    if (std::abs(normal[size_t(pivot)][size_t(col)]) < 1e-12) return std::nullopt;
    std::swap(normal[size_t(col)], normal[size_t(pivot)]);
    for (int r = 0; r < 8; ++r) {
      if (r == col) continue;
      const double factor = normal[size_t(r)][size_t(col)] / normal[size_t(col)][size_t(col)];
      for (int j = col; j < 9; ++j)
        normal[size_t(r)][size_t(j)] -= factor * normal[size_t(col)][size_t(j)];
    }
  }
  std::array<double, 8> h{};
  for (int i = 0; i < 8; ++i) h[size_t(i)] = normal[size_t(i)][8] / normal[size_t(i)][size_t(i)];
  // QTransform maps row vectors: x' = m11 u + m21 v + m31, w = m13 u + m23 v + m33.
  const QTransform normalised(h[0], h[3], h[6], h[1], h[4], h[7], h[2], h[5], 1);
  const QTransform into = QTransform::fromTranslate(-fromMean.x(), -fromMean.y()) *
                          QTransform::fromScale(fromScale, fromScale);
  const QTransform outOf = QTransform::fromScale(1 / toScale, 1 / toScale) *
                           QTransform::fromTranslate(toMean.x(), toMean.y());
  return into * normalised * outOf;
}

}  // namespace service::decode
