#include "QrGrid.h"

#include "picture/Homography.h"
#include "picture/Hull.h"
#include "picture/Images.h"

#include <QLineF>
#include <QPolygonF>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

namespace service::decode::locate {
namespace {

// The 32 format information words, masked as printed.
constexpr std::array<std::uint16_t, 32> FormatWords() {
  std::array<std::uint16_t, 32> words{};
  for (unsigned data = 0; data < 32; ++data) {
    unsigned value = data << 10;
    for (int bit = 14; bit >= 10; --bit)
      if (value & (1u << bit)) value ^= 0x537u << (bit - 10);
    words[data] = std::uint16_t(((data << 10) | value) ^ 0x5412u);
  }
  return words;
}

// The nearest word and how many bits away.
std::pair<int, int> NearestFormat(unsigned bits) {
  static constexpr std::array<std::uint16_t, 32> kWords = FormatWords();
  std::pair<int, int> best{0, 16};
  for (size_t i = 0; i < kWords.size(); ++i)
    best = std::min(best, std::pair{std::popcount(bits ^ kWords[i]), int(i)});
  return {best.second, best.first};
}

// The BCH code corrects three bits of a copy; but three bits from one of 32 words are more
// than half of all 15-bit values. Evidence is both copies corrected to one word, or a copy
// a bit from one at most.
bool FormatReads(const ZXing::BitMatrix& m, int dimension) {
  unsigned first = 0, second = 0;
  const auto take = [&](unsigned& bits, int x, int y) {
    bits = (bits << 1) | (m.get(x, y) ? 1 : 0);
  };
  for (int x = 0; x < 6; ++x) take(first, x, 8);
  take(first, 7, 8);
  take(first, 8, 8);
  take(first, 8, 7);
  for (int y = 5; y >= 0; --y) take(first, 8, y);
  for (int y = dimension - 1; y >= dimension - 7; --y) take(second, 8, y);
  for (int x = dimension - 8; x < dimension; ++x) take(second, x, 8);
  const auto [word1, bits1] = NearestFormat(first);
  const auto [word2, bits2] = NearestFormat(second);
  return (bits1 <= 3 && bits2 <= 3 && word1 == word2) || std::min(bits1, bits2) <= 1;
}

double TimingShare(const ZXing::BitMatrix& m, int dimension) {
  int right = 0, all = 0;
  for (int i = 8; i < dimension - 8; ++i, all += 2) {
    right += m.get(i, 6) == (i % 2 == 0);
    right += m.get(6, i) == (i % 2 == 0);
  }
  return all ? double(right) / all : 0;
}

// Pixels a module spans at module coordinates `at`.
double ModuleAt(const QTransform& t, QPointF at) {
  return std::sqrt(
      std::abs(Cross(t.map(at), t.map(at + QPointF(1, 0)), t.map(at + QPointF(0, 1)))));
}

QTransform Parallelogram(QPointF tl, QPointF tr, QPointF bl, int dimension) {
  const double side = dimension - 7;
  const QPointF ex = (tr - tl) / side, ey = (bl - tl) / side;
  const QPointF origin = tl - 3.5 * ex - 3.5 * ey;
  return QTransform(ex.x(), ex.y(), ey.x(), ey.y(), origin.x(), origin.y());
}

}  // namespace

double QuickTiming(const QImage& grey, bool lightOnDark, QPointF tl, QPointF tr, QPointF bl,
                   int dimension) {
  const QTransform t = Parallelogram(tl, tr, bl, dimension);
  double best = 0;
  for (const bool row : {true, false}) {
    std::vector<double> levels;
    for (int i = 7; i <= dimension - 8; ++i) {
      const QPointF at = row ? QPointF(i + 0.5, 6.5) : QPointF(6.5, i + 0.5);
      const std::optional<double> g = Bilinear(grey, t.map(at));
      if (!g) return 0;
      levels.push_back(*g);
    }
    const double lo = *std::min_element(levels.begin(), levels.end());
    const double hi = *std::max_element(levels.begin(), levels.end());
    int right = 0;
    for (size_t k = 0; k < levels.size(); ++k)
      right += ((levels[k] < (lo + hi) / 2) != lightOnDark) == (k % 2 == 1);
    best = std::max(best, double(right) / double(levels.size()));
  }
  return best;
}

bool FixedModule(int x, int y, int dimension, const std::vector<int>& alignment, bool& dark) {
  const int last = dimension - 1;
  for (const auto& [fx, fy] : {std::pair{0, 0}, {last - 6, 0}, {0, last - 6}}) {
    if (x >= fx - 1 && x <= fx + 7 && y >= fy - 1 && y <= fy + 7) {
      const int ring = std::max(std::abs(x - fx - 3), std::abs(y - fy - 3));
      dark = ring <= 3 && ring != 2;
      return true;
    }
  }
  if (x == 8 && y == dimension - 8) return dark = true;
  if (y == 6 || x == 6) {
    dark = (x + y) % 2 == 0;
    return true;
  }
  for (const int ay : alignment) {
    for (const int ax : alignment) {
      const bool byFinder = (ax == 6 && ay == 6) || (ax == 6 && ay == alignment.back()) ||
                            (ay == 6 && ax == alignment.back());
      const int ring = std::max(std::abs(x - ax), std::abs(y - ay));
      if (byFinder || ring > 2) continue;
      dark = ring != 1;
      return true;
    }
  }
  return false;
}

double QuickFinders(const QImage& grey, bool lightOnDark, QPointF tl, QPointF tr, QPointF bl,
                    int dimension) {
  const QTransform t = Parallelogram(tl, tr, bl, dimension);
  std::vector<std::pair<double, bool>> seen;  // level, dark as it must be
  for (const auto& [x0, y0] : {std::pair{0, 0}, {dimension - 8, 0}, {0, dimension - 8}}) {
    for (int y = y0; y < y0 + 8; ++y) {
      for (int x = x0; x < x0 + 8; ++x) {
        bool dark = false;
        FixedModule(x, y, dimension, {}, dark);
        const std::optional<double> g = Bilinear(grey, t.map(QPointF(x + 0.5, y + 0.5)));
        if (!g) return 0;
        seen.emplace_back(*g, dark);
      }
    }
  }
  double mean = 0;
  for (const auto& [level, dark] : seen) mean += level;
  mean /= double(seen.size());
  int right = 0;
  for (const auto& [level, dark] : seen) right += ((level < mean) != lightOnDark) == dark;
  return double(right) / double(seen.size());
}

std::vector<int> AlignmentPositions(int version) {
  if (version < 2) return {};
  const int count = version / 7 + 2;
  const int step = version == 32 ? 26 : (version * 4 + count * 2 + 1) / (count * 2 - 2) * 2;
  std::vector<int> positions(size_t(count), 6);
  for (int i = count - 1, p = QrDimension(version) - 7; i > 0; --i, p -= step)
    positions[size_t(i)] = p;
  return positions;
}

namespace {

// The share of the finders with their separators and the timing patterns as they must be:
// a ground of checkers or stripes alternates along a timing row, but shows no finder in its
// light frame.
double FixedShare(const ZXing::BitMatrix& modules, int n) {
  int right = 0, fixed = 0;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      bool dark = false;
      if (!FixedModule(x, y, n, {}, dark)) continue;
      ++fixed;
      right += modules.get(x, y) == dark;
    }
  }
  return double(right) / fixed;
}

