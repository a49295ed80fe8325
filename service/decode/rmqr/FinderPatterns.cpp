#include "FinderPatterns.h"

#include "picture/Geometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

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

constexpr size_t kMostFinderPatterns = 2000;

std::vector<FinderPattern> Strongest(std::vector<FinderPattern>& patterns) {
  std::stable_sort(patterns.begin(), patterns.end(),
                   [](const FinderPattern& a, const FinderPattern& b) { return a.hits > b.hits; });
  return std::move(patterns);
}

// The finder whose centre row runs `r` cross at column `cx` of row y, checked down through
// its centre and across again.
std::optional<FinderPattern> CrossChecked(const BinaryPicture& p, const Runs& r, int cx, int y) {
  const double m = r.total() / 7.0;
  const auto vertical = CentreAlong(p, cx, y, 0, 1, int(m * 8) + 2);
  if (!vertical || !LooksLikeFinder(vertical->second) ||
      !(std::abs(vertical->second.total() - r.total()) < r.total() * 0.6))
    return std::nullopt;
  const int cy = int(std::lround(vertical->first));
  const auto horizontal = CentreAlong(p, cx, cy, 1, 0, int(m * 8) + 2);
  if (!horizontal || !LooksLikeFinder(horizontal->second)) return std::nullopt;
  const QPointF centre(horizontal->first + 0.5, vertical->first + 0.5);
  const double module = (horizontal->second.total() + vertical->second.total()) / 14.0;
  return FinderPattern{centre, module, 1};
}

// The hit added to the pattern it falls on, or as a new one; false where there are too many.
bool AddHit(std::vector<FinderPattern>& patterns, const FinderPattern& hit) {
  // A finder's hits come on consecutive rows: the recent patterns are enough.
  const auto recent = patterns.end() - std::min<std::ptrdiff_t>(std::ssize(patterns), 64);
  auto known = std::find_if(recent, patterns.end(), [&](const FinderPattern& c) {
    const QPointF d = c.centre - hit.centre;
    const double reach = std::max(c.module, hit.module) * 2;
    return d.x() * d.x() + d.y() * d.y() < reach * reach;
  });
  if (known == patterns.end()) {
    if (patterns.size() >= kMostFinderPatterns) return false;
    patterns.push_back(hit);
  } else {
    known->centre = (known->centre * known->hits + hit.centre) / (known->hits + 1);
    known->module = (known->module * known->hits + hit.module) / (known->hits + 1);
    ++known->hits;
  }
  return true;
}

}  // namespace

std::vector<FinderPattern> FinderPatterns(const BinaryPicture& p) {
  std::vector<FinderPattern> patterns;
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
      // The light run after the pattern is open: outside the picture it counts as light.
      if (dark && count >= 5 && runs[0] + runs[1] + runs[2] + runs[3] + runs[4] >= 10 &&
          LooksLikeFinder(Runs{runs})) {
        const std::optional<FinderPattern> hit =
            CrossChecked(p, Runs{runs}, ends[2] - runs[2] / 2, y);
        if (hit && !AddHit(patterns, *hit)) return Strongest(patterns);
      }
      dark = d;
      length = 1;
    }
  }
  return Strongest(patterns);
}

std::optional<QPointF> SubFinderCentre(const BinaryPicture& p, QPointF predicted, double module,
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

}  // namespace service::decode::rmqr
