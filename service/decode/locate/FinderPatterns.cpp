#include "FinderPatterns.h"

#include <QLineF>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace service::decode::locate {
namespace {

using Runs = std::array<int, 5>;

int Total(const Runs& r) {
  return r[0] + r[1] + r[2] + r[3] + r[4];
}

// 1:1:3:1:1, each run within `tolerance` modules of its share (three times that for the
// centre).
bool FinderRatios(const Runs& r, double tolerance) {
  const int total = Total(r);
  if (total < 7) return false;
  const double m = total / 7.0, d = m * tolerance;
  return std::abs(r[0] - m) < d && std::abs(r[1] - m) < d && std::abs(r[2] - 3 * m) < 3 * d &&
         std::abs(r[3] - m) < d && std::abs(r[4] - m) < d;
}

// 1:1:1 between two ink runs, each about `module` pixels; the outer ring may run on into
// dark modules beside it.
bool AlignmentRatios(const Runs& r, double module) {
  const auto near = [&](int run) { return run > 0.4 * module && run < 1.8 * module + 1; };
  return near(r[1]) && near(r[2]) && near(r[3]) && r[0] > 0.4 * module && r[4] > 0.4 * module;
}

// The five runs through (x, y) along (dx, dy), ink, light, ink holding (x, y), light, ink;
// each at most `limit` pixels. `offset` is where the middle run's centre lies from (x, y),
// in steps.
std::optional<Runs> RunsThrough(const Ink& ink, int x, int y, int dx, int dy, int limit,
                                double* offset) {
  if (!ink(x, y)) return std::nullopt;
  const auto inside = [&](int i) {
    const int px = x + i * dx, py = y + i * dy;
    return px >= 0 && py >= 0 && px < ink.picture.width() && py < ink.picture.height();
  };
  // From the middle run outwards: its end, then a light run, then an ink run.
  const auto side = [&](int sign, int& centre, int& light, int& ring) {
    int i = 0;
    while (i < limit && ink(x + sign * (i + 1) * dx, y + sign * (i + 1) * dy)) ++i;
    centre = i;
    int n = 0;
    while (n < limit && inside(sign * (i + 1)) &&
           !ink(x + sign * (i + 1) * dx, y + sign * (i + 1) * dy))
      ++i, ++n;
    light = n;
    n = 0;
    while (n < limit && ink(x + sign * (i + 1) * dx, y + sign * (i + 1) * dy)) ++i, ++n;
    ring = n;
    return centre < limit && light > 0 && light < limit && ring > 0;
  };
  int back = 0, backLight = 0, backRing = 0, ahead = 0, aheadLight = 0, aheadRing = 0;
  if (!side(-1, back, backLight, backRing) || !side(1, ahead, aheadLight, aheadRing))
    return std::nullopt;
  if (offset) *offset = (ahead - back) / 2.0;
  return Runs{backRing, backLight, back + ahead + 1, aheadLight, aheadRing};
}

struct Hit {
  QPointF centre;
  double module;
};

// A row's 1:1:3:1:1 runs around x, checked on the column, the row again and the diagonal.
std::optional<Hit> CrossChecked(const Ink& ink, double x, int y, int total) {
  const int limit = 2 * total;
  double dy = 0, dx = 0, dd = 0;
  const int column = int(x);
  const std::optional<Runs> vertical = RunsThrough(ink, column, y, 0, 1, limit, &dy);
  if (!vertical || !FinderRatios(*vertical, 0.7)) return std::nullopt;
  const int totalV = Total(*vertical);
  if (totalV < 0.6 * total || totalV > 1.6 * total) return std::nullopt;
  const int cy = int(std::lround(y + dy));
  const std::optional<Runs> horizontal = RunsThrough(ink, column, cy, 1, 0, limit, &dx);
  if (!horizontal || !FinderRatios(*horizontal, 0.7)) return std::nullopt;
  const double cx = column + dx + 0.5;
  const std::optional<Runs> diagonal = RunsThrough(ink, int(cx), cy, 1, 1, limit, &dd);
  if (!diagonal || !FinderRatios(*diagonal, 0.8)) return std::nullopt;
  return Hit{{cx, y + dy + 0.5}, (Total(*horizontal) + totalV) / 14.0};
}

struct Pattern {
  double x = 0, y = 0, module = 0;
  int lines = 0;
  double firstY = 0;
  QPointF mean() const { return {x / lines, y / lines}; }
};

}  // namespace

