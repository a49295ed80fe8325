#include "Rows.h"

#include "picture/Images.h"

#include <algorithm>
#include <cmath>

namespace service::decode::linear {
namespace {

// Below this difference between the darkest and lightest pixel nearby there is no edge,
// only paper or noise: the threshold from before carries on.
constexpr int kMinContrast = 20;
// The threshold is set per block of this many pixels, from the blocks around it.
constexpr int kBlock = 8;

// Minimum (or with `greater`, maximum) of `values` over [i - radius, i + radius], clipped.
template <typename Better>
std::vector<int> SlidingExtreme(const std::vector<int>& values, int radius, Better better) {
  const int n = int(values.size());
  std::vector<int> out(values.size());
  std::vector<int> window;  // indices, their values monotonic; front at `head`
  window.reserve(values.size());
  std::size_t head = 0;
  for (int i = 0; i < n + radius; ++i) {
    if (i < n) {
      while (window.size() > head &&
             !better(values[std::size_t(window.back())], values[std::size_t(i)]))
        window.pop_back();
      window.push_back(i);
    }
    const int centre = i - radius;
    if (centre < 0) continue;
    while (window[head] < centre - radius) ++head;
    out[std::size_t(centre)] = values[std::size_t(window[head])];
  }
  return out;
}

}  // namespace

Row::Row(int y, int width, std::vector<float> edges, bool firstDark)
    : y_(y), width_(width), edges_(std::move(edges)), firstDark_(firstDark) {}

Row Row::reversed() const {
  Row row;
  row.y_ = y_;
  row.width_ = width_;
  row.edges_.reserve(edges_.size());
  for (auto it = edges_.rbegin(); it != edges_.rend(); ++it)
    row.edges_.push_back(float(width_) - *it);
  row.firstDark_ = dark(count() - 1);
  row.reversed_ = !reversed_;
  return row;
}

QImage GreyPlane(const QImage& picture) {
  return picture.format() == QImage::Format_Grayscale8 ? picture : ToGrey(picture);
}

Row ScanRow(const QImage& grey, int y) {
  const int width = grey.width();
  const int height = grey.height();
  // Sums of three rows, the row at the picture's edge counted twice.
  std::vector<int> values(std::size_t(width), 0);
  for (int dy : {-1, 0, 1}) {
    const uchar* line = grey.constScanLine(std::clamp(y + dy, 0, height - 1));
    for (int x = 0; x < width; ++x) values[std::size_t(x)] += line[x];
  }

  const int blocks = (width + kBlock - 1) / kBlock;
  std::vector<int> blockDarkest(std::size_t(blocks), 3 * 255),
      blockLightest(std::size_t(blocks), 0);
  for (int x = 0; x < width; ++x) {
    const auto b = std::size_t(x / kBlock);
    blockDarkest[b] = std::min(blockDarkest[b], values[std::size_t(x)]);
    blockLightest[b] = std::max(blockLightest[b], values[std::size_t(x)]);
  }
  // Wider than the widest element of these formats at the module sizes that fill a picture.
  const int radius = std::max(1, std::max(8, width / 16) / kBlock);
  const std::vector<int> darkest = SlidingExtreme(blockDarkest, radius, std::less_equal<int>());
  const std::vector<int> lightest =
      SlidingExtreme(blockLightest, radius, std::greater_equal<int>());
  std::vector<int> threshold(static_cast<std::size_t>(blocks));
  int carried = -1;  // all light until the first edge
  for (std::size_t b = 0; b < threshold.size(); ++b) {
    if (lightest[b] - darkest[b] >= 3 * kMinContrast) carried = (lightest[b] + darkest[b]) / 2;
    threshold[b] = carried;
  }

  // Near an edge the pixels either side set the threshold: a blurred narrow element never
  // reaches the paper's or the ink's full value, which the wide window sees. Extremes of
  // five pixels as those of two overlapping threes.
  const auto n = std::size_t(width);
  std::vector<int> low3(values), high3(values);
  for (std::size_t x = 1; x + 1 < n; ++x) {
    low3[x] = std::min(std::min(values[x - 1], values[x]), values[x + 1]);
    high3[x] = std::max(std::max(values[x - 1], values[x]), values[x + 1]);
  }
  std::vector<int> nearEdge(n);
  for (std::size_t x = 0; x < n; ++x) {
    const std::size_t left = x > 0 ? x - 1 : 0, right = x + 1 < n ? x + 1 : x;
    const int low = std::min(low3[left], low3[right]), high = std::max(high3[left], high3[right]);
    const std::size_t b = x / kBlock;
    const bool edge = high - low >= std::max(3 * kMinContrast, (lightest[b] - darkest[b]) / 3);
    nearEdge[x] = edge ? (high + low) / 2 : threshold[b];
  }

  std::vector<float> edges{0.f};
  const bool firstDark = width > 0 && values[0] < nearEdge[0];
  bool dark = firstDark;
  for (int x = 1; x < width; ++x) {
    const auto i = std::size_t(x);
    const int t = (nearEdge[i - 1] + nearEdge[i]) / 2;
    const bool here = values[i] < nearEdge[i];
    if (here == dark) continue;
    dark = here;
    // Where the values cross the threshold between the two pixel centres.
    const int step = values[i - 1] - values[i];
    const float fraction =
        step != 0 ? std::clamp(float(values[i - 1] - t) / float(step), 0.f, 1.f) : 0.5f;
    edges.push_back(float(x) - 0.5f + fraction);
  }
  edges.push_back(float(width));
  return Row(y, width, std::move(edges), firstDark);
}

std::vector<int> RowsToScan(int height) {
  const int step = std::clamp(height / 128, 1, 6);
  std::vector<int> rows;
  for (int y = step / 2; y < height; y += step) rows.push_back(y);
  return rows;
}

bool Near(float measured, float modules, float module, float tolerance) {
  return std::abs(measured / module - modules) <= tolerance;
}

std::vector<Code> Confirmed(const std::vector<RowRead>& reads, const char* format, int minReads) {
  struct Symbol {
    RowRead extent;
    int reads = 0;
  };
  std::vector<const RowRead*> ordered;
  for (const RowRead& read : reads) ordered.push_back(&read);
  std::sort(ordered.begin(), ordered.end(),
            [](const RowRead* a, const RowRead* b) { return a->top < b->top; });

  std::vector<Symbol> symbols;
  for (const RowRead* read : ordered) {
    const float length = read->right - read->left;
    auto same = std::find_if(symbols.begin(), symbols.end(), [&](const Symbol& s) {
      const RowRead& e = s.extent;
      const float overlap = std::min(e.right, read->right) - std::max(e.left, read->left);
      const float gap = float(read->top - e.bottom);
      return e.text == read->text && e.reversed == read->reversed &&
             overlap >= 0.5f * std::min(length, e.right - e.left) &&
             gap <= std::max(12.f, 0.2f * length);
    });
    if (same == symbols.end()) {
      symbols.push_back({*read, 1});
      continue;
    }
    RowRead& e = same->extent;
    e.left = std::min(e.left, read->left);
    e.right = std::max(e.right, read->right);
    e.top = std::min(e.top, read->top);
    e.bottom = std::max(e.bottom, read->bottom);
    ++same->reads;
  }

  std::vector<Code> codes;
  for (const Symbol& s : symbols) {
    if (s.reads < minReads) continue;
    const RowRead& e = s.extent;
    const int left = int(std::lround(e.left));
    const int right = int(std::lround(e.right));
    Code code;
    code.format = QString::fromLatin1(format);
    code.text = e.text;
    code.bytes = e.text.toLatin1();
    code.symbologyIdentifier = e.symbologyIdentifier;
    code.hri = e.hri;
    // Corners in the symbol's own reading direction.
    if (e.reversed)
      code.position = {Point{right, e.bottom}, Point{left, e.bottom}, Point{left, e.top},
                       Point{right, e.top}};
    else
      code.position = {Point{left, e.top}, Point{right, e.top}, Point{right, e.bottom},
                       Point{left, e.bottom}};
    codes.push_back(std::move(code));
  }
  return codes;
}

void PlaceOnRow(RowRead& read, const Row& row, float from, float to) {
  const float a = row.pictureX(from), b = row.pictureX(to);
  read.left = std::min(a, b);
  read.right = std::max(a, b);
  read.top = read.bottom = row.y();
  read.reversed = row.isReversed();
}

}  // namespace service::decode::linear
