#include "PixelRegions.h"

#include "picture/Geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace service::decode::rmqr {
namespace {

QPointF CentreOf(QPoint pixel) {
  return QPointF(pixel) + QPointF(0.5, 0.5);
}

// A region's corners as its farthest pixels give them, sorted clockwise, with their mean and
// the diagonal first found.
struct RoughCorners {
  std::array<QPointF, 4> corners;
  QPointF middle;
  double diagonal = 0;
};

std::optional<RoughCorners> FarthestCorners(const std::vector<QPoint>& region) {
  QPointF centre;
  for (const QPoint& q : region) centre += CentreOf(q);
  centre /= double(region.size());
  const auto farthestFrom = [&](QPointF from) {
    QPointF best = centre;
    double distance = -1;
    for (const QPoint& q : region) {
      const QPointF c = CentreOf(q);
      const double d = Distance(c, from);
      if (d > distance) distance = d, best = c;
    }
    return best;
  };
  const QPointF a = farthestFrom(centre);
  const QPointF c = farthestFrom(a);
  const QPointF axis = c - a;
  QPointF b = a, d = a;
  double most = 0, least = 0;
  for (const QPoint& q : region) {
    const QPointF p = CentreOf(q);
    const double side = axis.x() * (p.y() - a.y()) - axis.y() * (p.x() - a.x());
    if (side > most) most = side, b = p;
    if (side < least) least = side, d = p;
  }
  const double diagonal = Distance(a, c);
  if (diagonal < 4 || Distance(b, d) < diagonal * 0.5) return std::nullopt;
  RoughCorners rough{{a, b, c, d}, (a + b + c + d) / 4, diagonal};
  std::sort(rough.corners.begin(), rough.corners.end(), [&](QPointF u, QPointF v) {
    return std::atan2(u.y() - rough.middle.y(), u.x() - rough.middle.x()) <
           std::atan2(v.y() - rough.middle.y(), v.x() - rough.middle.x());
  });
  return rough;
}

// The region's pixels marked in a box around it, a pixel of margin on each side.
class Mask {
 public:
  explicit Mask(const std::vector<QPoint>& region)
      : left_(region[0].x()), top_(region[0].y()), right_(left_), bottom_(top_) {
    for (const QPoint& q : region) {
      left_ = std::min(left_, q.x()), right_ = std::max(right_, q.x());
      top_ = std::min(top_, q.y()), bottom_ = std::max(bottom_, q.y());
    }
    width_ = right_ - left_ + 3;
    inside_.assign(size_t(width_) * size_t(bottom_ - top_ + 3), 0);
    for (const QPoint& q : region) cell(q.x(), q.y()) = 1;
  }
  // Whether a pixel of the region has a side on a pixel outside it.
  bool onEdge(QPoint q) const {
    return !(at(q.x() - 1, q.y()) && at(q.x() + 1, q.y()) && at(q.x(), q.y() - 1) &&
             at(q.x(), q.y() + 1));
  }

 private:
  std::uint8_t& cell(int x, int y) {
    return inside_[size_t(y - top_ + 1) * size_t(width_) + size_t(x - left_ + 1)];
  }
  std::uint8_t at(int x, int y) const {
    return inside_[size_t(y - top_ + 1) * size_t(width_) + size_t(x - left_ + 1)];
  }
  int left_, top_, right_, bottom_, width_ = 0;
  std::vector<std::uint8_t> inside_;
};

// The line fitted to the region's outer edge along the middle of the side from `from` to
// `to`; nothing where the side is too short or its edge too thin to fit.
std::optional<Line> SideLine(const std::vector<QPoint>& region, const Mask& mask, QPointF from,
                             QPointF to, int modulesPerSide) {
  const double length = Distance(from, to);
  if (length < 4) return std::nullopt;
  const QPointF along = (to - from) / length;
  const QPointF outward(along.y(), -along.x());  // clockwise order: the outside is on the left
  const double module = length / modulesPerSide;
  std::vector<QPointF> edge;
  for (const QPoint& q : region) {
    if (!mask.onEdge(q)) continue;
    const QPointF p = CentreOf(q) - from;
    const double t = p.x() * along.x() + p.y() * along.y();
    const double off = p.x() * outward.x() + p.y() * outward.y();
    if (t > length * 0.2 && t < length * 0.8 && std::abs(off) < module * 0.45)
      edge.push_back(CentreOf(q) + outward * 0.5);
  }
  return FitLine(edge);
}

}  // namespace

