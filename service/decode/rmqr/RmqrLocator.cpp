#include "RmqrLocator.h"

#include "RmqrLayout.h"
#include "picture/Geometry.h"
#include "picture/Homography.h"

#include <QPolygonF>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

namespace service::decode::rmqr {
namespace {

// A pattern of runs along a line through a finder's or sub-finder's centre.
struct Runs {
  std::array<int, 5> length{};
  int total() const { return length[0] + length[1] + length[2] + length[3] + length[4]; }
};

// Dark, light, dark (three modules), light, dark: each within half a module of 1:1:3:1:1.
// Modules below 1.5 pixels are left out: too small to sample, and noise is full of such runs.
bool LooksLikeFinder(const Runs& r) {
  const double module = r.total() / 7.0;
  if (module < 1.5) return false;
  const double slack = module * 0.6;
  for (const int i : {0, 1, 3, 4})
    if (std::abs(r.length[size_t(i)] - module) > slack) return false;
  return std::abs(r.length[2] - 3 * module) < 3 * slack;
}

// 1:1:1:1:1, as through the sub-finder's centre; its outer ring may run on into the format
// information's dark modules.
bool LooksLikeSubFinder(const Runs& r, double expectedModule) {
  const double module = (r.length[1] + r.length[2] + r.length[3]) / 3.0;
  if (module < 0.6 || module < expectedModule * 0.5 || module > expectedModule * 2) return false;
  for (const int i : {1, 2, 3})
    if (std::abs(r.length[size_t(i)] - module) > module * 0.6) return false;
  return r.length[0] > module * 0.5 && r.length[4] > module * 0.5;
}

// The five runs around (x, y) along a step: the centre run holds the point, dark.
std::optional<Runs> RunsThrough(const BinaryPicture& p, int x, int y, int dx, int dy, int limit) {
  if (!p.dark(x, y)) return std::nullopt;
  Runs r;
  const auto walk = [&](int sx, int sy, int firstRun, int lastRun) {
    int cx = x, cy = y, run = firstRun;
    const int step = lastRun > firstRun ? 1 : -1;
    bool dark = true;
    for (int i = 0; i < limit; ++i) {
      cx += sx, cy += sy;
      const bool d = p.dark(cx, cy);
      if (d != dark) {
        if (run == lastRun) return true;
        run += step;
        dark = d;
      }
      ++r.length[size_t(run)];
    }
    return false;
  };
  r.length[2] = 1;
  if (!walk(dx, dy, 2, 4) || !walk(-dx, -dy, 2, 0)) return std::nullopt;
  return r;
}

// The centre of the run through (x, y) along a step, and the runs.
std::optional<std::pair<double, Runs>> CentreAlong(const BinaryPicture& p, int x, int y, int dx,
                                                   int dy, int limit) {
  std::optional<Runs> r = RunsThrough(p, x, y, dx, dy, limit);
  if (!r) return std::nullopt;
  // Walk to the centre run's ends.
  int before = 0, after = 0;
  while (p.dark(x - dx * (before + 1), y - dy * (before + 1))) ++before;
  while (p.dark(x + dx * (after + 1), y + dy * (after + 1))) ++after;
  const double centre = (dx ? x : y) + (after - before) / 2.0;
  return std::pair{centre, *r};
}

struct Candidate {
  QPointF centre;
  double module = 0;
  int hits = 0;
};

constexpr size_t kMostFinderCandidates = 2000;

std::vector<Candidate> Strongest(std::vector<Candidate>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.hits > b.hits; });
  return std::move(candidates);
}

