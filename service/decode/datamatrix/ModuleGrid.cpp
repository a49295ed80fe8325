#include "ModuleGrid.h"

#include "SymbolTones.h"
#include "picture/Geometry.h"

#include <QPolygonF>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <optional>

namespace service::decode::datamatrix {
namespace {

// Grey levels closer than this are one tone: blur has merged the modules there.
constexpr double kLeastContrast = 12;
// The share of the finder's and clock tracks' modules that may sample wrong.
constexpr double kMostPatternErrors = 0.2;

// The extreme of each window of `half` samples either side, in one pass.
std::vector<double> SlidingExtreme(const std::vector<double>& v, int half, bool largest) {
  std::vector<double> out(v.size());
  std::deque<int> window;  // indices, their values monotone
  const int n = int(v.size());
  const auto better = [&](double a, double b) { return largest ? a >= b : a <= b; };
  int added = 0;
  for (int i = 0; i < n; ++i) {
    for (; added < n && added <= i + half; ++added) {
      while (!window.empty() && better(v[size_t(added)], v[size_t(window.back())]))
        window.pop_back();
      window.push_back(added);
    }
    while (window.front() < i - half) window.pop_front();
    out[size_t(i)] = v[size_t(window.front())];
  }
  return out;
}

// A clock track's dark modules as runs of samples along it, [start, end).
// Light and dark each weigh against the extremes within `half` samples; runs and gaps under
// `shortest` samples are noise.
std::vector<std::pair<int, int>> DarkRuns(const std::vector<double>& v, int half, int shortest,
                                          bool startsDark) {
  const std::vector<double> low = SlidingExtreme(v, half, false);
  const std::vector<double> high = SlidingExtreme(v, half, true);
  std::vector<std::pair<int, int>> runs;
  bool dark = startsDark;
  int start = 0;
  for (int i = 0; i < int(v.size()); ++i) {
    const double contrast = high[size_t(i)] - low[size_t(i)];
    if (contrast >= kLeastContrast) {
      // A band around the middle keeps noise from flipping the tone.
      const double mid = (high[size_t(i)] + low[size_t(i)]) / 2, band = contrast * 0.1;
      const bool now = dark ? v[size_t(i)] < mid + band : v[size_t(i)] < mid - band;
      if (now != dark) {
        if (dark) runs.emplace_back(start, i);
        dark = now;
        start = i;
      }
    }
  }
  if (dark) runs.emplace_back(start, int(v.size()));
  std::vector<std::pair<int, int>> cleaned;
  for (const auto& run : runs) {
    if (!cleaned.empty() && run.first - cleaned.back().second < shortest) {
      cleaned.back().second = run.second;
      continue;
    }
    cleaned.push_back(run);
  }
  std::erase_if(cleaned, [&](const auto& r) { return r.second - r.first < shortest; });
  return cleaned;
}

// A clock track counted: the centres of its dark modules along it, from 0 to 1.
struct Track {
  std::vector<double> darkCentres;
  double irregularity = 0;  // the centres' mean distance from even spacing, in modules
  int modules() const { return 2 * int(darkCentres.size()); }
};

// The track from `from` to `to` in the outline's unit square; `startsDark` for the top one,
// which starts with the finder's column and ends with the light corner.
Track CountTrack(const SymbolTones& tones, const QTransform& fromUnit, QPointF from, QPointF to,
                 double pixels, bool startsDark) {
  const double wanted = pixels * 4;
  const int samples = wanted > 2400 ? 2400 : wanted > 64 ? int(wanted) : 64;
  std::vector<double> v(static_cast<size_t>(samples));
  for (int i = 0; i < samples; ++i)
    v[size_t(i)] = tones.at(fromUnit.map(from + (to - from) * ((i + 0.5) / samples)));
  // A first count with windows as long as the smallest symbol's modules, then with the
  // modules it gives.
  std::vector<std::pair<int, int>> runs = DarkRuns(v, samples / 8, 2, startsDark);
  if (runs.empty()) return {};
  const double moduleSamples = double(samples) / (2 * double(runs.size()));
  runs = DarkRuns(v, std::max(2, int(moduleSamples * 1.5)), std::max(1, int(moduleSamples * 0.3)),
                  startsDark);
  if (runs.empty()) return {};
  Track track;
  const double modules = 2 * double(runs.size());
  double off = 0;
  for (size_t j = 0; j < runs.size(); ++j) {
    const double centre = (runs[j].first + runs[j].second) / 2.0 / samples;
    track.darkCentres.push_back(centre);
    const double expected = (2 * double(j) + (startsDark ? 0.5 : 1.5)) / modules;
    off += std::abs(centre - expected) * modules;
  }
  track.irregularity = off / double(runs.size());
  return track;
}

// Otsu's threshold of the values.
double TwoClassThreshold(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  double total = 0;
  for (double v : values) total += v;
  double below = 0, best = -1, threshold = n ? values[n / 2] : 128;
  for (size_t i = 0; i + 1 < n; ++i) {
    below += values[i];
    const double nb = double(i + 1), na = double(n - i - 1);
    const double difference = below / nb - (total - below) / na;
    const double between = nb * na * difference * difference;
    if (between > best) best = between, threshold = (values[i] + values[i + 1]) / 2;
  }
  return threshold;
}

// The modules at their middles, `columns` across and `rows` down the outline's unit square, each
// against a threshold halfway between the mean of its neighbourhood and the symbol's two-class
// threshold: light that falls unevenly moves both tones of a neighbourhood alike.
ZXing::BitMatrix Sampled(const SymbolTones& tones, const QTransform& fromUnit,
                         const std::vector<double>& columns, const std::vector<double>& rows) {
  const int w = int(columns.size()), h = int(rows.size());
  std::vector<double> v(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      v[size_t(y) * size_t(w) + size_t(x)] =
          tones.at(fromUnit.map(QPointF(columns[size_t(x)], rows[size_t(y)])));
  const double global = TwoClassThreshold(v);
  // Sums over a window by a summed-area table.
  std::vector<double> sums(size_t(w + 1) * size_t(h + 1), 0);
  const auto at = [&](int x, int y) -> double& {
    return sums[size_t(y) * size_t(w + 1) + size_t(x)];
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      at(x + 1, y + 1) =
          v[size_t(y) * size_t(w) + size_t(x)] + at(x, y + 1) + at(x + 1, y) - at(x, y);
  constexpr int kReach = 3;
  ZXing::BitMatrix modules(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int x0 = std::max(0, x - kReach), x1 = std::min(w, x + kReach + 1);
      const int y0 = std::max(0, y - kReach), y1 = std::min(h, y + kReach + 1);
      const double mean =
          (at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0)) / ((x1 - x0) * (y1 - y0));
      if (v[size_t(y) * size_t(w) + size_t(x)] < (mean + global) / 2) modules.set(x, y);
    }
  }
  return modules;
}

// The share of the finder's and the clock tracks' modules that read otherwise.
double PatternErrors(const ZXing::BitMatrix& m) {
  const int w = m.width(), h = m.height();
  int wrong = 0, all = 0;
  const auto expect = [&](int x, int y, bool dark) {
    wrong += m.get(x, y) != dark;
    ++all;
  };
  for (int x = 0; x < w; ++x) {
    expect(x, h - 1, true);
    expect(x, 0, x % 2 == 0);
  }
  for (int y = 1; y < h - 1; ++y) {
    expect(0, y, true);
    expect(w - 1, y, y % 2 == 1);
  }
  return double(wrong) / all;
}

std::vector<double> EvenlySpaced(int modules) {
  std::vector<double> middles;
  for (int i = 0; i < modules; ++i) middles.push_back((i + 0.5) / modules);
  return middles;
}

// The modules' middles along a track as its dark modules' measured centres say, the light
// ones between them: a scanned symbol's modules differ by a pixel in width.
std::vector<double> MeasuredMiddles(const Track& track, bool startsDark) {
  const std::vector<double>& dark = track.darkCentres;
  const size_t n = dark.size();
  if (n < 2) return {};
  const double module = (dark.back() - dark.front()) / double(n - 1) / 2;
  std::vector<double> middles(2 * n);
  for (size_t j = 0; j < n; ++j) {
    const size_t at = 2 * j + (startsDark ? 0 : 1);
    middles[at] = dark[j];
    if (at > 0 && j > 0) middles[at - 1] = (dark[j - 1] + dark[j]) / 2;
  }
  if (startsDark)
    middles.back() = dark.back() + module;
  else
    middles.front() = dark.front() - module;
  return middles;
}

}  // namespace

std::vector<SampledGrid> SampleGrids(const QImage& grey, const SymbolCandidate& candidate,
                                     int atMost) {
  const auto& c = candidate.corners;
  // An outline far beyond the picture holds nothing to sample.
  const double farthest = 4.0 * std::max(grey.width(), grey.height());
  for (const QPointF& p : c)
    if (!(std::abs(p.x()) <= farthest && std::abs(p.y()) <= farthest)) return {};
  QTransform fromUnit;
  if (!QTransform::quadToQuad(QPolygonF{{0, 0}, {1, 0}, {1, 1}, {0, 1}},
                              QPolygonF{c[0], c[1], c[2], c[3]}, fromUnit))
    return {};
  const SymbolTones tones(grey, candidate.lightOnDark);
  const double widthPx = (Distance(c[0], c[1]) + Distance(c[3], c[2])) / 2;
  const double heightPx = (Distance(c[0], c[3]) + Distance(c[1], c[2])) / 2;
  // First along a pixel inside the edges, which lies in the tracks' modules at any size;
  // then along the modules' middle, where blur mixes in least of the quiet zone.
  double top = std::min(0.9 / heightPx, 0.06), right = 1 - std::min(0.9 / widthPx, 0.06);
  Track columns, rows;
  SymbolSize counted;
  for (int round = 0; round < 3; ++round) {
    columns = CountTrack(tones, fromUnit, {0, top}, {1, top}, widthPx, true);
    rows = CountTrack(tones, fromUnit, {right, 0}, {right, 1}, heightPx, false);
    const SymbolSize now{rows.modules(), columns.modules()};
    if (now.rows < 8 || now.columns < 8) return {};
    if (now == counted) break;
    counted = now;
    top = 0.5 / counted.rows;
    right = 1 - 0.5 / counted.columns;
  }

  struct Tried {
    double errors;
    SampledGrid grid;
  };
  std::vector<Tried> tried;
  const int reach = 2 + std::max(counted.rows, counted.columns) / 32;
  for (const SymbolSize& size : SizesNear(counted, reach)) {
    std::vector<std::pair<std::vector<double>, std::vector<double>>> placements;
    // Where the tracks were counted at this size, their modules say where the others lie.
    if (size == counted && columns.irregularity < 0.45 && rows.irregularity < 0.45)
      placements.emplace_back(MeasuredMiddles(columns, true), MeasuredMiddles(rows, false));
    placements.emplace_back(EvenlySpaced(size.columns), EvenlySpaced(size.rows));
    const QTransform toPicture =
        QTransform::fromScale(1.0 / size.columns, 1.0 / size.rows) * fromUnit;
    for (const auto& [across, down] : placements) {
      ZXing::BitMatrix modules = Sampled(tones, fromUnit, across, down);
      const double errors = PatternErrors(modules);
      if (errors <= kMostPatternErrors)
        tried.push_back({errors, SampledGrid{std::move(modules), toPicture}});
    }
  }
  std::stable_sort(tried.begin(), tried.end(),
                   [](const Tried& a, const Tried& b) { return a.errors < b.errors; });
  std::vector<SampledGrid> grids;
  for (Tried& t : tried) {
    if (int(grids.size()) >= atMost) break;
    grids.push_back(std::move(t.grid));
  }
  return grids;
}

}  // namespace service::decode::datamatrix
