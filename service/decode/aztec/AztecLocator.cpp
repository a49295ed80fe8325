#include "AztecLocator.h"

#include "picture/BinaryPicture.h"
#include "picture/Geometry.h"
#include "picture/Hull.h"
#include "picture/Images.h"

#include <QPolygonF>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace service::decode {
namespace {

// Pictures larger than this are searched for bullseyes on a smaller copy: the rings stay
// several pixels wide there, and labelling costs a pass over every pixel.
constexpr int kLargestSide = 2048;
// Pixels per module in a front view: ZXing reads generated symbols photographed at an angle
// best from about 6 to 8; larger views cost more and read no more.
constexpr double kMinModule = 6;
constexpr double kMaxModule = 8;
// Half the side of the largest Aztec symbol (151 modules), in modules.
constexpr double kHalfSymbol = 76;
// The outer edge of the light ring inside the outer dark ring, in modules from the centre.
constexpr double kLightRingEdge = 3.5;

struct Region {
  bool dark = false;
  bool onEdge = false;  // touches the picture's edge, so nothing encloses it
  int first = 0;        // its first pixel in raster order
  int parent = -1;      // the region around it; -1 on the edge
  int children = 0;     // the regions it encloses directly
  int left = 0, top = 0, right = 0, bottom = 0;
  // The mean side of its bounding box.
  double extent() const { return (right - left + 1 + bottom - top + 1) / 2.0; }
};

// Dark regions joined at corners, light ones only at sides: with these two rules a region's
// border is a closed curve, and the region left of a region's first pixel is the one around it.
// Labelled by runs of a row, joined to the runs they touch in the row above.
class Regions {
 public:
  explicit Regions(const QImage& grey) : width_(grey.width()), height_(grey.height()) {
    std::vector<Run> runs;
    const std::vector<int> roots = JoinedRuns(grey, runs);
    Label(runs, roots);
  }

  const std::vector<Region>& all() const { return regions_; }

  // The region's pixels with a side on another region: its outer border and those of its holes.
  std::vector<QPointF> Border(int id) const {
    const Region& r = regions_[size_t(id)];
    std::vector<QPointF> points;
    const auto other = [&](int x, int y) {
      return x < 0 || y < 0 || x >= width_ || y >= height_ || label_[Index(x, y)] != id;
    };
    for (int y = r.top; y <= r.bottom; ++y) {
      for (int x = r.left; x <= r.right; ++x) {
        if (label_[Index(x, y)] != id) continue;
        if (other(x - 1, y) || other(x + 1, y) || other(x, y - 1) || other(x, y + 1))
          points.emplace_back(x + 0.5, y + 0.5);
      }
    }
    return points;
  }

 private:
  struct Run {
    int y, start, end;  // [start, end) on row y
    bool dark;
  };

  size_t Index(int x, int y) const { return size_t(y) * size_t(width_) + size_t(x); }

  // The runs of each row at Otsu's threshold, and for each run the first run of the region
  // it is joined into.
  std::vector<int> JoinedRuns(const QImage& grey, std::vector<Run>& runs) const {
    const int threshold = OtsuThreshold(grey);
    std::vector<int> parentRun;  // union-find over runs
    const auto root = [&parentRun](int r) {
      while (parentRun[size_t(r)] != r)
        r = parentRun[size_t(r)] = parentRun[size_t(parentRun[size_t(r)])];
      return r;
    };
    size_t above = 0, aboveEnd = 0;  // the row above's runs
    for (int y = 0; y < height_; ++y) {
      const uchar* line = grey.constScanLine(y);
      const size_t rowStart = runs.size();
      for (int x = 0; x < width_;) {
        const bool dark = line[x] <= threshold;
        int end = x + 1;
        while (end < width_ && (line[end] <= threshold) == dark) ++end;
        runs.push_back({y, x, end, dark});
        parentRun.push_back(int(runs.size() - 1));
        x = end;
      }
      // Join to the runs above of the same kind that touch: at a side, or for dark at a corner.
      for (size_t r = rowStart, u = above; r < runs.size(); ++r) {
        const Run& run = runs[r];
        const int reach = run.dark ? 1 : 0;
        while (u < aboveEnd && runs[u].end + reach <= run.start) ++u;
        for (size_t v = u; v < aboveEnd && runs[v].start < run.end + reach; ++v) {
          if (runs[v].dark != run.dark) continue;
          const int a = root(int(r)), b = root(int(v));
          if (a != b) parentRun[size_t(std::max(a, b))] = std::min(a, b);
        }
      }
      above = rowStart;
      aboveEnd = runs.size();
    }
    std::vector<int> roots(runs.size());
    for (size_t r = 0; r < runs.size(); ++r) roots[r] = root(int(r));
    return roots;
  }

