/*
 * Turns the boundary points of a region into a symbol's four corners. Their convex hull is thinned
 * of near-straight vertices to at most 24, and the largest quadrilateral in it is taken. In strict
 * mode that quadrilateral must fill most of the hull, with sides neither too short nor too uneven,
 * and its corners are then refined from the hull's four longest sides.
 */
#include "Outline.h"

#include "picture/Geometry.h"
#include "picture/Hull.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace service::decode::datamatrix {
namespace {

double Area(const std::vector<QPointF>& polygon) {
  double twice = 0;
  for (size_t i = 0; i < polygon.size(); ++i)
    twice += Cross({0, 0}, polygon[i], polygon[(i + 1) % polygon.size()]);
  return std::abs(twice) / 2;
}

// The hull without the corners that stand less than `tolerance` out of the line between
// their neighbours: pixel steps along a straight side.
std::vector<QPointF> Simplified(std::vector<QPointF> hull, double tolerance) {
  // Each pass removes the vertex that stands least out of the chord between its neighbours, with
  // coincident neighbours counting as 0, until four vertices remain.
  while (hull.size() > 4) {
    size_t flattest = 0;
    double least = std::numeric_limits<double>::max();
    for (size_t i = 0; i < hull.size(); ++i) {
      const QPointF& before = hull[(i + hull.size() - 1) % hull.size()];
      const QPointF& after = hull[(i + 1) % hull.size()];
      const double chord = Distance(before, after);
      const double out = chord > 0 ? std::abs(Cross(before, after, hull[i])) / chord : 0;
      if (out < least) least = out, flattest = i;
    }
    if (least >= tolerance) break;
    hull.erase(hull.begin() + std::ptrdiff_t(flattest));
  }
  return hull;
}

}  // namespace

std::optional<std::array<QPointF, 4>> QuadrilateralAround(const std::vector<QPointF>& outline,
                                                          bool strict) {
  std::vector<QPointF> hull = ConvexHull(outline);
  const double hullArea = Area(hull);
  // The tolerance doubles from 1 to 32 px while more than 24 vertices remain, cutting down a
  // ragged hull. The area is taken beforehand so the quadrilateral is judged against the whole
  // region.
  for (double tolerance = 1; hull.size() > 24 && tolerance < 64; tolerance *= 2)
    hull = Simplified(std::move(hull), tolerance);
  hull = Simplified(std::move(hull), 1);
  if (hull.size() > 24) return std::nullopt;
  const auto quad = LargestQuadrilateral(hull);
  // A symbol's outline is a quadrilateral, its light corner cut off by a module.
  if (!quad) return std::nullopt;
  if (!strict) return quad;
  // The quadrilateral must cover 85% of the hull's area.
  if (Area({quad->begin(), quad->end()}) < 0.85 * hullArea) return std::nullopt;
  const auto& q = *quad;
  std::array<double, 4> lengths;
  for (size_t i = 0; i < 4; ++i) lengths[i] = Distance(q[i], q[(i + 1) % 4]);
  if (*std::min_element(lengths.begin(), lengths.end()) < kMinSide * 0.7) return std::nullopt;
  // Opposite sides must be within a factor of 3: sides of 30 and 95 px fail, since 90 is less than
  // 95.
  if (std::min(lengths[0], lengths[2]) * 3 < std::max(lengths[0], lengths[2]) ||
      std::min(lengths[1], lengths[3]) * 3 < std::max(lengths[1], lengths[3]))
    return std::nullopt;
  // The light corner module leaves two corners in the hull, neither of them the symbol's,
  // and the largest quadrilateral takes either: the corners are where the hull's four
  // longest sides meet.
  std::vector<size_t> sides(hull.size());
  for (size_t i = 0; i < hull.size(); ++i) sides[i] = i;
  const auto length = [&](size_t i) { return Distance(hull[i], hull[(i + 1) % hull.size()]); };
  std::partial_sort(sides.begin(), sides.begin() + 4, sides.end(),
                    [&](size_t a, size_t b) { return length(a) > length(b); });
  sides.resize(4);
  // Back in hull order, each long side meets the next one around the hull, and met[i] ends side i.
  // Because the first is the lowest-index side, met may start at another corner than q does.
  std::sort(sides.begin(), sides.end());
  const auto lineOf = [&](size_t i) {
    const QPointF a = hull[i], d = hull[(i + 1) % hull.size()] - a;
    return Line{a, d / std::hypot(d.x(), d.y())};
  };
  std::array<QPointF, 4> met;
  const double shortest = *std::min_element(lengths.begin(), lengths.end());
  for (size_t i = 0; i < 4; ++i) {
    const std::optional<QPointF> m = Meet(lineOf(sides[i]), lineOf(sides[(i + 1) % 4]), kLeastSine);
    // A meeting point that is not within a quarter of the shortest side of one of the
    // quadrilateral's corners gives up the refinement and keeps the quadrilateral.
    if (!m ||
        std::none_of(q.begin(), q.end(), [&](QPointF c) { return Distance(c, *m) < shortest / 4; }))
      return quad;
    met[i] = *m;
  }
  return met;
}

double ShortestSide(const std::array<QPointF, 4>& q) {
  double shortest = std::numeric_limits<double>::max();
  for (size_t i = 0; i < 4; ++i) shortest = std::min(shortest, Distance(q[i], q[(i + 1) % 4]));
  return shortest;
}

QPointF InwardOf(const std::array<QPointF, 4>& q, QPointF a, QPointF b) {
  const QPointF centre = (q[0] + q[1] + q[2] + q[3]) / 4;
  QPointF n(-(b - a).y(), (b - a).x());
  n /= std::hypot(n.x(), n.y());
  // The unit normal is turned to face the corners' centroid, so either winding gives an inward
  // direction.
  return QPointF::dotProduct(n, centre - a) < 0 ? -n : n;
}

}  // namespace service::decode::datamatrix