std::vector<Candidate> FinderCandidates(const BinaryPicture& p) {
  std::vector<Candidate> candidates;
  // A finder's centre is at least four and a half rows high (modules of 1.5 pixels and
  // more): every other row of a large picture still crosses it twice.
  const int rowStep = p.height() >= 512 ? 2 : 1;
  for (int y = 0; y < p.height(); y += rowStep) {
    const std::uint8_t* row = p.row(y);
    // Runs of the row, the last five kept; the first run is the light outside.
    std::array<int, 5> runs{};
    std::array<int, 5> ends{};
    int count = 0;
    bool dark = false;
    int length = 0;
    for (int x = 0; x <= p.width(); ++x) {
      const bool d = x < p.width() && row[x];
      if (d == dark) {
        ++length;
        continue;
      }
      // A run of `dark` ends before x.
      runs = {runs[1], runs[2], runs[3], runs[4], length};
      ends = {ends[1], ends[2], ends[3], ends[4], x};
      ++count;
      if (dark && count >= 5 && runs[0] + runs[1] + runs[2] + runs[3] + runs[4] >= 10) {
        Runs r{runs};
        // The light run after the pattern is open: outside the picture it counts as light.
        if (LooksLikeFinder(r)) {
          const int cx = ends[2] - runs[2] / 2;
          const double m = r.total() / 7.0;
          const auto vertical = CentreAlong(p, cx, y, 0, 1, int(m * 8) + 2);
          if (vertical && LooksLikeFinder(vertical->second) &&
              std::abs(vertical->second.total() - r.total()) < r.total() * 0.6) {
            const int cy = int(std::lround(vertical->first));
            const auto horizontal = CentreAlong(p, cx, cy, 1, 0, int(m * 8) + 2);
            if (horizontal && LooksLikeFinder(horizontal->second)) {
              const QPointF centre(horizontal->first + 0.5, vertical->first + 0.5);
              const double module = (horizontal->second.total() + vertical->second.total()) / 14.0;
              // A finder's hits come on consecutive rows: the recent candidates are enough.
              const auto recent =
                  candidates.end() - std::min<std::ptrdiff_t>(std::ssize(candidates), 64);
              auto known = std::find_if(recent, candidates.end(), [&](const Candidate& c) {
                const QPointF d = c.centre - centre;
                const double reach = std::max(c.module, module) * 2;
                return d.x() * d.x() + d.y() * d.y() < reach * reach;
              });
              if (known == candidates.end()) {
                // Past this many the picture is noise or texture, not a few symbols.
                if (candidates.size() >= kMostFinderCandidates) return Strongest(candidates);
                candidates.push_back({centre, module, 1});
              } else {
                known->centre = (known->centre * known->hits + centre) / (known->hits + 1);
                known->module = (known->module * known->hits + module) / (known->hits + 1);
                ++known->hits;
              }
            }
          }
        }
      }
      dark = d;
      length = 1;
    }
  }
  return Strongest(candidates);
}

// The pixels of the region of one colour around a pixel, dark ones joined at corners too,
// as long as it stays within `most` pixels and `reach` pixels of the start; nothing where it
// grows beyond, or where a light region runs out of the picture.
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