  // The regions, their pixels' labels and what encloses what. A region's number is its first
  // run's; runs come in raster order.
  void Label(const std::vector<Run>& runs, const std::vector<int>& roots) {
    label_.assign(size_t(width_) * size_t(height_), -1);
    std::vector<int> regionOfRoot(runs.size(), -1);
    for (size_t r = 0; r < runs.size(); ++r) {
      const Run& run = runs[r];
      int& id = regionOfRoot[size_t(roots[r])];
      if (id < 0) {
        id = int(regions_.size());
        Region region;
        region.dark = run.dark;
        region.first = run.y * width_ + run.start;
        region.left = run.start, region.right = run.end - 1;
        region.top = region.bottom = run.y;
        regions_.push_back(region);
      }
      Region& region = regions_[size_t(id)];
      region.left = std::min(region.left, run.start);
      region.right = std::max(region.right, run.end - 1);
      region.bottom = run.y;
      region.onEdge = region.onEdge || run.start == 0 || run.end == width_ || run.y == 0 ||
                      run.y == height_ - 1;
      std::fill_n(label_.begin() + std::ptrdiff_t(Index(run.start, run.y)), run.end - run.start,
                  id);
    }
    for (Region& r : regions_) {
      if (r.onEdge) continue;
      r.parent = label_[size_t(r.first - 1)];
      ++regions_[size_t(r.parent)].children;
    }
  }

  int width_, height_;
  std::vector<int> label_;
  std::vector<Region> regions_;
};

// The outer light ring of the bullseye whose dark centre `centre` is: the centre in a light
// ring, in a dark ring, in a light ring, each holding only the one before, their extents about
// 1 : 3 : 5 : 7 however the symbol is turned or seen. Empty where `centre` is no such centre.
std::optional<int> LightRingAround(const std::vector<Region>& regions, int centre) {
  const Region& c = regions[size_t(centre)];
  if (!c.dark || c.children != 0 || c.parent < 0) return std::nullopt;
  const Region& inner = regions[size_t(c.parent)];
  if (inner.children != 1 || inner.parent < 0) return std::nullopt;
  const Region& dark = regions[size_t(inner.parent)];
  if (dark.children != 1 || dark.parent < 0) return std::nullopt;
  const Region& light = regions[size_t(dark.parent)];
  if (light.children != 1 || light.parent < 0) return std::nullopt;
  const double unit = c.extent();
  const auto within = [unit](const Region& r, double low, double high) {
    return r.extent() >= low * unit && r.extent() <= high * unit;
  };
  if (!within(inner, 1.8, 4.5) || !within(dark, 3, 7.5) || !within(light, 4.5, 10))
    return std::nullopt;
  return dark.parent;
}

// The corners where lines fitted to the border points along each side meet; empty where the
// sides are not straight enough to fit.
std::optional<std::array<QPointF, 4>> FittedCorners(const std::array<QPointF, 4>& corners,
                                                    const std::vector<QPointF>& border) {
  std::array<Line, 4> sides;
  double shortest = std::numeric_limits<double>::max();
  const QPointF centre = (corners[0] + corners[1] + corners[2] + corners[3]) / 4;
  for (size_t i = 0; i < 4; ++i) {
    const QPointF a = corners[i];
    const QPointF d = corners[(i + 1) % 4] - a;
    const double length = std::hypot(d.x(), d.y());
    if (length < 4) return std::nullopt;
    shortest = std::min(shortest, length);
    const QPointF unit = d / length;
    const double near = std::max(1.0, length / 14);  // under half a module
    // The middle of the side only: blur rounds the corners.
    std::vector<QPointF> on;
    for (const QPointF& p : border) {
      const QPointF v = p - a;
      const double t = QPointF::dotProduct(v, unit) / length;
      if (t < 0.15 || t > 0.85 || std::abs(Cross(a, corners[(i + 1) % 4], p)) / length > near)
        continue;
      on.push_back(p);
    }
    const std::optional<Line> line = FitLine(on);
    if (!line) return std::nullopt;
    // The points are pixel centres, half a pixel inside the ring's edge.
    QPointF outward(-line->along.y(), line->along.x());
    if (QPointF::dotProduct(outward, line->at - centre) < 0) outward = -outward;
    sides[i] = {line->at + 0.5 * outward, line->along};
  }
  std::array<QPointF, 4> fitted;
  for (size_t i = 0; i < 4; ++i) {
    // Corner i is where the side ending in it meets the side starting from it.
    const std::optional<QPointF> met = Meet(sides[(i + 3) % 4], sides[i], 0.2);
    if (!met) return std::nullopt;
    fitted[i] = *met;
    const QPointF moved = fitted[i] - corners[i];
    if (std::hypot(moved.x(), moved.y()) > shortest / 7) return std::nullopt;
  }
  return fitted;
}

// The projective weight of a point under `t`: its sign tells which side of the horizon the
// point lies on.
double Weight(const QTransform& t, QPointF p) {
  return t.m13() * p.x() + t.m23() * p.y() + t.m33();
}

// Bilinear samples of the picture through `toPicture`; white where that lies outside it, or
// beyond the horizon from `inside`, where the mapping gives a mirrored copy of the picture.
QImage Resampled(const QImage& grey, const QTransform& toPicture, QSize size, QPointF inside) {
  QImage out(size, QImage::Format_Grayscale8);
  if (out.isNull()) return out;
  const bool positive = Weight(toPicture, inside) > 0;
  for (int y = 0; y < size.height(); ++y) {
    uchar* line = out.scanLine(y);
    for (int x = 0; x < size.width(); ++x) {
      const QPointF view(x + 0.5, y + 0.5);
      const std::optional<double> level = Bilinear(grey, toPicture.map(view));
      line[x] =
          (Weight(toPicture, view) > 0) != positive || !level ? 255 : uchar(std::lround(*level));
    }
  }
  return out;
}

// The picture redrawn so that the light ring's corners `seen` make a square.
std::optional<FrontView> ViewThrough(const QImage& grey, const QPolygonF& seen) {
  const double area = std::abs(Cross(seen[0], seen[1], seen[2])) / 2 +
                      std::abs(Cross(seen[0], seen[2], seen[3])) / 2;
  const double module = std::clamp(std::sqrt(area) / (2 * kLightRingEdge), kMinModule, kMaxModule);
  const double edge = kLightRingEdge * module;
  const QPolygonF square{QPointF(-edge, -edge), QPointF(edge, -edge), QPointF(edge, edge),
                         QPointF(-edge, edge)};
  QTransform toSquare;
  if (!QTransform::quadToQuad(seen, square, toSquare)) return std::nullopt;
  // The view holds the largest symbol around the bullseye, or the whole picture where that is
  // less and lies wholly before the view's horizon.
  const QRectF symbol(-kHalfSymbol * module, -kHalfSymbol * module, 2 * kHalfSymbol * module,
                      2 * kHalfSymbol * module);
  const QRectF bounds(grey.rect());
  const std::array<QPointF, 4> ends{bounds.topLeft(), bounds.topRight(), bounds.bottomRight(),
                                    bounds.bottomLeft()};
  const double atBullseye = Weight(toSquare, seen.boundingRect().center());
  const bool beforeHorizon = std::all_of(
      ends.begin(), ends.end(), [&](QPointF p) { return Weight(toSquare, p) * atBullseye > 0; });
  const QRect shown =
      (beforeHorizon ? symbol.intersected(toSquare.mapRect(bounds)) : symbol).toAlignedRect();
  if (shown.isEmpty()) return std::nullopt;
  bool invertible = false;
  const QTransform toPicture =
      (toSquare * QTransform::fromTranslate(-shown.left(), -shown.top())).inverted(&invertible);
  if (!invertible) return std::nullopt;
  bool squareInvertible = false;
  const QTransform fromSquare = toSquare.inverted(&squareInvertible);
  if (!squareInvertible) return std::nullopt;
  QImage view = Resampled(grey, toPicture, shown.size(), QPointF(-shown.left(), -shown.top()));
  if (view.isNull()) return std::nullopt;
  return FrontView{std::move(view), toPicture, QTransform::fromScale(module, module) * fromSquare};
}

}  // namespace

