#include "DataMatrixLocator.h"

#include "SymbolTones.h"
#include "picture/BinaryPicture.h"
#include "picture/Geometry.h"
#include "picture/Hull.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace service::decode::datamatrix {
namespace {

// The shortest side of a region that may be a symbol, in pixels: the smallest symbol, 8
// modules high, at one and a half pixels a module, less the blur at its edges.
constexpr int kMinSide = 10;
// Regions whose outline is looked at, the largest first: a page of text holds thousands of
// letters as large as a small symbol.
constexpr size_t kMostShapes = 64;
// Past this many runs the picture is noise, where no symbol's edges would show.
constexpr size_t kMostRuns = 4'000'000;

// A connected region of one colour, dark pixels and light ones each joined at corners too.
struct Shape {
  bool dark = false;
  int left = 0, top = 0, right = 0, bottom = 0;
  std::int64_t pixels = 0;
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
};

// The picture's dark and light regions, labelled by runs of rows joined to the runs they
// touch in the row above.
class Regions {
 public:
  explicit Regions(const BinaryPicture& binary) {
    const int width = binary.width(), height = binary.height();
    std::vector<int> parent;  // union-find over runs
    const auto root = [&parent](int r) {
      while (parent[size_t(r)] != r) r = parent[size_t(r)] = parent[size_t(parent[size_t(r)])];
      return r;
    };
    rowStart_.assign(size_t(height) + 1, 0);
    size_t above = 0, aboveEnd = 0;
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row = binary.row(y);
      const size_t rowStart = runs_.size();
      rowStart_[size_t(y)] = rowStart;
      for (int x = 0; x < width;) {
        const bool dark = row[x] != 0;
        int end = x + 1;
        while (end < width && (row[end] != 0) == dark) ++end;
        runs_.push_back({y, x, end, dark});
        parent.push_back(int(runs_.size() - 1));
        x = end;
      }
      if (runs_.size() > kMostRuns) {
        runs_.clear();
        rowStart_.assign(size_t(height) + 1, 0);
        return;
      }
      for (size_t r = rowStart, u = above; r < runs_.size(); ++r) {
        const Run& run = runs_[r];
        while (u < aboveEnd && runs_[u].end < run.start) ++u;
        for (size_t v = u; v < aboveEnd && runs_[v].start <= run.end; ++v) {
          if (runs_[v].dark != run.dark) continue;
          const int a = root(int(r)), b = root(int(v));
          if (a != b) parent[size_t(std::max(a, b))] = std::min(a, b);
        }
      }
      above = rowStart;
      aboveEnd = runs_.size();
    }
    rowStart_[size_t(height)] = runs_.size();

    std::vector<int> shapeOfRoot(runs_.size(), -1);
    shapeOfRun_.resize(runs_.size());
    for (size_t r = 0; r < runs_.size(); ++r) {
      const Run& run = runs_[r];
      int& id = shapeOfRoot[size_t(root(int(r)))];
      if (id < 0) {
        id = int(shapes_.size());
        Shape s;
        s.dark = run.dark;
        s.left = run.start, s.right = run.end - 1, s.top = s.bottom = run.y;
        shapes_.push_back(s);
      }
      Shape& s = shapes_[size_t(id)];
      s.left = std::min(s.left, run.start);
      s.right = std::max(s.right, run.end - 1);
      s.bottom = run.y;
      s.pixels += run.end - run.start;
      shapeOfRun_[r] = id;
    }
  }

  const std::vector<Shape>& shapes() const { return shapes_; }

  // Whether a run in rows `top` to `bottom` reaching into columns `left` to `right` belongs to
  // a region `chosen` says.
  template <typename Chosen>
  bool AnyRunIn(int top, int bottom, int left, int right, const Chosen& chosen) const {
    top = std::max(top, 0);
    bottom = std::min(bottom, int(rowStart_.size()) - 2);
    for (int y = top; y <= bottom; ++y) {
      const auto first = runs_.begin() + std::ptrdiff_t(rowStart_[size_t(y)]);
      const auto last = runs_.begin() + std::ptrdiff_t(rowStart_[size_t(y) + 1]);
      // Runs of a row lie in order; the first that ends after `left`.
      auto it =
          std::upper_bound(first, last, left, [](int x, const Run& run) { return x < run.end; });
      for (; it != last && it->start <= right; ++it)
        if (chosen(shapeOfRun_[size_t(it - runs_.begin())])) return true;
    }
    return false;
  }

