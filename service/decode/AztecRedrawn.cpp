#include "AztecRedrawn.h"

#include <algorithm>
#include <vector>

namespace service::decode {
namespace {

// Half the side of the largest symbol, 151 modules, and a quiet zone around.
constexpr int kReach = 76;
constexpr int kQuiet = 4;
constexpr int kPixelsPerModule = 4;
// The neighbourhood of a module's threshold, in modules each way.
constexpr int kNeighbourhood = 3;

// Bilinear between pixel centres; -1 outside the picture.
double Level(const QImage& grey, QPointF p) {
  const double x = p.x() - 0.5, y = p.y() - 0.5;
  if (!(x >= 0 && y >= 0 && x < grey.width() - 1 && y < grey.height() - 1)) return -1;
  const int x0 = int(x), y0 = int(y);
  const double fx = x - x0, fy = y - y0;
  const uchar* row0 = grey.constScanLine(y0) + x0;
  const uchar* row1 = grey.constScanLine(y0 + 1) + x0;
  const double top = row0[0] + fx * (row0[1] - row0[0]);
  const double bottom = row1[0] + fx * (row1[1] - row1[0]);
  return top + fy * (bottom - top);
}

// Otsu's threshold of the values.
double TwoClassThreshold(std::vector<double> values) {
  if (values.size() < 2) return 128;
  std::sort(values.begin(), values.end());
  double total = 0;
  for (const double v : values) total += v;
  double below = 0, best = -1, threshold = values[values.size() / 2];
  for (size_t i = 0; i + 1 < values.size(); ++i) {
    below += values[i];
    const double nb = double(i + 1), na = double(values.size() - i - 1);
    const double difference = below / nb - (total - below) / na;
    if (nb * na * difference * difference > best)
      best = nb * na * difference * difference, threshold = (values[i] + values[i + 1]) / 2;
  }
  return threshold;
}

}  // namespace

AztecRedrawing AztecModulesRedrawn(const QImage& grey, const QTransform& fromBullseye) {
  constexpr int n = 2 * kReach + 1;
  std::vector<double> level(size_t(n) * n);
  std::vector<double> known;
  // Sums of the known levels and their count over a window, by summed-area tables.
  std::vector<double> sums(size_t(n + 1) * (n + 1), 0), counts(sums.size(), 0);
  const auto at = [](std::vector<double>& table, int x, int y) -> double& {
    return table[size_t(y) * (n + 1) + size_t(x)];
  };
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const double v = Level(grey, fromBullseye.map(QPointF(x - kReach, y - kReach)));
      level[size_t(y) * n + size_t(x)] = v;
      if (v >= 0) known.push_back(v);
      at(sums, x + 1, y + 1) =
          std::max(v, 0.0) + at(sums, x, y + 1) + at(sums, x + 1, y) - at(sums, x, y);
      at(counts, x + 1, y + 1) =
          (v >= 0) + at(counts, x, y + 1) + at(counts, x + 1, y) - at(counts, x, y);
    }
  }
  const double global = TwoClassThreshold(std::move(known));
  AztecRedrawing redrawing;
  const int side = (n + 2 * kQuiet) * kPixelsPerModule;
  redrawing.grey = QImage(side, side, QImage::Format_Grayscale8);
  if (redrawing.grey.isNull()) return redrawing;
  redrawing.grey.fill(255);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const double v = level[size_t(y) * n + size_t(x)];
      if (v < 0) continue;
      const int x0 = std::max(0, x - kNeighbourhood), x1 = std::min(n, x + kNeighbourhood + 1);
      const int y0 = std::max(0, y - kNeighbourhood), y1 = std::min(n, y + kNeighbourhood + 1);
      const auto window = [&](std::vector<double>& table) {
        return at(table, x1, y1) - at(table, x0, y1) - at(table, x1, y0) + at(table, x0, y0);
      };
      const double mean = window(sums) / window(counts);  // the module itself is known
      if (v >= (mean + global) / 2) continue;
      for (int dy = 0; dy < kPixelsPerModule; ++dy) {
        uchar* line = redrawing.grey.scanLine((y + kQuiet) * kPixelsPerModule + dy);
        std::fill_n(line + (x + kQuiet) * kPixelsPerModule, kPixelsPerModule, uchar(0));
      }
    }
  }
  // A module's middle is drawn at the middle of its pixels.
  const double offset = (kQuiet + kReach + 0.5) * kPixelsPerModule;
  redrawing.toPicture = QTransform::fromTranslate(-offset, -offset) *
                        QTransform::fromScale(1.0 / kPixelsPerModule, 1.0 / kPixelsPerModule) *
                        fromBullseye;
  return redrawing;
}

}  // namespace service::decode