std::vector<FrontView> LocateAztecSymbols(const QImage& grey, int atMost) {
  const int side = std::max(grey.width(), grey.height());
  const double scale = side > kLargestSide ? double(kLargestSide) / side : 1.0;
  const QImage searched =
      scale < 1 ? grey.scaled(grey.size() * scale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                : grey;
  // Each side rounds on its own.
  const double backX = double(grey.width()) / searched.width();
  const double backY = double(grey.height()) / searched.height();
  const Regions regions(searched);
  const std::vector<Region>& all = regions.all();

  std::vector<int> rings;
  for (int i = 0; i < int(all.size()); ++i) {
    if (const std::optional<int> ring = LightRingAround(all, i)) rings.push_back(*ring);
  }
  std::sort(rings.begin(), rings.end(),
            [&](int a, int b) { return all[size_t(a)].extent() > all[size_t(b)].extent(); });
  if (int(rings.size()) > atMost) rings.resize(size_t(atMost));

  std::vector<FrontView> views;
  for (const int ring : rings) {
    const std::vector<QPointF> border = regions.Border(ring);
    const auto corners = LargestQuadrilateral(ConvexHull(border));
    if (!corners) continue;
    // The hull's corners are whole pixels, and an error of one at the bullseye grows tenfold
    // at the symbol's edge; fitted lines miss where blur bends the sides. Each view is tried.
    std::vector<std::array<QPointF, 4>> estimates{*corners};
    if (const auto fitted = FittedCorners(*corners, border)) estimates.push_back(*fitted);
    for (const std::array<QPointF, 4>& estimate : estimates) {
      QPolygonF seen;
      for (const QPointF& p : estimate) seen << QPointF(p.x() * backX, p.y() * backY);
      if (std::optional<FrontView> view = ViewThrough(grey, seen))
        views.push_back(std::move(*view));
    }
  }
  return views;
}

}  // namespace service::decode
