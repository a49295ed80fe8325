#include "DataMatrixLocator.h"

#include "Edges.h"
#include "Outline.h"
#include "Regions.h"
#include "SymbolTones.h"
#include "picture/Geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace service::decode::datamatrix {
namespace {

// Regions whose outline is looked at, the largest first: a page of text holds thousands of
// letters as large as a small symbol.
constexpr size_t kMostShapes = 64;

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

// The corner whose sides before and after are solid and the two beyond them alternate, as
// the finder and the clock tracks do; -1 where there is none. The tracks are looked at
// away from the far corner, which the light corner module cuts into the hull: the outline's
// side there runs a module inside the track.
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

// The finder's legs on a region's own outline.
std::optional<Legs> LegsOf(const Regions& regions, int id, const SymbolDark& symbolDark) {
  const Shape& shape = regions.shapes()[size_t(id)];
  const auto first = QuadrilateralAround(
      regions.Outline([id](int s) { return s == id; }, shape.top, shape.bottom), false);
  if (!first) return std::nullopt;
  return FindLegs(*first, symbolDark);
}

// Where a symbol with these finder legs may lie: within the legs and a little beyond the
// tracks, and the box around that.
class SymbolReach {
 public:
  explicit SymbolReach(const Legs& legs)
      : origin_(legs.corner),
        up_(legs.upEnd - legs.corner),
        across_(legs.acrossEnd - legs.corner),
        det_(up_.x() * across_.y() - up_.y() * across_.x()),
        behindUp_(2 / std::hypot(across_.x(), across_.y())),
        behindAcross_(2 / std::hypot(up_.x(), up_.y())) {
    for (const double s : {-behindAcross_, 1 + kBeyondTracks}) {
      for (const double t : {-behindUp_, 1 + kBeyondTracks}) {
        const QPointF p = origin_ + s * up_ + t * across_;
        left = std::min(left, p.x()), right = std::max(right, p.x());
        top = std::min(top, p.y()), bottom = std::max(bottom, p.y());
      }
    }
  }
  // Legs nearly in line span no symbol.
  bool spans() const { return std::abs(det_) >= 1; }
  bool within(QPointF p) const {
    const QPointF v = p - origin_;
    const double s = (v.x() * across_.y() - v.y() * across_.x()) / det_;  // along `up`
    const double t = (up_.x() * v.y() - up_.y() * v.x()) / det_;          // along `across`
    return s >= -behindAcross_ && t >= -behindUp_ && s <= 1 + kBeyondTracks &&
           t <= 1 + kBeyondTracks;
  }
  bool within(const Shape& s) const {
    return within(QPointF(s.left, s.top)) && within(QPointF(s.right + 1, s.top)) &&
           within(QPointF(s.left, s.bottom + 1)) && within(QPointF(s.right + 1, s.bottom + 1));
  }

  double left = std::numeric_limits<double>::max(), top = left;
  double right = std::numeric_limits<double>::lowest(), bottom = right;

 private:
  QPointF origin_, up_, across_;
  double det_, behindUp_, behindAcross_;
};

// The regions of the finder's colour that lie wholly within the symbol's reach, but for
// specks of noise in the quiet zone, far smaller than a module, which would pull the outline
// off the tracks.
std::vector<int> RegionsWithin(const Regions& regions, const SymbolReach& reach, bool dark,
                               double module, const std::vector<std::uint8_t>& marks) {
  const std::vector<Shape>& shapes = regions.shapes();
  std::vector<int> nearby;
  // Regions are numbered in the order of their first pixels: by their top rows.
  const auto from = std::lower_bound(shapes.begin(), shapes.end(), reach.top,
                                     [](const Shape& s, double top) { return s.top < top; });
  for (auto it = from; it != shapes.end() && it->top < reach.bottom; ++it) {
    const Shape& s = *it;
    const size_t i = size_t(it - shapes.begin());
    if (s.dark != dark || s.left < reach.left || s.right + 1 > reach.right ||
        s.bottom + 1 > reach.bottom || marks[i])
      continue;
    if (std::max(s.width(), s.height()) < module / 2) continue;
    if (reach.within(s)) nearby.push_back(int(i));
  }
  return nearby;
}

// The outline of the whole symbol around the finder's region `id`: the finder is one
// region, but the data and a track's dark modules may stand apart from it. `marks` is all
// zero before and after.
std::optional<std::array<QPointF, 4>> SymbolOutline(const Regions& regions, int id,
                                                    const Legs& legs, const SymbolReach& reach,
                                                    int height, std::vector<std::uint8_t>& marks) {
  const std::vector<Shape>& shapes = regions.shapes();
  std::vector<int> marked{id};
  marks[size_t(id)] = 1;
  const std::vector<int> nearby =
      RegionsWithin(regions, reach, shapes[size_t(id)].dark, legs.module, marks);
  // A symbol's dark modules each lie within a module of another: regions are taken in as
  // they come that near those taken, so that clutter beyond the quiet zone stays out.
  const int gap = int(std::ceil(std::max(1.5, 1.3 * legs.module)));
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
  const auto gathered =
      QuadrilateralAround(regions.Outline(taken, int(std::clamp(reach.top, -1.0, double(height))),
                                          int(std::clamp(reach.bottom, -1.0, double(height)))),
                          true);
  for (const int i : marked) marks[size_t(i)] = 0;
  return gathered;
}

// The corners where the edges fitted along the outline's sides meet, from the finder's corner
// `finder` of `q`, in the candidate's order; nothing where an edge does not show or a corner
// lands far from the outline's.
std::optional<std::array<QPointF, 4>> FittedCorners(const SymbolTones& tones,
                                                    const std::array<QPointF, 4>& q, int finder,
                                                    double module) {
  const auto at = [&](int i) { return q[size_t((finder + i) % 4)]; };
  // A track's side ends in one of the two corners that the light corner module cuts into
  // the hull: at the far end the edge lies up to a module further out.
  const double beyondCut = std::max(1.0, 1.5 * module);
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
  std::array<QPointF, 4> corners;
  for (size_t i = 0; i < 4; ++i) {
    if (!met[i] || Distance(*met[i], seen[i]) > shortest / 4) return std::nullopt;
    corners[i] = *met[i];
  }
  return corners;
}

std::optional<SymbolCandidate> CandidateOf(const Regions& regions, int id,
                                           const BinaryPicture& binary, const QImage& grey,
                                           std::vector<std::uint8_t>& marks) {
  const bool dark = regions.shapes()[size_t(id)].dark;
  const SymbolDark symbolDark(binary, dark);
  const std::optional<Legs> legs = LegsOf(regions, id, symbolDark);
  if (!legs) return std::nullopt;
  const SymbolReach reach(*legs);
  if (!reach.spans()) return std::nullopt;
  const auto outline = SymbolOutline(regions, id, *legs, reach, binary.height(), marks);
  if (!outline) return std::nullopt;
  const std::array<QPointF, 4>& q = *outline;
  // The whole outline's finder corner, the same as the finder's region's.
  const int finder = FindFinderCorner(q, symbolDark);
  if (finder < 0 || Distance(q[size_t(finder)], legs->corner) > ShortestSide(q) / 4)
    return std::nullopt;
  const auto corners = FittedCorners(SymbolTones(grey, !dark), q, finder, legs->module);
  if (!corners) return std::nullopt;
  return SymbolCandidate{*corners, !dark};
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
