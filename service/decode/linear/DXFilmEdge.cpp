#include "DXFilmEdge.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace service::decode::linear {
namespace {

// The two lengths of a symbol in modules: without and with the frame number. The clock
// track is a 5-module bar, single modules of space and bar in turn, and a 3-module bar.
struct Layout {
  int modules;
  bool withFrame;
};
constexpr Layout kLayouts[] = {{23, false}, {31, true}};

// Data track bits: the start 101010, DX number part 1 (7 bits) and a 0, part 2 (4 bits),
// with a frame number the frame (6 bits), the half-frame flag and a 0; then the parity of the
// bits between start and stop and the stop 0101.
constexpr int kStartBits = 6, kStopBits = 4;

struct ClockTrack {
  float start;  // along the row
  float module;
  Layout layout;
};

std::optional<ClockTrack> ClockFrom(const Row& row, int first) {
  for (const Layout& layout : kLayouts) {
    const int elements = layout.modules - 6;  // the two wide bars hold 8 modules in 2 elements
    const int last = first + elements - 1;
    if (last >= row.count()) continue;
    const float module = row.span(first, last + 1) / float(layout.modules);
    if (module < 1.5f) continue;
    if (!Near(row.size(first), 5, module, 0.8f) || !Near(row.size(last), 3, module, 0.8f)) continue;
    bool regular = true;
    for (int e = first + 1; e < last && regular; ++e) regular = Near(row.size(e), 1, module, 0.5f);
    if (!regular) continue;
    if (!row.quietBefore(first, module) || !row.quietAfter(last, module)) continue;
    return ClockTrack{row.start(first), module, layout};
  }
  return std::nullopt;
}

// Whether the picture row `data` is dark at `x` along `row`'s direction.
bool DarkAt(const Row& data, const Row& row, float x) {
  const float pictureX = row.pictureX(x);
  int lo = 0, hi = data.count() - 1;
  while (lo < hi) {
    const int mid = (lo + hi + 1) / 2;
    if (data.start(mid) <= pictureX)
      lo = mid;
    else
      hi = mid - 1;
  }
  return data.dark(lo);
}

int Number(const std::vector<int>& bits, int from, int count) {
  int value = 0;
  for (int i = from; i < from + count; ++i) value = value * 2 + bits[std::size_t(i)];
  return value;
}

// The text of the data track's bits, or nothing where they are not one.
std::optional<QString> TextOf(const std::vector<int>& bits, const Layout& layout) {
  const int n = layout.modules;
  for (int i = 0; i < kStartBits; ++i)
    if (bits[std::size_t(i)] != (i % 2 == 0 ? 1 : 0)) return std::nullopt;
  for (int i = 0; i < kStopBits; ++i)
    if (bits[std::size_t(n - kStopBits + i)] != (i % 2 == 0 ? 0 : 1)) return std::nullopt;
  const int parityBit = n - kStopBits - 1;
  int ones = 0;
  for (int i = kStartBits; i < parityBit; ++i) ones += bits[std::size_t(i)];
  if (ones % 2 != bits[std::size_t(parityBit)]) return std::nullopt;
  if (bits[13] != 0 || (layout.withFrame && bits[25] != 0)) return std::nullopt;
  const int product = Number(bits, 6, 7), generation = Number(bits, 14, 4);
  if (product == 0) return std::nullopt;
  QString text = QStringLiteral("%1-%2").arg(product).arg(generation);
  if (layout.withFrame) {
    text += QStringLiteral("/%1").arg(Number(bits, 18, 6));
    if (bits[24]) text += QLatin1Char('A');
  }
  return text;
}

std::optional<QString> DataTrack(const QImage& grey, int y, const Row& row,
                                 const ClockTrack& clock) {
  const Row data = ScanRow(grey, y);
  std::vector<int> bits;
  for (int i = 0; i < clock.layout.modules; ++i)
    bits.push_back(DarkAt(data, row, clock.start + (float(i) + 0.5f) * clock.module) ? 1 : 0);
  return TextOf(bits, clock.layout);
}

// The data track lies beside the clock track, a track's height of about two modules away,
// on the side away from the sprocket holes: above or below as the film lies.
std::optional<RowRead> ReadFrom(const QImage& grey, const Row& row, int first) {
  const std::optional<ClockTrack> clock = ClockFrom(row, first);
  if (!clock) return std::nullopt;
  const int nearest = std::max(1, int(std::lround(clock->module)));
  const int furthest = std::max(nearest, int(std::lround(4 * clock->module)));
  const int step = std::max(1, (furthest - nearest) / 16);
  for (int side : {+1, -1}) {
    std::optional<QString> agreed;
    int agreeing = 0, from = row.y(), to = row.y();
    for (int d = nearest; d <= furthest; d += step) {
      const int y = row.y() + side * d;
      if (y < 0 || y >= grey.height()) break;
      const std::optional<QString> text = DataTrack(grey, y, row, *clock);
      if (!text) continue;
      if (agreed && *agreed != *text) return std::nullopt;  // a track that reads two ways
      agreed = text;
      ++agreeing;
      from = std::min(from, y);
      to = std::max(to, y);
    }
    if (agreeing < 2) continue;
    RowRead read;
    read.text = *agreed;
    PlaceOnRow(read, row, clock->start,
               clock->start + float(clock->layout.modules) * clock->module);
    read.top = from;  // the clock's and the data track's rows
    read.bottom = to;
    return read;
  }
  return std::nullopt;
}

}  // namespace

void ReadDXFilmEdgeInRow(const QImage& grey, const Row& row, std::vector<RowRead>& reads) {
  for (int element = 0; element + 16 < row.count(); ++element) {
    if (!row.dark(element)) continue;
    if (std::optional<RowRead> read = ReadFrom(grey, row, element))
      reads.push_back(std::move(*read));
  }
}

}  // namespace service::decode::linear
