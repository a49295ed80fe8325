#include "QrLocator.h"

#include "locate/FinderPatterns.h"
#include "locate/QrGrid.h"
#include "picture/Hull.h"

#include <QLineF>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

namespace service::decode {
namespace {

using locate::FinderPattern;
using locate::Ink;
using locate::QrGrid;

// Patterns kept per polarity, those crossed by the most rows first: a sheet of 16 codes
// shows 48, a print or a textured ground more that are no finder.
constexpr int kMostPatterns = 120;

// Three patterns as the top left, top right and bottom left finder of one symbol.
struct Triple {
  std::array<int, 3> finders;  // top left, top right, bottom left
  double moduleSize;           // along the sides
  double dimension;            // modules across, as the sides' lengths estimate it
};

double Length(QPointF v) {
  return std::hypot(v.x(), v.y());
}

// The finder patterns of one size as the corners of a right isosceles triangle, allowing
// for perspective, with room for the 14 modules between finder centres at least.
std::optional<Triple> AsSymbol(const Ink& ink, const std::vector<FinderPattern>& f, int corner,
                               int a, int b) {
  const auto [lo, hi] =
      std::minmax({f[size_t(corner)].moduleSize, f[size_t(a)].moduleSize, f[size_t(b)].moduleSize});
  if (hi > 1.7 * lo) return std::nullopt;
  if (Cross(f[size_t(corner)].centre, f[size_t(a)].centre, f[size_t(b)].centre) < 0)
    std::swap(a, b);
  const FinderPattern &tl = f[size_t(corner)], &tr = f[size_t(a)], &bl = f[size_t(b)];
  const QPointF u = tr.centre - tl.centre, v = bl.centre - tl.centre;
  const double lu = Length(u), lv = Length(v);
  if (lu < 8 * lo || lv < 8 * lo || lu > 1.8 * lv || lv > 1.8 * lu) return std::nullopt;
  if (std::abs(QPointF::dotProduct(u, v)) > 0.64 * lu * lv) return std::nullopt;  // 50..130°
  const auto along = [&](const FinderPattern& p, QPointF d, const FinderPattern& q) {
    const double m1 = locate::ModuleSizeAlong(ink, p.centre, d, p.moduleSize);
    const double m2 = locate::ModuleSizeAlong(ink, q.centre, -d, q.moduleSize);
    return m1 > 0 && m2 > 0 ? (m1 + m2) / 2 : std::max(m1, m2);
  };
  const double mu = along(tl, u, tr), mv = along(tl, v, bl);
  if (mu <= 0 || mv <= 0) return std::nullopt;
  const double du = lu / mu + 7, dv = lv / mv + 7;
  const double dimension = (du + dv) / 2;
  if (dimension < 19 || dimension > 181 || std::abs(du - dv) > std::max(4.0, 0.2 * dimension))
    return std::nullopt;
  return Triple{{corner, a, b}, (mu + mv) / 2, dimension};
}

// The likeliest grid of three patterns: the dimensions their timing row and column count
// and their sides' lengths suggest, each fitted, the one whose timing and format
// information read best.
std::optional<QrGrid> BestGrid(const QImage& grey, const Ink& ink,
                               const std::vector<FinderPattern>& f, const Triple& t) {
  const QPointF tl = f[size_t(t.finders[0])].centre, tr = f[size_t(t.finders[1])].centre,
                bl = f[size_t(t.finders[2])].centre;
  const double side = t.dimension - 7;
  const int sides =
      locate::QrDimension(std::clamp(int(std::lround((t.dimension - 17) / 4)), 1, 40));
  // Finders in their light frames first: a ground of checkers or stripes shows runs like a
  // finder's everywhere, and a grid costs more than this look.
  if (locate::QuickFinders(grey, ink.lightOnDark, tl, tr, bl, sides) < 0.8) return std::nullopt;
  const auto near = [&](int d) {
    return locate::QrVersion(d) && std::abs(d - t.dimension) <= std::max(8.0, 0.2 * t.dimension);
  };
  std::set<int> dimensions;
  for (const int d :
       {locate::DimensionFromTiming(grey, ink.lightOnDark, tl, tr, 3 * (bl - tl) / side),
        locate::DimensionFromTiming(grey, ink.lightOnDark, tl, bl, 3 * (tr - tl) / side)})
    if (near(d)) dimensions.insert(d);
  // Where the timing rows count no dimension (blur, a steep angle), the sides' lengths; but
  // finders with no timing between them (a print of finder shapes, neighbours' finders)
  // cost no grid.
  if (!dimensions.empty() || locate::QuickTiming(grey, ink.lightOnDark, tl, tr, bl, sides) >= 0.7)
    dimensions.insert(sides);
  std::optional<QrGrid> best;
  for (const int d : dimensions) {
    std::optional<QrGrid> grid = locate::FitGrid(grey, ink, tl, tr, bl, t.moduleSize, d);
    if (grid && (!best || grid->timing + grid->format > best->timing + best->format))
      best = std::move(grid);
  }
  // A timing row that alternates, or the format information, between finders in their light
  // frames: no three patterns of a print, a textured ground or neighbouring symbols show
  // that by chance.
  if (!best || best->fixed < 0.85 ||
      !(best->timing >= 0.8 || (best->format && best->timing >= 0.6)))
    return std::nullopt;
  return best;
}

struct Located {
  std::array<int, 3> finders;
  QrGrid grid;
  double moduleSize;
  double evidence;
};

std::vector<Located> Symbols(const QImage& grey, const Ink& ink) {
  const std::vector<FinderPattern> f = locate::FindFinderPatterns(ink, kMostPatterns);
  std::vector<Located> symbols;
  const int n = int(f.size());
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      for (int k = j + 1; k < n; ++k) {
        for (const auto& [c, a, b] : {std::array{i, j, k}, {j, i, k}, {k, i, j}}) {
          const std::optional<Triple> t = AsSymbol(ink, f, c, a, b);
          if (!t) continue;
          if (std::optional<QrGrid> grid = BestGrid(grey, ink, f, *t)) {
            const double evidence = (grid->timing + (grid->format ? 1 : 0)) / 2;
            symbols.push_back({t->finders, std::move(*grid), t->moduleSize, evidence});
          }
        }
      }
    }
  }
  // A pattern belongs to one symbol: the surest claims its three, and a symbol sharing one
  // with it goes. Where neither timing nor format information settles it, both stay and the
  // reading decides.
  std::stable_sort(symbols.begin(), symbols.end(),
                   [](const Located& a, const Located& b) { return a.evidence > b.evidence; });
  std::vector<bool> claimed(f.size(), false);
  std::vector<Located> kept;
  for (Located& s : symbols) {
    if (std::any_of(s.finders.begin(), s.finders.end(), [&](int p) { return claimed[size_t(p)]; }))
      continue;
    if (s.grid.format && s.grid.timing >= 0.9)
      for (const int p : s.finders) claimed[size_t(p)] = true;
    kept.push_back(std::move(s));
  }
  return kept;
}

}  // namespace

void LocateQrCodes(const QImage& grey, const BinaryPicture& binary, CandidateMap& map) {
  map.pictureSize = grey.size();
  const auto first = std::ptrdiff_t(map.candidates.size());
  for (const bool lightOnDark : {false, true}) {
    for (const Located& s : Symbols(grey, Ink{binary, lightOnDark})) {
      const double d = s.grid.dimension;
      const QTransform& t = s.grid.toPicture;
      Candidate c;
      c.kind = CandidateKind::QrCode;
      c.corners = {t.map(QPointF(0, 0)), t.map(QPointF(d, 0)), t.map(QPointF(d, d)),
                   t.map(QPointF(0, d))};
      c.moduleSize = s.moduleSize;
      c.modules = s.grid.dimension;
      c.lightOnDark = lightOnDark;
      c.evidence = s.evidence;
      map.candidates.push_back(c);
    }
  }
  std::stable_sort(map.candidates.begin() + first, map.candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.evidence > b.evidence; });
}

}  // namespace service::decode