// The modules at module coordinates `toPicture` maps into the picture.
std::optional<QrGrid> SampleThrough(const QImage& grey, bool lightOnDark,
                                    const QTransform& toPicture, int dimension) {
  const int n = dimension;
  std::vector<double> level(size_t(n) * size_t(n), -1);
  int outside = 0;
  double sum = 0;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      // The middle and four points a fifth of a module around it: grain and a stray pixel
      // count less.
      double v = 0;
      int seen = 0;
      static constexpr std::array<QPointF, 5> kAround{
          {{0.5, 0.5}, {0.3, 0.5}, {0.7, 0.5}, {0.5, 0.3}, {0.5, 0.7}}};
      for (const QPointF& d : kAround) {
        if (const std::optional<double> g = Bilinear(grey, toPicture.map(QPointF(x, y) + d)))
          v += *g, ++seen;
      }
      if (seen == 0) {
        ++outside;
        continue;
      }
      level[size_t(y) * size_t(n) + size_t(x)] = v / seen;
      sum += v / seen;
    }
  }
  if (outside > n * n / 10) return std::nullopt;
  const double mean = sum / (n * n - outside);
  QrGrid grid;
  grid.dimension = n;
  grid.modules = ZXing::BitMatrix(n, n);
  // Each module against the mean of the modules within 4 of it, halfway to the symbol's mean:
  // light falling unevenly across the symbol moves both. Sums over rectangles from a table
  // of sums above and left of each module.
  constexpr int kReach = 4;
  const size_t w = size_t(n) + 1;
  std::vector<double> sums(w * w, 0);
  std::vector<int> counts(w * w, 0);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const double v = level[size_t(y) * size_t(n) + size_t(x)];
      const size_t at = size_t(y + 1) * w + size_t(x + 1);
      sums[at] = std::max(v, 0.0) + sums[at - 1] + sums[at - w] - sums[at - w - 1];
      counts[at] = (v >= 0) + counts[at - 1] + counts[at - w] - counts[at - w - 1];
    }
  }
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const double v = level[size_t(y) * size_t(n) + size_t(x)];
      if (v < 0) continue;
      const size_t x0 = size_t(std::max(0, x - kReach)), x1 = size_t(std::min(n, x + kReach + 1));
      const size_t y0 = size_t(std::max(0, y - kReach)), y1 = size_t(std::min(n, y + kReach + 1));
      const double around =
          sums[y1 * w + x1] - sums[y0 * w + x1] - sums[y1 * w + x0] + sums[y0 * w + x0];
      const int count =
          counts[y1 * w + x1] - counts[y0 * w + x1] - counts[y1 * w + x0] + counts[y0 * w + x0];
      const double threshold = (around / count + mean) / 2;
      if ((v < threshold) != lightOnDark) grid.modules.set(x, y);
    }
  }
  grid.timing = TimingShare(grid.modules, n);
  grid.format = FormatReads(grid.modules, n);
  grid.fixed = FixedShare(grid.modules, n);
  return grid;
}

}  // namespace