bool Ink::operator()(QPointF p) const {
  return (*this)(int(std::floor(p.x())), int(std::floor(p.y())));
}

std::vector<FinderPattern> FindFinderPatterns(const Ink& ink, int atMost) {
  const BinaryPicture& picture = ink.picture;
  const int width = picture.width();
  std::vector<Pattern> patterns;
  std::vector<int> edges;
  for (int y = 0; y < picture.height(); ++y) {
    const std::uint8_t* row = picture.row(y);
    edges.assign(1, 0);
    for (int x = 1; x < width; ++x)
      if (row[x] != row[x - 1]) edges.push_back(x);
    edges.push_back(width);
    for (size_t k = 0; k + 5 < edges.size(); ++k) {
      if ((row[edges[k]] != 0) == ink.lightOnDark) continue;
      Runs r;
      for (size_t i = 0; i < 5; ++i) r[i] = edges[k + i + 1] - edges[k + i];
      if (!FinderRatios(r, 0.7)) continue;
      const std::optional<Hit> hit =
          CrossChecked(ink, (edges[k + 2] + edges[k + 3]) / 2.0, y, Total(r));
      if (!hit) continue;
      auto same = std::find_if(patterns.rbegin(), patterns.rend(), [&](const Pattern& p) {
        const double m = p.module / p.lines;
        return p.firstY + 8 * m >= y && QLineF(p.mean(), hit->centre).length() < 1.5 * m &&
               hit->module > 0.6 * m && hit->module < 1.6 * m;
      });
      if (same == patterns.rend()) {
        patterns.push_back({0, 0, 0, 0, double(y)});
        same = patterns.rbegin();
      }
      same->x += hit->centre.x();
      same->y += hit->centre.y();
      same->module += hit->module;
      ++same->lines;
    }
  }
  std::vector<FinderPattern> found;
  for (const Pattern& p : patterns) {
    // One row alone is a coincidence unless the modules are too small for two.
    const double m = p.module / p.lines;
    if (p.lines >= 2 || m < 1.5) found.push_back({p.mean(), m, p.lines});
  }
  std::stable_sort(found.begin(), found.end(), [](const FinderPattern& a, const FinderPattern& b) {
    return a.lines > b.lines;
  });
  if (int(found.size()) > atMost) found.resize(size_t(atMost));
  return found;
}

double ModuleSizeAlong(const Ink& ink, QPointF centre, QPointF direction, double moduleSize) {
  const double length = std::hypot(direction.x(), direction.y());
  if (!(length > 0) || !(moduleSize > 0)) return 0;
  const QPointF step = direction / length * 0.5;
  const int most = int(12 * moduleSize) + 4;
  double across = 0;
  for (const double sign : {-1.0, 1.0}) {
    int state = 0;  // 0 the middle square, 1 the light ring, 2 the dark ring
    int i = 0;
    for (; i < most && state < 3; ++i) {
      const bool on = ink(centre + sign * i * step);
      if ((state == 0 && !on) || (state == 1 && on) || (state == 2 && !on)) ++state;
    }
    if (state < 3) return 0;
    across += (i - 1) * 0.5;
  }
  return across / 7;
}

QPointF FindAlignmentPattern(const Ink& ink, QPointF predicted, double moduleSize, double reach,
                             bool* found) {
  *found = false;
  QPointF best = predicted;
  double bestDistance = reach;
  const int limit = int(2 * moduleSize) + 2;
  const int top = int(predicted.y() - reach), bottom = int(predicted.y() + reach);
  const int left = int(predicted.x() - reach), right = int(predicted.x() + reach);
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) {
      // Only the left end of a middle run starts a check.
      if (!ink(x, y) || ink(x - 1, y)) continue;
      double dx = 0, dy = 0;
      const std::optional<Runs> h = RunsThrough(ink, x, y, 1, 0, limit, &dx);
      if (!h || !AlignmentRatios(*h, moduleSize)) continue;
      const int cx = int(std::lround(x + dx));
      const std::optional<Runs> v = RunsThrough(ink, cx, y, 0, 1, limit, &dy);
      if (!v || !AlignmentRatios(*v, moduleSize)) continue;
      const QPointF centre(x + dx + 0.5, y + dy + 0.5);
      const double distance = QLineF(centre, predicted).length();
      if (distance < bestDistance) {
        bestDistance = distance;
        best = centre;
        *found = true;
      }
    }
  }
  return best;
}

}  // namespace service::decode::locate