// The four corners of a region shaped like a square (`modulesPerSide` modules a side),
// however turned, clockwise on screen: first the pixel farthest from the centre, the one
// farthest from that, and the two farthest either side of their line; then each side's
// line fitted to the region's outer edge between them and the corners where they meet, which
// a pixel or two of blur at a corner does not move.
std::optional<std::array<QPointF, 4>> Corners(const std::vector<QPoint>& region,
                                              int modulesPerSide) {
  if (region.size() < 8) return std::nullopt;
  QPointF centre;
  for (const QPoint& q : region) centre += QPointF(q) + QPointF(0.5, 0.5);
  centre /= double(region.size());
  const auto farthestFrom = [&](QPointF from) {
    QPointF best = centre;
    double distance = -1;
    for (const QPoint& q : region) {
      const QPointF c = QPointF(q) + QPointF(0.5, 0.5);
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
    const QPointF p = QPointF(q) + QPointF(0.5, 0.5);
    const double side = axis.x() * (p.y() - a.y()) - axis.y() * (p.x() - a.x());
    if (side > most) most = side, b = p;
    if (side < least) least = side, d = p;
  }
  const double diagonal = Distance(a, c);
  if (diagonal < 4 || Distance(b, d) < diagonal * 0.5) return std::nullopt;
  std::array<QPointF, 4> corners{a, b, c, d};
  const QPointF middle = (a + b + c + d) / 4;
  std::sort(corners.begin(), corners.end(), [&](QPointF u, QPointF v) {
    return std::atan2(u.y() - middle.y(), u.x() - middle.x()) <
           std::atan2(v.y() - middle.y(), v.x() - middle.x());
  });

  // The region's edge pixels: those with a side on a pixel outside it.
  int left = region[0].x(), top = region[0].y(), right = left, bottom = top;
  for (const QPoint& q : region) {
    left = std::min(left, q.x()), right = std::max(right, q.x());
    top = std::min(top, q.y()), bottom = std::max(bottom, q.y());
  }
  const int w = right - left + 3;
  std::vector<std::uint8_t> inside(size_t(w) * size_t(bottom - top + 3), 0);
  const auto cell = [&](int x, int y) -> std::uint8_t& {
    return inside[size_t(y - top + 1) * size_t(w) + size_t(x - left + 1)];
  };
  for (const QPoint& q : region) cell(q.x(), q.y()) = 1;
  std::array<std::optional<Line>, 4> sides;
  for (size_t i = 0; i < 4; ++i) {
    const QPointF from = corners[i], to = corners[(i + 1) % 4];
    const double length = Distance(from, to);
    if (length < 4) break;
    const QPointF along = (to - from) / length;
    const QPointF outward(along.y(), -along.x());  // clockwise order: the outside is on the left
    const double module = length / modulesPerSide;
    std::vector<QPointF> edge;
    for (const QPoint& q : region) {
      if (cell(q.x() - 1, q.y()) && cell(q.x() + 1, q.y()) && cell(q.x(), q.y() - 1) &&
          cell(q.x(), q.y() + 1))
        continue;
      const QPointF p = QPointF(q) + QPointF(0.5, 0.5) - from;
      const double t = p.x() * along.x() + p.y() * along.y();
      const double off = p.x() * outward.x() + p.y() * outward.y();
      if (t > length * 0.2 && t < length * 0.8 && std::abs(off) < module * 0.45)
        edge.push_back(QPointF(q) + QPointF(0.5, 0.5) + outward * 0.5);
    }
    sides[i] = FitLine(edge);
  }
  std::array<QPointF, 4> refined = corners;
  bool fitted = true;
  for (size_t i = 0; i < 4 && fitted; ++i) {
    const auto& before = sides[(i + 3) % 4];
    const auto& after = sides[i];
    const std::optional<QPointF> meet =
        before && after ? Meet(*before, *after, 1e-6) : std::nullopt;
    fitted = meet && Distance(*meet, corners[i]) < diagonal * 0.1 + 2;
    if (fitted) refined[i] = *meet;
  }
  if (fitted) return refined;
  for (QPointF& corner : corners) {
    const QPointF out = corner - middle;
    const double length = std::hypot(out.x(), out.y());
    if (length > 0) corner += out / length * 0.7;
  }
  return corners;
}

double ModuleSizeAt(const QTransform& t, QPointF module) {
  const QPointF a = t.map(module), b = t.map(module + QPointF(1, 0)),
                c = t.map(module + QPointF(0, 1));
  return (Distance(a, b) + Distance(a, c)) / 2;
}

// The sub-finder's centre near where the finder puts it: the 1:1:1:1:1 pattern across and
// down nearest to the prediction.
std::optional<QPointF> FindSubFinderCentre(const BinaryPicture& p, QPointF predicted, double module,
                                           double radius) {
  std::optional<QPointF> best;
  double bestDistance = radius;
  const int limit = int(module * 16) + 4;  // the outer ring may run on far
  const int x0 = int(predicted.x() - radius), x1 = int(predicted.x() + radius);
  const int y0 = int(predicted.y() - radius), y1 = int(predicted.y() + radius);
  for (int y = std::max(0, y0); y <= std::min(p.height() - 1, y1); ++y) {
    for (int x = std::max(0, x0); x <= std::min(p.width() - 1, x1); ++x) {
      if (!p.dark(x, y) || p.dark(x - 1, y)) continue;  // the first pixel of a dark run
      const auto across = CentreAlong(p, x, y, 1, 0, limit);
      if (!across || !LooksLikeSubFinder(across->second, module)) continue;
      const int cx = int(std::lround(across->first));
      const auto down = CentreAlong(p, cx, y, 0, 1, limit);
      if (!down || !LooksLikeSubFinder(down->second, module)) continue;
      const QPointF centre(across->first + 0.5, down->first + 0.5);
      const double d = Distance(centre, predicted);
      if (d < bestDistance) bestDistance = d, best = centre;
    }
  }
  return best;
}

// The centroid of the one-module light region at a point, if it is enclosed and that small.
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

std::optional<SampledSymbol> SymbolAt(const BinaryPicture& p, const std::array<QPointF, 4>& finder,
                                      int turn) {
  // The finder's outer corners, clockwise from the symbol's top left.
  const std::array<QPointF, 4> corners{finder[size_t(turn % 4)], finder[size_t((turn + 1) % 4)],
                                       finder[size_t((turn + 2) % 4)],
                                       finder[size_t((turn + 3) % 4)]};
  // Affine: a perspective taken from the finder's corners alone swings wildly a hundred
  // modules away.
  const QPointF across = (corners[1] - corners[0] + corners[2] - corners[3]) / 14;
  const QPointF down = (corners[3] - corners[0] + corners[2] - corners[1]) / 14;
  const QPointF origin =
      (corners[0] + corners[1] + corners[2] + corners[3]) / 4 - (across + down) * 3.5;
  const QTransform near(across.x(), across.y(), down.x(), down.y(), origin.x(), origin.y());
  const auto darkAt = [&](const QTransform& t, double x, double y) {
    return p.dark(t.map(QPointF(x + 0.5, y + 0.5)));
  };
  // The separator right of the finder and the timing pattern along the top.
  int mismatches = 0;
  for (int x = 7; x <= 12; ++x) mismatches += darkAt(near, x, 0) != (x % 2 == 0);
  for (int y = 1; y <= 5; ++y) mismatches += darkAt(near, 7, y);
  if (mismatches > 1) return std::nullopt;

  std::uint32_t word = 0;
  const auto formatModules = FormatModulesNearFinder();
  for (size_t i = 0; i < formatModules.size(); ++i)
    if (darkAt(near, formatModules[i].first, formatModules[i].second)) word |= 1u << i;
  const std::optional<Format> format = DecodeFormat(word, true);
  if (!format) return std::nullopt;
  const Version& version = *format->version;
  const int w = version.width, h = version.height;

  std::vector<std::pair<QPointF, QPointF>> pairs;
  const std::array<QPointF, 4> finderModules{QPointF(0, 0), QPointF(7, 0), QPointF(7, 7),
                                             QPointF(0, 7)};
  for (size_t i = 0; i < 4; ++i) pairs.emplace_back(finderModules[i], corners[i]);

  const QPointF subModule(w - 2.5, h - 2.5);
  const QPointF predicted = near.map(subModule);
  const double module = ModuleSizeAt(near, QPointF(3, 3));
  const double radius =
      std::max(4 * module, Distance(predicted, near.map(QPointF(3.5, 3.5))) * 0.3);
  const std::optional<QPointF> subCentre = FindSubFinderCentre(p, predicted, module, radius);
  if (!subCentre) return std::nullopt;
  pairs.emplace_back(subModule, *subCentre);
  // The light ring inside the sub-finder gives its corners; its centre alone does not fix
  // the perspective.
  QTransform guess = near;
  {
    // Until the corners are known, an affine guess through the two centres.
    const QPointF shift = *subCentre - predicted;
    guess = near * QTransform::fromTranslate(shift.x(), shift.y());
    const double subModuleSize = ModuleSizeAt(guess, subModule);
    const QPointF ringStart = guess.map(QPointF(w - 1.5, h - 2.5));
    const auto ring =
        Region(p, QPoint(int(std::floor(ringStart.x())), int(std::floor(ringStart.y()))), false,
               size_t(subModuleSize * subModuleSize * 16) + 16, int(subModuleSize * 4) + 3);
    if (ring && double(ring->size()) > subModuleSize * subModuleSize * 3) {
      if (const auto ringCorners = Corners(*ring, 3)) {
        const std::array<QPointF, 4> ringModules{QPointF(w - 4, h - 4), QPointF(w - 1, h - 4),
                                                 QPointF(w - 1, h - 1), QPointF(w - 4, h - 1)};
        for (const QPointF& m : ringModules) {
          const QPointF expected = guess.map(m);
          const auto nearest = std::min_element(
              ringCorners->begin(), ringCorners->end(),
              [&](QPointF a, QPointF b) { return Distance(a, expected) < Distance(b, expected); });
          if (Distance(*nearest, expected) < subModuleSize * 1.5) pairs.emplace_back(m, *nearest);
        }
      }
    }
  }
  std::optional<QTransform> fitted = FitHomography(pairs);
  if (!fitted) return std::nullopt;
  // The alignment patterns' light centres, top and bottom, bend the sampling grid to the
  // picture along the symbol: those nearest the patterns already found first, the fit
  // renewed after each, for its guess is best near what it was fitted to.
  std::vector<int> columns(AlignmentColumns(w).begin(), AlignmentColumns(w).end());
  std::sort(columns.begin(), columns.end(),
            [w](int a, int b) { return std::min(a, w - a) < std::min(b, w - b); });
  for (const int column : columns) {
    bool added = false;
    for (const double row : {1.5, h - 1.5}) {
      const QPointF m(column + 0.5, row);
      const QPointF expected = fitted->map(m);
      const double size = ModuleSizeAt(*fitted, m);
      const auto centre = LightModuleCentre(p, expected, size);
      if (centre && Distance(*centre, expected) < size * 0.8) {
        pairs.emplace_back(m, *centre);
        added = true;
      }
    }
    if (added) {
      fitted = FitHomography(pairs);
      if (!fitted) return std::nullopt;
    }
  }
  if (!fitted) return std::nullopt;

  SampledSymbol symbol{ZXing::BitMatrix(w, h), *fitted};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (darkAt(*fitted, x, y)) symbol.modules.set(x, y);
  return symbol;
}

}  // namespace

std::vector<SampledSymbol> LocateSymbols(const BinaryPicture& picture, int atMost) {
  std::vector<SampledSymbol> symbols;
  std::vector<Candidate> candidates = FinderCandidates(picture);
  if (int(candidates.size()) > atMost) candidates.resize(size_t(atMost));
  for (const Candidate& candidate : candidates) {
    // The finder's outer dark ring, started from the left end of its centre row.
    QPoint start(int(candidate.centre.x() - candidate.module * 3), int(candidate.centre.y()));
    while (start.x() < candidate.centre.x() && !picture.dark(start.x(), start.y())) start.rx()++;
    while (start.x() > 0 && picture.dark(start.x() - 1, start.y())) start.rx()--;
    const double side = candidate.module * 7;
    const auto ring =
        Region(picture, start, true, size_t(side * side * 1.2) + 64, int(side * 1.5) + 4);
    if (!ring) continue;
    const auto corners = Corners(*ring, 7);
    if (!corners) continue;
    for (int turn = 0; turn < 4; ++turn)
      if (auto symbol = SymbolAt(picture, *corners, turn)) symbols.push_back(std::move(*symbol));
  }
  return symbols;
}

}  // namespace service::decode::rmqr