  // The corners of each row's outermost pixels of the regions `chosen` says, in rows `top`
  // to `bottom`: all the convex hull needs.
  template <typename Chosen>
  std::vector<QPointF> Outline(const Chosen& chosen, int top, int bottom) const {
    std::vector<QPointF> points;
    top = std::max(top, 0);
    bottom = std::min(bottom, int(rowStart_.size()) - 2);
    for (int y = top; y <= bottom; ++y) {
      int left = std::numeric_limits<int>::max(), right = -1;
      for (size_t r = rowStart_[size_t(y)]; r < rowStart_[size_t(y) + 1]; ++r) {
        if (!chosen(shapeOfRun_[r])) continue;
        left = std::min(left, runs_[r].start);
        right = std::max(right, runs_[r].end);
      }
      if (right < 0) continue;
      points.insert(points.end(), {QPointF(left, y), QPointF(left, y + 1), QPointF(right, y),
                                   QPointF(right, y + 1)});
    }
    return points;
  }

 private:
  struct Run {
    int y, start, end;  // [start, end) on row y
    bool dark;
  };
  std::vector<Run> runs_;
  std::vector<int> shapeOfRun_;
  std::vector<size_t> rowStart_;  // each row's first run, and the end of the last row's
  std::vector<Shape> shapes_;
};

// The regions whose size and fill could be a symbol's, the largest first.
std::vector<int> SymbolSizedShapes(const Regions& regions) {
  const std::vector<Shape>& all = regions.shapes();
  std::vector<int> chosen;
  for (int i = 0; i < int(all.size()); ++i) {
    const Shape& s = all[size_t(i)];
    const int shorter = std::min(s.width(), s.height()), longer = std::max(s.width(), s.height());
    // The longest rectangle is 18 times as long as high; a symbol fills about half its box,
    // a quarter of it turned by 45 degrees.
    const double fill = double(s.pixels) / (double(s.width()) * s.height());
    if (shorter >= kMinSide && longer <= 24 * shorter && fill >= 0.08 && fill <= 0.95)
      chosen.push_back(i);
  }
  std::stable_sort(chosen.begin(), chosen.end(), [&](int a, int b) {
    return double(all[size_t(a)].width()) * all[size_t(a)].height() >
           double(all[size_t(b)].width()) * all[size_t(b)].height();
  });
  if (chosen.size() > kMostShapes) chosen.resize(kMostShapes);
  return chosen;
}

double Area(const std::vector<QPointF>& polygon) {
  double twice = 0;
  for (size_t i = 0; i < polygon.size(); ++i)
    twice += Cross({0, 0}, polygon[i], polygon[(i + 1) % polygon.size()]);
  return std::abs(twice) / 2;
}