std::optional<QrGrid> SampleGrid(const QImage& grey, bool lightOnDark, const QTransform& toPicture,
                                 int dimension) {
  std::optional<QrGrid> grid = SampleThrough(grey, lightOnDark, toPicture, dimension);
  if (grid) grid->toPicture = toPicture;
  return grid;
}

std::optional<QrGrid> FitGrid(const QImage& grey, const Ink& ink, QPointF tl, QPointF tr,
                              QPointF bl, double moduleSize, int dimension) {
  const int version = QrVersion(dimension);
  if (version == 0) return std::nullopt;
  const QTransform parallelogram = Parallelogram(tl, tr, bl, dimension);
  QTransform toPicture = parallelogram;
  std::vector<std::pair<QPointF, QPointF>> pairs{
      {{3.5, 3.5}, tl}, {{dimension - 3.5, 3.5}, tr}, {{3.5, dimension - 3.5}, bl}};
  const std::vector<int> at = AlignmentPositions(version);
  if (at.size() == 2) {
    // The one alignment pattern, sought widely: the parallelogram of the finders misses it by
    // the perspective.
    const QPointF corner(at.back() + 0.5, at.back() + 0.5);
    bool found = false;
    const QPointF centre =
        FindAlignmentPattern(ink, toPicture.map(corner), moduleSize,
                             std::max(4.0, dimension / 8.0) * moduleSize, &found);
    if (found) {
      pairs.emplace_back(corner, centre);
      QTransform::quadToQuad(
          QPolygonF{pairs[0].first, pairs[1].first, pairs[3].first, pairs[2].first},
          QPolygonF{tl, tr, centre, bl}, toPicture);
    }
  } else if (at.size() > 2) {
    // Nearest the finders first, each where the homography through those found so far puts
    // it, so that the perspective is followed out to the far corner.
    std::vector<QPointF> modules;
    for (const int y : at) {
      for (const int x : at) {
        const bool byFinder =
            (x == 6 && y == 6) || (x == 6 && y == at.back()) || (y == 6 && x == at.back());
        if (!byFinder) modules.emplace_back(x + 0.5, y + 0.5);
      }
    }
    std::stable_sort(modules.begin(), modules.end(),
                     [](QPointF a, QPointF b) { return a.x() + a.y() < b.x() + b.y(); });
    bool inner = false;  // a pattern off the finders' lines: the pairs fix a homography
    for (const QPointF& module : modules) {
      const double local = ModuleAt(toPicture, module);
      bool found = false;
      const QPointF c = FindAlignmentPattern(ink, toPicture.map(module), local, 3 * local, &found);
      if (!found) continue;
      pairs.emplace_back(module, c);
      inner = inner || (module.x() > 7 && module.y() > 7);
      if (!inner) continue;
      if (const std::optional<QTransform> fitted = FitHomography(pairs)) toPicture = *fitted;
    }
  }
  // A speck of data shaped like an alignment pattern misleads the fit: the grid that keeps
  // the timing patterns better wins.
  std::optional<QrGrid> fitted = SampleGrid(grey, ink.lightOnDark, toPicture, dimension);
  if (pairs.size() == 3 || (fitted && fitted->timing >= 0.95)) return fitted;
  std::optional<QrGrid> plain = SampleGrid(grey, ink.lightOnDark, parallelogram, dimension);
  if (!fitted || (plain && plain->timing > fitted->timing)) return plain;
  return fitted;
}

int DimensionFromTiming(const QImage& grey, bool lightOnDark, QPointF from, QPointF to,
                        QPointF across) {
  const QPointF a = from + across, b = to + across;
  const int steps = int(QLineF(a, b).length() * 2);
  if (steps < 8) return 0;
  std::vector<double> levels;
  levels.reserve(size_t(steps) + 1);
  for (int i = 0; i <= steps; ++i) {
    const std::optional<double> g = Bilinear(grey, a + (b - a) * (double(i) / steps));
    if (!g) return 0;
    levels.push_back(*g);
  }
  std::vector<double> sorted = levels;
  const auto rank = [&](size_t k) {
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(k), sorted.end());
    return sorted[k];
  };
  const double threshold = (rank(sorted.size() / 10) + rank(sorted.size() * 9 / 10)) / 2;
  // Runs of ink, a run shorter than a pixel (two samples) joined to its neighbours.
  int runs = 0, pending = 0;
  bool inRun = false;
  for (const double v : levels) {
    const bool on = (v < threshold) != lightOnDark;
    pending = on == inRun ? 0 : pending + 1;
    if (pending < 2) continue;
    inRun = on;
    pending = 0;
    if (on) ++runs;
  }
  return QrVersion(2 * runs + 11) ? 2 * runs + 11 : 0;
}

}  // namespace service::decode::locate
