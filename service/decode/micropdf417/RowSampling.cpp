#include "RowSampling.h"

#include <algorithm>
#include <cmath>

namespace service::decode::micropdf417 {
namespace {

// Samples a module: enough for edges to a fraction of a module at any size.
constexpr double kSamplesPerModule = 5;
// Below this difference between the darkest and lightest value nearby there is no edge.
constexpr float kMinContrast = 20;
// How far from where it should be a part's first edge may lie, in modules.
constexpr double kReach = 1.2;

// The picture's pixels, white beyond its edges, between pixels bilinear.
class Pixels {
 public:
  explicit Pixels(const QImage& grey)
      : bits_(grey.constBits()),
        stride_(grey.bytesPerLine()),
        width_(grey.width()),
        height_(grey.height()) {}
  float at(QPointF p) const {
    const double x = p.x() - 0.5, y = p.y() - 0.5;
    const double fx0 = std::floor(x), fy0 = std::floor(y);
    if (!(fx0 > -2 && fy0 > -2 && fx0 < width_ + 1 && fy0 < height_ + 1)) return 255;
    const int x0 = int(fx0), y0 = int(fy0);
    const double fx = x - fx0, fy = y - fy0;
    const double top = pixel(x0, y0) * (1 - fx) + pixel(x0 + 1, y0) * fx;
    const double bottom = pixel(x0, y0 + 1) * (1 - fx) + pixel(x0 + 1, y0 + 1) * fx;
    return float(top * (1 - fy) + bottom * fy);
  }

 private:
  float pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 255;
    return bits_[qsizetype(y) * stride_ + x];
  }
  const uchar* bits_;
  qsizetype stride_;
  int width_, height_;
};

// The sums of adjacent elements between edges[first] and edges[first + elements], scaled to
// `modules` and rounded; nothing where one lies too far between two whole modules. `at(i)` is
// where edge i lies: in samples, or in modules of the grid where perspective spreads them.
template <size_t N, typename At>
std::optional<std::array<int, N>> Sums(const std::vector<Edge>& edges, int first, int modules,
                                       At at) {
  constexpr int kElements = int(N) + 1;
  if (first < 0 || first + kElements >= int(edges.size()) || !edges[size_t(first)].rising)
    return std::nullopt;
  const double total = at(first + kElements) - at(first);
  if (total <= 0) return std::nullopt;
  std::array<int, N> sums{};
  for (int i = 0; i < int(N); ++i) {
    const double scaled = (at(first + i + 2) - at(first + i)) * modules / total;
    const double rounded = std::round(scaled);
    if (std::abs(scaled - rounded) > 0.42) return std::nullopt;
    sums[size_t(i)] = int(rounded);
  }
  return sums;
}

template <size_t N>
std::optional<std::array<int, N>> Sums(const std::vector<Edge>& edges, int first, int modules) {
  return Sums<N>(edges, first, modules, [&](int i) { return edges[size_t(i)].at; });
}

}  // namespace

