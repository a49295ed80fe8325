#include "BinaryPicture.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace service::decode {

int OtsuThreshold(const QImage& grey) {
  std::array<double, 256> histogram{};
  for (int y = 0; y < grey.height(); ++y) {
    const uchar* line = grey.constScanLine(y);
    for (int x = 0; x < grey.width(); ++x) ++histogram[line[x]];
  }
  const double total = double(grey.width()) * grey.height();
  double sumAll = 0;
  for (int i = 0; i < 256; ++i) sumAll += i * histogram[size_t(i)];
  double below = 0, sumBelow = 0, best = -1;
  int threshold = 127;
  for (int i = 0; i < 256; ++i) {
    below += histogram[size_t(i)];
    if (below == 0) continue;
    const double above = total - below;
    if (above == 0) break;
    sumBelow += i * histogram[size_t(i)];
    const double difference = sumBelow / below - (sumAll - sumBelow) / above;
    const double between = below * above * difference * difference;
    if (between > best) best = between, threshold = i;
  }
  return threshold;
}

BinaryPicture::BinaryPicture(const QImage& grey) : width_(grey.width()), height_(grey.height()) {
  dark_.assign(size_t(width_) * size_t(height_), 0);
  if (width_ == 0 || height_ == 0) return;
  const int global = OtsuThreshold(grey);
  // Box means over a neighbourhood from running column sums, zero beyond the picture's sides
  // so that the inner loop has no branch.
  const int radius = std::clamp(std::min(width_, height_) / 8, 8, 48);
  std::vector<std::int32_t> columnSums(size_t(width_ + 2 * radius + 2), 0);
  std::int32_t* const sums = columnSums.data() + radius + 1;
  std::vector<std::int32_t> columnsAt(size_t(width_), 0);
  for (int x = 0; x < width_; ++x)
    columnsAt[size_t(x)] = std::min(width_ - 1, x + radius) - std::max(0, x - radius) + 1;
  const auto addRow = [&](int y, int sign) {
    if (y < 0 || y >= height_) return;
    const uchar* line = grey.constScanLine(y);
    for (int x = 0; x < width_; ++x) sums[x] += sign * line[x];
  };
  for (int y = 0; y < radius && y < height_; ++y) addRow(y, 1);
  for (int y = 0; y < height_; ++y) {
    addRow(y + radius, 1);
    addRow(y - radius - 1, -1);
    const int rows = std::min(height_ - 1, y + radius) - std::max(0, y - radius) + 1;
    const uchar* line = grey.constScanLine(y);
    std::uint8_t* out = dark_.data() + size_t(y) * size_t(width_);
    std::int32_t sum = 0;
    for (int x = -radius - 1; x < radius; ++x) sum += sums[x];
    for (int x = 0; x < width_; ++x) {
      sum += sums[x + radius] - sums[x - radius - 1];
      // line[x] < (sum / area + global) / 2, in integers.
      const std::int32_t area = rows * columnsAt[size_t(x)];
      out[x] = 2 * line[x] * area < sum + global * area;
    }
  }
}

bool BinaryPicture::dark(QPointF p) const {
  return dark(int(std::floor(p.x())), int(std::floor(p.y())));
}

}  // namespace service::decode