std::optional<std::vector<QPoint>> Region(const BinaryPicture& p, QPoint start, bool dark,
                                          size_t most, int reach) {
  if (start.x() < 0 || start.y() < 0 || start.x() >= p.width() || start.y() >= p.height())
    return std::nullopt;
  if (p.dark(start.x(), start.y()) != dark) return std::nullopt;
  const int side = 2 * reach + 1;
  std::vector<std::uint8_t> seen(size_t(side) * size_t(side), 0);
  const auto mark = [&](QPoint q) {
    std::uint8_t& s =
        seen[size_t(q.y() - start.y() + reach) * size_t(side) + size_t(q.x() - start.x() + reach)];
    const bool fresh = !s;
    s = 1;
    return fresh;
  };
  mark(start);
  std::vector<QPoint> region{start};
  std::vector<QPoint> stack{start};
  while (!stack.empty()) {
    const QPoint q = stack.back();
    stack.pop_back();
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        if ((!dx && !dy) || (!dark && dx && dy)) continue;
        const QPoint n(q.x() + dx, q.y() + dy);
        if (p.dark(n.x(), n.y()) != dark) continue;
        // Light outside the picture joins every light region: it is no enclosed one.
        if (n.x() < 0 || n.y() < 0 || n.x() >= p.width() || n.y() >= p.height())
          return std::nullopt;
        if (std::abs(n.x() - start.x()) > reach || std::abs(n.y() - start.y()) > reach)
          return std::nullopt;
        if (!mark(n)) continue;
        region.push_back(n);
        stack.push_back(n);
        if (region.size() > most) return std::nullopt;
      }
    }
  }
  return region;
}

std::optional<std::array<QPointF, 4>> Corners(const std::vector<QPoint>& region,
                                              int modulesPerSide) {
  if (region.size() < 8) return std::nullopt;
  std::optional<RoughCorners> rough = FarthestCorners(region);
  if (!rough) return std::nullopt;
  std::array<QPointF, 4>& corners = rough->corners;
  const Mask mask(region);
  std::array<std::optional<Line>, 4> sides;
  for (size_t i = 0; i < 4; ++i) {
    sides[i] = SideLine(region, mask, corners[i], corners[(i + 1) % 4], modulesPerSide);
    if (!sides[i] && Distance(corners[i], corners[(i + 1) % 4]) < 4) break;
  }
  std::array<QPointF, 4> refined = corners;
  bool fitted = true;
  for (size_t i = 0; i < 4 && fitted; ++i) {
    const auto& before = sides[(i + 3) % 4];
    const auto& after = sides[i];
    const std::optional<QPointF> meet =
        before && after ? Meet(*before, *after, 1e-6) : std::nullopt;
    fitted = meet && Distance(*meet, corners[i]) < rough->diagonal * 0.1 + 2;
    if (fitted) refined[i] = *meet;
  }
  if (fitted) return refined;
  // The rough corners are pixel centres, half a pixel or more inside the region's outline.
  for (QPointF& corner : corners) {
    const QPointF out = corner - rough->middle;
    const double length = std::hypot(out.x(), out.y());
    if (length > 0) corner += out / length * 0.7;
  }
  return corners;
}

std::optional<QPointF> LightModuleCentre(const BinaryPicture& p, QPointF at, double module) {
  const size_t most = size_t(std::max(4.0, module * module * 2.5));
  const double step = module * 0.4;
  for (const QPointF offset :
       {QPointF(0, 0), QPointF(step, 0), QPointF(-step, 0), QPointF(0, step), QPointF(0, -step),
        QPointF(step, step), QPointF(-step, -step), QPointF(step, -step), QPointF(-step, step)}) {
    const QPointF q = at + offset;
    const auto region = Region(p, QPoint(int(std::floor(q.x())), int(std::floor(q.y()))), false,
                               most, int(module * 2) + 2);
    if (!region) continue;
    if (double(region->size()) < module * module * 0.2) return std::nullopt;
    QPointF centre;
    for (const QPoint& r : *region) centre += QPointF(r) + QPointF(0.5, 0.5);
    return centre / double(region->size());
  }
  return std::nullopt;
}

}  // namespace service::decode::rmqr