Profile::Profile(const QImage& grey, QPointF from, QPointF to, double step, QPointF across,
                 double module) {
  const QPointF line = to - from;
  const double length = std::hypot(line.x(), line.y());
  if (step <= 0 || length <= 0 || !std::isfinite(length)) return;
  const int n = std::min(int(length / step) + 1, 100'000);
  const QPointF along = line / length * step;
  values_.resize(size_t(n));
  const Pixels pixels(grey);
  for (int i = 0; i < n; ++i) {
    const QPointF p = from + along * i;
    values_[size_t(i)] = (pixels.at(p - across) + pixels.at(p) + pixels.at(p + across)) / 3;
  }
  const int wide = std::max(3, int(std::lround(module * 3.5)));
  const int narrow = std::max(1, int(std::lround(module)));
  const auto extremes = [&](int i, int radius) {
    const auto first = values_.begin() + std::max(0, i - radius);
    const auto last = values_.begin() + std::min(n, i + radius + 1);
    const auto [low, high] = std::minmax_element(first, last);
    return std::pair{*low, *high};
  };
  std::vector<float> threshold(size_t(n), -1), band(size_t(n), 0);
  for (int i = 0; i < n; ++i) {
    const auto [low, high] = extremes(i, wide);
    if (high - low < kMinContrast) continue;
    band[size_t(i)] = std::max(3.f, (high - low) * 0.08f);
    const auto [nearLow, nearHigh] = extremes(i, narrow);
    threshold[size_t(i)] = nearHigh - nearLow >= std::max(kMinContrast, (high - low) / 3)
                               ? (nearLow + nearHigh) / 2
                               : (low + high) / 2;
  }
  // Hysteresis against noise around the threshold; the edge where the values crossed it.
  bool dark = false;
  double crossing = 0;
  for (int i = 0; i < n; ++i) {
    const float t = threshold[size_t(i)];
    if (t < 0) continue;
    const float v = values_[size_t(i)];
    if (i > 0 && threshold[size_t(i - 1)] >= 0) {
      const float before = values_[size_t(i - 1)] - threshold[size_t(i - 1)];
      const float now = v - t;
      if ((before < 0) != (now < 0)) crossing = i - 1 + before / (before - now);
    } else {
      crossing = i;
    }
    const float margin = band[size_t(i)];
    if (!dark && v < t - margin) {
      dark = true;
      edges_.push_back({crossing, true});
    } else if (dark && v > t + margin) {
      dark = false;
      edges_.push_back({crossing, false});
    }
  }
}

int Profile::nearest(double at, bool rising, double reach) const {
  int best = -1;
  for (int i = 0; i < int(edges_.size()); ++i) {
    const Edge& e = edges_[size_t(i)];
    if (e.rising != rising || std::abs(e.at - at) > reach) continue;
    if (best < 0 || std::abs(e.at - at) < std::abs(edges_[size_t(best)].at - at)) best = i;
  }
  return best;
}

std::optional<AddressRead> ReadSideAddress(const QImage& grey, QPointF edge, QPointF across,
                                           double module, bool rightSide, QPointF spread) {
  if (module <= 0) return std::nullopt;
  const double step = module / kSamplesPerModule;
  const double before = rightSide ? 13 : 3, after = rightSide ? 3 : 13;
  const QPointF from = edge - across * (before * module);
  const Profile profile(grey, from, edge + across * (after * module), step, spread,
                        kSamplesPerModule);
  const std::vector<Edge>& edges = profile.edges();
  const double origin = before * kSamplesPerModule;
  int first = -1, outer = -1;
  if (rightSide) {
    outer = profile.nearest(origin, false, kReach * kSamplesPerModule);
    first = outer - 7;
  } else {
    outer = first = profile.nearest(origin, true, kReach * kSamplesPerModule);
  }
  if (outer < 0 || first < 0) return std::nullopt;
  const std::optional<AddressSums> sums = Sums<5>(edges, first, 10);
  if (!sums) return std::nullopt;
  const double width = edges[size_t(first + 6)].at - edges[size_t(first)].at;
  if (width < 6 * kSamplesPerModule || width > 15 * kSamplesPerModule) return std::nullopt;
  if (rightSide) {
    // The stop bar, a module wide, and light after it.
    const double bar = (edges[size_t(outer)].at - edges[size_t(outer - 1)].at) * 10 / width;
    if (bar < 0.3 || bar > 2.5) return std::nullopt;
    if (outer + 1 < int(edges.size()) &&
        (edges[size_t(outer + 1)].at - edges[size_t(outer)].at) * 10 / width < 0.8)
      return std::nullopt;
  } else if (first > 0 &&
             (edges[size_t(first)].at - edges[size_t(first - 1)].at) * 10 / width < 0.8) {
    return std::nullopt;
  }
  const int position = SideAddressOfSums(*sums);
  if (position < 0) return std::nullopt;
  const QPointF unit = across * step;
  const int inner = rightSide ? first : first + 6;
  return AddressRead{position, from + unit * edges[size_t(outer)].at,
                     from + unit * edges[size_t(inner)].at, width * step / 10};
}

RowReading ReadRow(const QImage& grey, const QTransform& toPicture, double row, int columns) {
  RowReading reading;
  const int modules = ModulesAcross(columns);
  if (modules == 0) return reading;
  const auto at = [&](double x, double y = 0) { return toPicture.map(QPointF(x, row + y)); };
  const QPointF from = at(-3), to = at(modules + 3);
  const QPointF line = to - from;
  const double length = std::hypot(line.x(), line.y());
  const QPointF firstModule = at(1) - at(0), lastModule = at(modules) - at(modules - 1);
  const double smallest = std::min(std::hypot(firstModule.x(), firstModule.y()),
                                   std::hypot(lastModule.x(), lastModule.y()));
  if (!std::isfinite(length) || length < modules || smallest < 0.5) return reading;
  const double step = smallest / kSamplesPerModule;
  const QPointF unit = line / length;
  // Three lines a sixth of a row apart, along the bars.
  const QPointF spread = at(modules / 2.0, 1 / 6.0) - at(modules / 2.0);
  const Profile profile(grey, from, to, step, spread, kSamplesPerModule);
  const std::vector<Edge>& edges = profile.edges();
  const double reach = kReach * kSamplesPerModule;
  // Where the grid puts a module's left side along the line, in samples.
  const auto predicted = [&](double x) {
    const QPointF p = at(x) - from;
    return (p.x() * unit.x() + p.y() * unit.y()) / step;
  };
  // The grid corrected to the edges found where they must be: the left edge, the end of the
  // stop bar and the centre row address pattern's first bar.
  std::vector<std::pair<double, double>> anchors;  // module, correction in samples
  const int leftEdge = profile.nearest(predicted(0), true, reach);
  const int rightEdge = profile.nearest(predicted(modules), false, reach);
  anchors.emplace_back(0, leftEdge >= 0 ? edges[size_t(leftEdge)].at - predicted(0) : 0);
  anchors.emplace_back(modules,
                       rightEdge >= 0 ? edges[size_t(rightEdge)].at - predicted(modules) : 0);
  const auto sampleOf = [&](double x) {
    size_t i = 1;
    while (i + 1 < anchors.size() && x > anchors[i].first) ++i;
    const auto& [x0, c0] = anchors[i - 1];
    const auto& [x1, c1] = anchors[i];
    return predicted(x) + c0 + (c1 - c0) * (x - x0) / (x1 - x0);
  };
  const std::span<const RowPart> parts = RowParts(columns);
  for (const RowPart& part : parts) {
    if (part.kind != RowPart::CentreAddress) continue;
    const int centre = profile.nearest(sampleOf(part.start), true, reach);
    if (centre >= 0)
      anchors.insert(anchors.begin() + 1,
                     {double(part.start), edges[size_t(centre)].at - predicted(part.start)});
  }
  // Where each edge lies in modules: sampleOf inverted, between whole modules linearly.
  std::vector<double> sampleAt(size_t(modules) + 1);
  for (int x = 0; x <= modules; ++x) sampleAt[size_t(x)] = sampleOf(x);
  const auto moduleAt = [&](int i) {
    const double at = edges[size_t(i)].at;
    const auto next = std::upper_bound(sampleAt.begin(), sampleAt.end(), at);
    const size_t x = size_t(std::clamp<std::ptrdiff_t>(next - sampleAt.begin(), 1, modules)) - 1;
    const double width = sampleAt[x + 1] - sampleAt[x];
    return double(x) + (width > 0 ? (at - sampleAt[x]) / width : 0);
  };
  for (const RowPart& part : parts) {
    const int first = part.kind == RowPart::LeftAddress && leftEdge >= 0
                          ? leftEdge
                          : profile.nearest(sampleOf(part.start), true, reach);
    // The next part's first bar, or the stop bar after the right address pattern.
    const int last = profile.nearest(sampleOf(part.start + part.modules()), true, reach);
    if (first < 0 || last < 0) continue;
    if (part.kind == RowPart::Codeword) {
      if (last - first != 8) continue;
      const std::optional<CodewordSums> sums = Sums<7>(edges, first, 17, moduleAt);
      if (sums) reading.codewords[size_t(part.column)] = CodewordOfSums(*sums);
      continue;
    }
    if (last - first != 6) continue;
    const std::optional<AddressSums> sums = Sums<5>(edges, first, 10, moduleAt);
    if (!sums) continue;
    switch (part.kind) {
      case RowPart::LeftAddress:
        reading.leftAddress = SideAddressOfSums(*sums);
        break;
      case RowPart::CentreAddress:
        reading.centreAddress = CentreAddressOfSums(*sums);
        break;
      case RowPart::RightAddress:
        reading.rightAddress = SideAddressOfSums(*sums);
        break;
      case RowPart::Codeword:
        break;
    }
  }
  return reading;
}

}  // namespace service::decode::micropdf417