// The hull without the corners that stand less than `tolerance` out of the line between
// their neighbours: pixel steps along a straight side.
std::vector<QPointF> Simplified(std::vector<QPointF> hull, double tolerance) {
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

// How a side of the outline looks just inside it: the largest share of the symbol's dark
// on one line along it, and the most changes between dark and light on one.
struct SideLook {
  double solid = 0;
  int changes = 0;
};

template <typename SymbolDark>
SideLook LookAlong(const SymbolDark& dark, QPointF a, QPointF b, QPointF inward, double deepest) {
  SideLook look;
  const int steps = std::max(8, int(Distance(a, b)));
  for (const double offset : {0.5, 1.0, 1.5, 2.5, 4.0}) {
    if (offset > deepest && offset > 0.5) break;
    int darkCount = 0, changes = 0;
    bool last = false;
    for (int i = 0; i < steps; ++i) {
      const double t = 0.06 + 0.88 * (i + 0.5) / steps;
      const bool d = dark(a + t * (b - a) + offset * inward);
      darkCount += d;
      changes += i > 0 && d != last;
      last = d;
    }
    look.solid = std::max(look.solid, double(darkCount) / steps);
    look.changes = std::max(look.changes, changes);
  }
  return look;
}

// Sides meeting at a sharper angle than this (its sine) give no corner.
constexpr double kLeastSine = 0.2;

// The side's edge from the quiet zone to the symbol's dark, found across it on the grey
// levels to a fraction of a pixel, as a line. On a clock track only the dark modules' outer
// edges count: behind a light one, the edge found is a module deeper.
std::optional<Line> FittedEdge(const SymbolTones& tones, QPointF a, QPointF b, QPointF inward,
                               bool clock, double outwardAtEnd) {
  constexpr double kReach = 3, kStep = 0.25;
  constexpr double kLeastContrast = 20;
  const double length = Distance(a, b);
  const int probes = std::clamp(int(length / 1.5), 8, 160);
  std::vector<QPointF> points;
  std::vector<double> v;
  for (int k = 0; k < probes; ++k) {
    const double t = 0.1 + 0.8 * (k + 0.5) / probes;
    const QPointF base = a + t * (b - a);
    const double outward = kReach + t * outwardAtEnd;
    const int outside = int(outward / kStep), samples = outside + int(kReach / kStep) + 1;
    v.resize(size_t(samples));
    for (int i = 0; i < samples; ++i)
      v[size_t(i)] = tones.at(base + (i - outside) * kStep * inward);
    const double light = *std::max_element(v.begin(), v.begin() + outside - 1);
    const double dark = *std::min_element(v.begin() + outside, v.end());
    if (light - dark < kLeastContrast) continue;
    const double mid = (light + dark) / 2;
    int i = 1;
    while (i < samples && v[size_t(i)] > mid) ++i;
    if (i == samples || v[size_t(i - 1)] <= mid) continue;
    const double s =
        kStep * (i - 1 - outside + (v[size_t(i - 1)] - mid) / (v[size_t(i - 1)] - v[size_t(i)]));
    points.push_back(base + s * inward);
  }
  const size_t needed = size_t(std::max(4, probes / (clock ? 6 : 3)));
  if (points.size() < needed) return std::nullopt;
  const auto near = [&](const Line& line) {
    const QPointF normal(-line.along.y(), line.along.x());
    std::vector<QPointF> kept;
    for (const QPointF& p : points)
      if (std::abs(QPointF::dotProduct(p - line.at, normal)) <= 0.7) kept.push_back(p);
    return kept;
  };
  std::optional<Line> line;
  if (clock) {
    // The line through two edges found that most others lie on: on a track, the dark
    // modules' edges; behind its light ones, the edges of whatever data lies there.
    size_t most = 0;
    const size_t n = points.size(), step = std::max<size_t>(1, n / 24);
    for (size_t i = 0; i < n; i += step) {
      for (size_t j = i + std::max<size_t>(1, n / 4); j < n; j += step) {
        const QPointF d = points[j] - points[i];
        const double length = std::hypot(d.x(), d.y());
        if (length < 1) continue;
        const Line through{points[i], d / length};
        const size_t on = near(through).size();
        if (on > most) most = on, line = through;
      }
    }
    if (!line) return std::nullopt;
  } else {
    line = FitLine(points);
  }
  for (int round = 0; round < 3 && line; ++round) {
    const std::vector<QPointF> kept = near(*line);
    if (kept.size() < needed) return std::nullopt;
    line = FitLine(kept);
  }
  return line;
}

// A region's outline as a quadrilateral: the four corners of its convex hull that span the
// most; `strict`, only where they span nearly all of it and opposite sides are alike.
std::optional<std::array<QPointF, 4>> QuadrilateralAround(const std::vector<QPointF>& outline,
                                                          bool strict) {
  std::vector<QPointF> hull = ConvexHull(outline);
  const double hullArea = Area(hull);
  for (double tolerance = 1; hull.size() > 24 && tolerance < 64; tolerance *= 2)
    hull = Simplified(std::move(hull), tolerance);
  hull = Simplified(std::move(hull), 1);
  if (hull.size() > 24) return std::nullopt;
  const auto quad = LargestQuadrilateral(hull);
  // A symbol's outline is a quadrilateral, its light corner cut off by a module.
  if (!quad) return std::nullopt;
  if (!strict) return quad;
  if (Area({quad->begin(), quad->end()}) < 0.85 * hullArea) return std::nullopt;
  const auto& q = *quad;
  std::array<double, 4> lengths;
  for (size_t i = 0; i < 4; ++i) lengths[i] = Distance(q[i], q[(i + 1) % 4]);
  if (*std::min_element(lengths.begin(), lengths.end()) < kMinSide * 0.7) return std::nullopt;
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
  std::sort(sides.begin(), sides.end());
  const auto lineOf = [&](size_t i) {
    const QPointF a = hull[i], d = hull[(i + 1) % hull.size()] - a;
    return Line{a, d / std::hypot(d.x(), d.y())};
  };
  std::array<QPointF, 4> met;
  const double shortest = *std::min_element(lengths.begin(), lengths.end());
  for (size_t i = 0; i < 4; ++i) {
    const std::optional<QPointF> m = Meet(lineOf(sides[i]), lineOf(sides[(i + 1) % 4]), kLeastSine);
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
  return QPointF::dotProduct(n, centre - a) < 0 ? -n : n;
}

// The corner whose sides before and after are solid and the two beyond them alternate, as
// the finder and the clock tracks do; -1 where there is none. The tracks are looked at
// away from the far corner, which the light corner module cuts into the hull: the outline's
// side there runs a module inside the track.
template <typename SymbolDark>
int FindFinderCorner(const std::array<QPointF, 4>& q, const SymbolDark& symbolDark) {
  const double deepest = std::max(1.0, ShortestSide(q) / 12);
  const auto look = [&](QPointF from, QPointF to) {
    return LookAlong(symbolDark, from, to, InwardOf(q, from, to), deepest);
  };
  constexpr double kSolid = 0.85, kTrack = 0.65;
  int finderCorner = -1;
  double best = 0;
  for (size_t k = 0; k < 4; ++k) {
    const QPointF corner = q[k], before = q[(k + 3) % 4], after = q[(k + 1) % 4];
    const QPointF far = q[(k + 2) % 4];
    const SideLook in = look(before, corner), out = look(corner, after);
    if (in.solid < kSolid || out.solid < kSolid) continue;
    const SideLook clockA = look(after, after + kTrack * (far - after));
    const SideLook clockB = look(before, before + kTrack * (far - before));
    if (clockA.solid >= kSolid || clockB.solid >= kSolid) continue;
    // The shortest track, of a symbol 8 modules high, changes 7 times, 4 of them here.
    if (clockA.changes < 3 || clockB.changes < 3) continue;
    const double score = in.solid + out.solid - clockA.solid - clockB.solid;
    if (score > best) best = score, finderCorner = int(k);
  }
  return finderCorner;
}

// The finder's corner and the far ends of its two legs: two long sides of a region's
// outline that meet at a corner and are solid just inside. The region may be the finder
// alone, its hull a triangle, or the whole symbol.
struct Legs {
  QPointF corner, upEnd, acrossEnd;  // upright: bottom left, top left, bottom right
  double module = 0;                 // the legs' thickness, in pixels
};

// A leg's thickness: the dark run inward from its edge is one module where the data beside
// it is light, longer where it is dark.
template <typename SymbolDark>
double Thickness(const SymbolDark& symbolDark, QPointF from, QPointF to, QPointF inward) {
  const double length = Distance(from, to);
  std::vector<double> runs;
  for (int i = 0; i < 16; ++i) {
    const QPointF base = from + (0.15 + 0.7 * i / 15.0) * (to - from);
    // The outline's side touches the leg's outermost pixels only here and there.
    double depth = 0.25;
    while (depth < 3 && !symbolDark(base + depth * inward)) depth += 0.5;
    const double start = depth;
    while (depth < length / 4 && symbolDark(base + depth * inward)) depth += 0.5;
    runs.push_back(depth - start);
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 4];
}

template <typename SymbolDark>
std::optional<Legs> FindLegs(const std::array<QPointF, 4>& q, const SymbolDark& symbolDark) {
  const auto direction = [&](size_t from, size_t to) {
    const QPointF d = q[to % 4] - q[from % 4];
    return d / std::max(1e-9, std::hypot(d.x(), d.y()));
  };
  const auto straightOn = [](QPointF a, QPointF b) { return QPointF::dotProduct(a, b) > 0.985; };
  std::optional<Legs> best;
  double bestScore = 0;
  for (size_t k = 0; k < 4; ++k) {
    // A quadrilateral's fourth corner on a leg of a triangle splits that leg in two.
    size_t before = k + 3, after = k + 1;
    if (straightOn(direction(k, before), direction(before, before + 3))) before += 3;
    if (straightOn(direction(k, after), direction(after, after + 1))) after += 1;
    const QPointF corner = q[k], a = q[before % 4], b = q[after % 4];
    const double lengthA = Distance(corner, a), lengthB = Distance(corner, b);
    if (std::min(lengthA, lengthB) < kMinSide * 0.7) continue;
    // Legs seen at an angle still meet far from straight.
    if (std::abs(QPointF::dotProduct(a - corner, b - corner)) > 0.8 * lengthA * lengthB) continue;
    const auto inward = [](QPointF from, QPointF to, QPointF other) {
      QPointF n(-(to - from).y(), (to - from).x());
      n /= std::hypot(n.x(), n.y());
      return QPointF::dotProduct(n, other - from) < 0 ? -n : n;
    };
    const double deepest = std::max(1.0, std::min(lengthA, lengthB) / 12);
    const double solidA = LookAlong(symbolDark, corner, a, inward(corner, a, b), deepest).solid;
    const double solidB = LookAlong(symbolDark, corner, b, inward(corner, b, a), deepest).solid;
    if (solidA < 0.85 || solidB < 0.85 || solidA + solidB <= bestScore) continue;
    bestScore = solidA + solidB;
    // Upright, the hull runs from the finder's corner (bottom left) to the top left next.
    best = Legs{corner, b, a,
                std::min(Thickness(symbolDark, corner, a, inward(corner, a, b)),
                         Thickness(symbolDark, corner, b, inward(corner, b, a)))};
  }
  return best;
}

// How far beyond the clock tracks the regions of a symbol's outline may reach, as a share
// of the finder's legs: the far corner of a symbol seen at an angle lies beyond the one a
// parallelogram gives.
constexpr double kBeyondTracks = 0.25;

std::optional<SymbolCandidate> CandidateOf(const Regions& regions, int id,
                                           const BinaryPicture& binary, const QImage& grey,
                                           std::vector<std::uint8_t>& marks) {
  const std::vector<Shape>& shapes = regions.shapes();
  const Shape& shape = shapes[size_t(id)];
  const auto first = QuadrilateralAround(
      regions.Outline([id](int s) { return s == id; }, shape.top, shape.bottom), false);
  if (!first) return std::nullopt;
  const bool dark = shape.dark;
  const auto symbolDark = [&](QPointF p) {
    const int x = int(std::floor(p.x())), y = int(std::floor(p.y()));
    if (x < 0 || y < 0 || x >= binary.width() || y >= binary.height()) return false;
    return binary.dark(x, y) == dark;
  };
  const std::optional<Legs> legs = FindLegs(*first, symbolDark);
  if (!legs) return std::nullopt;
  const QPointF bottomLeft = legs->corner, topLeft = legs->upEnd, bottomRight = legs->acrossEnd;

  // The finder is one region, but the data and a track's dark modules may stand apart from
  // it: the outline is that of every region of the colour within the finder's legs and a
  // little beyond the tracks.
  const QPointF up = topLeft - bottomLeft, across = bottomRight - bottomLeft;
  const double det = up.x() * across.y() - up.y() * across.x();
  if (std::abs(det) < 1) return std::nullopt;
  const double behindUp = 2 / std::hypot(across.x(), across.y());
  const double behindAcross = 2 / std::hypot(up.x(), up.y());
  const auto within = [&](QPointF p) {
    const QPointF v = p - bottomLeft;
    const double s = (v.x() * across.y() - v.y() * across.x()) / det;  // along `up`
    const double t = (up.x() * v.y() - up.y() * v.x()) / det;          // along `across`
    return s >= -behindAcross && t >= -behindUp && s <= 1 + kBeyondTracks && t <= 1 + kBeyondTracks;
  };
  double reachLeft = std::numeric_limits<double>::max(), reachTop = reachLeft;
  double reachRight = std::numeric_limits<double>::lowest(), reachBottom = reachRight;
  for (const double s : {-behindAcross, 1 + kBeyondTracks}) {
    for (const double t : {-behindUp, 1 + kBeyondTracks}) {
      const QPointF p = bottomLeft + s * up + t * across;
      reachLeft = std::min(reachLeft, p.x()), reachRight = std::max(reachRight, p.x());
      reachTop = std::min(reachTop, p.y()), reachBottom = std::max(reachBottom, p.y());
    }
  }
  std::vector<int> marked{id}, nearby;
  marks[size_t(id)] = 1;
  // Regions are numbered in the order of their first pixels: by their top rows.
  const auto from = std::lower_bound(shapes.begin(), shapes.end(), reachTop,
                                     [](const Shape& s, double top) { return s.top < top; });
  for (auto it = from; it != shapes.end() && it->top < reachBottom; ++it) {
    const Shape& s = *it;
    const size_t i = size_t(it - shapes.begin());
    if (s.dark != dark || s.left < reachLeft || s.right + 1 > reachRight ||
        s.bottom + 1 > reachBottom || marks[i])
      continue;
    // Specks of noise in the quiet zone, far smaller than a module, would pull the outline
    // off the tracks.
    if (std::max(s.width(), s.height()) < legs->module / 2) continue;
    if (within(QPointF(s.left, s.top)) && within(QPointF(s.right + 1, s.top)) &&
        within(QPointF(s.left, s.bottom + 1)) && within(QPointF(s.right + 1, s.bottom + 1)))
      nearby.push_back(int(i));
  }
  // A symbol's dark modules each lie within a module of another: regions are taken in as
  // they come that near those taken, so that clutter beyond the quiet zone stays out.
  const int gap = int(std::ceil(std::max(1.5, 1.3 * legs->module)));
  const auto taken = [&marks](int s) { return marks[size_t(s)] != 0; };
  for (int round = 0; round < 8; ++round) {
    bool grew = false;
    for (const int i : nearby) {
      const Shape& s = shapes[size_t(i)];
      if (marks[size_t(i)] ||
          !regions.AnyRunIn(s.top - gap, s.bottom + gap, s.left - gap, s.right + gap, taken))
        continue;
      marks[size_t(i)] = 1;
      marked.push_back(i);
      grew = true;
    }
    if (!grew) break;
  }
  const auto gathered = QuadrilateralAround(
      regions.Outline([&marks](int s) { return marks[size_t(s)] != 0; },
                      int(std::clamp(reachTop, -1.0, double(binary.height()))),
                      int(std::clamp(reachBottom, -1.0, double(binary.height())))),
      true);
  for (const int i : marked) marks[size_t(i)] = 0;
  if (!gathered) return std::nullopt;
  const std::array<QPointF, 4>& q = *gathered;
  // The whole outline's finder corner, the same as the finder's region's.
  const int finder = FindFinderCorner(q, symbolDark);
  if (finder < 0 || Distance(q[size_t(finder)], bottomLeft) > ShortestSide(q) / 4)
    return std::nullopt;

  const auto at = [&](int i) { return q[size_t((finder + i) % 4)]; };
  const SymbolTones tones(grey, !dark);
  // A track's side ends in one of the two corners that the light corner module cuts into
  // the hull: at the far end the edge lies up to a module further out.
  const double beyondCut = std::max(1.0, 1.5 * legs->module);
  const auto left = FittedEdge(tones, at(0), at(1), InwardOf(q, at(0), at(1)), false, 0);
  const auto bottom = FittedEdge(tones, at(3), at(0), InwardOf(q, at(3), at(0)), false, 0);
  const auto top = FittedEdge(tones, at(1), at(2), InwardOf(q, at(1), at(2)), true, beyondCut);
  const auto right = FittedEdge(tones, at(3), at(2), InwardOf(q, at(3), at(2)), true, beyondCut);
  if (!left || !bottom || !top || !right) return std::nullopt;
  const std::array<std::optional<QPointF>, 4> met{
      Meet(*left, *top, kLeastSine), Meet(*top, *right, kLeastSine),
      Meet(*right, *bottom, kLeastSine), Meet(*bottom, *left, kLeastSine)};
  const std::array<QPointF, 4> seen{at(1), at(2), at(3), at(0)};
  const double shortest = ShortestSide(q);
  SymbolCandidate candidate;
  candidate.lightOnDark = !dark;
  for (size_t i = 0; i < 4; ++i) {
    if (!met[i] || Distance(*met[i], seen[i]) > shortest / 4) return std::nullopt;
    candidate.corners[i] = *met[i];
  }
  return candidate;
}

}  // namespace

std::vector<SymbolCandidate> LocateSymbols(const QImage& grey, const BinaryPicture& binary,
                                           int atMost) {
  std::vector<SymbolCandidate> candidates;
  if (grey.format() != QImage::Format_Grayscale8 || grey.width() < kMinSide ||
      grey.height() < kMinSide || binary.width() != grey.width() ||
      binary.height() != grey.height())
    return candidates;
  const Regions regions(binary);
  std::vector<std::uint8_t> marks(regions.shapes().size(), 0);
  for (const int id : SymbolSizedShapes(regions)) {
    if (int(candidates.size()) >= atMost) break;
    if (std::optional<SymbolCandidate> c = CandidateOf(regions, id, binary, grey, marks))
      candidates.push_back(*c);
  }
  return candidates;
}

}  // namespace service::decode::datamatrix
