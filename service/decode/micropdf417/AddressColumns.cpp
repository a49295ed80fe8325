#include "AddressColumns.h"

#include "MicroPdf417Layout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>

namespace service::decode::micropdf417 {
namespace {

// Directions of the lines, evenly spread over a half turn: a pattern ten modules wide stays
// within a row two modules high up to some 11 degrees off the row, and every row angle lies
// within half the spacing of one of them.
constexpr int kDirections = 12;
// The light beyond an outer edge, in modules: the symbology asks for one.
constexpr double kQuietZone = 0.8;
// Lines this many pixels apart: a row two modules high still crosses one at the smallest
// modules read.
constexpr int kLineSpacing = 2;
// Detections of one column are on lines at most this many modules apart.
constexpr double kMostGap = 3;
// Past this many detections the picture is texture, not a few symbols.
constexpr size_t kMostDetections = 20000;

struct Detection {
  int line = 0;
  double at = 0;      // along the line, in samples from its start
  double module = 0;  // samples a module
  int position = 0;   // of the pattern in its cycle
  QPointF edge;
};

// One line across the picture: its samples at `origin + i * step`.
struct Line {
  QPointF origin;
  QPointF step;
  int first = 0;  // the samples inside the picture
  int last = 0;
};

// Runs of one colour along a line, light first; `starts[i]` the sample where run i starts,
// the last entry where the line ends. Sample i is `pixels[base + offsets[i]]`. Without a
// branch per sample, which the light and dark of a textured picture would mispredict.
void RunsAlong(const std::uint8_t* pixels, std::ptrdiff_t base,
               const std::vector<std::ptrdiff_t>& offsets, const Line& line, std::vector<int>& runs,
               std::vector<int>& starts) {
  starts.resize(size_t(line.last - line.first) + 3);
  starts[0] = line.first;
  size_t count = 1;
  std::uint8_t dark = 0;
  for (int i = line.first; i < line.last; ++i) {
    const std::uint8_t d = pixels[base + offsets[size_t(i)]];
    starts[count] = i;
    count += d != dark;
    dark = d;
  }
  if (dark) starts[count++] = line.last;
  starts[count++] = line.last;
  starts.resize(count);
  runs.resize(count - 1);
  for (size_t i = 0; i + 1 < count; ++i) runs[i] = starts[i + 1] - starts[i];
}

// The side row address patterns by their first four sums of adjacent elements (2 to 8
// modules each, the fifth follows from them): the position in the cycle, or -1.
const std::array<std::int8_t, 7 * 7 * 7 * 7>& AddressTable() {
  static const auto table = [] {
    std::array<std::int8_t, 7 * 7 * 7 * 7> t{};
    t.fill(-1);
    for (int a = 2; a <= 8; ++a)
      for (int b = 2; b <= 8; ++b)
        for (int c = 2; c <= 8; ++c)
          for (int d = 2; d <= 8; ++d)
            t[size_t((((a - 2) * 7 + b - 2) * 7 + c - 2) * 7 + d - 2)] =
                std::int8_t(SideAddressOfSums({a, b, c, d, 10 - a - c}));
    return t;
  }();
  return table;
}

// A side row address pattern in the six runs from `r` (a bar first) of `total` samples: its
// position in the cycle, or -1. In whole numbers: a sum of two runs is `rounded` modules where
// it lies within 0.42 of a module of it.
int AddressIn(const int* r, int total) {
  int index = 0;
  for (int i = 0; i < 5; ++i) {
    const int sum = 10 * (r[i] + r[i + 1]);
    const int rounded = (2 * sum + total) / (2 * total);
    if (rounded < 2 || rounded > 8 || 100 * std::abs(sum - rounded * total) > 42 * total) return -1;
    if (i < 4) index = index * 7 + rounded - 2;
  }
  return AddressTable()[size_t(index)];
}

struct Bucket {
  std::vector<Detection> detections;
};

// Detections of the patterns on one line read one way: `runs` in that order, light first and
// last (the paper beyond the picture counts as quiet zone), `at(i)` where run i begins along
// the line, in samples.
template <typename At>
void Detect(const std::vector<int>& runs, At at, int line, const Line& geometry, Bucket& left,
            Bucket& right) {
  const auto light = [&](size_t i) { return i == 0 || i + 1 == runs.size() ? 1 << 20 : runs[i]; };
  if (runs.size() < 8) return;
  // The six runs from `first`, summed as the window moves on by a bar and a space.
  int total = runs[1] + runs[2] + runs[3] + runs[4] + runs[5] + runs[6];
  for (size_t first = 1; first + 6 < runs.size(); first += 2) {
    if (first > 1) total += runs[first + 4] + runs[first + 5] - runs[first - 2] - runs[first - 1];
    // Most runs are no pattern: elements of 0.4 to 4.6 modules (of a tenth of the total),
    // the first bar at least 1.5, and light before or a stop bar after.
    const int* r = runs.data() + first;
    if (total < 10 || 20 * r[0] < 3 * total) continue;
    bool plausible = true;
    for (int i = 0; i < 6 && plausible; ++i)
      plausible = 25 * r[i] >= total && 100 * r[i] <= 46 * total;
    if (!plausible) continue;
    const bool quietBefore = 100 * light(first - 1) >= 8 * total;
    const bool stopAfter = first + 7 < runs.size() && 100 * r[6] >= 3 * total &&
                           100 * r[6] <= 22 * total && 100 * light(first + 7) >= 8 * total;
    if (!quietBefore && !stopAfter) continue;
    const int position = AddressIn(r, total);
    if (position < 0) continue;
    const double module = total / 10.0;
    if (quietBefore) {
      const double edge = at(first);
      left.detections.push_back(
          {line, edge, module, position, geometry.origin + geometry.step * edge});
    }
    if (stopAfter) {
      const double edge = at(first + 7);
      right.detections.push_back(
          {line, edge, module, position, geometry.origin + geometry.step * edge});
    }
  }
}

// The most consecutive rows a chain of detections (in line order) names, counting up or
// down, and the first and last detection of that run.
struct Chain {
  int rows = 0;
  size_t first = 0, last = 0;
  int sign = 1;  // +1 where the rows count up from line to line
};

Chain LongestRun(const std::vector<const Detection*>& members) {
  Chain best;
  for (const int sign : {1, -1}) {
    Chain current;
    int expected = -1, previous = -1;
    for (size_t i = 0; i < members.size(); ++i) {
      const int p = members[i]->position;
      if (p == previous) {
        current.last = i;
        continue;
      }
      if (current.rows > 0 && p == expected) {
        ++current.rows;
        current.last = i;
      } else if (current.rows > 1 && i + 1 < members.size() &&
                 members[i + 1]->position == expected) {
        continue;  // one misread line within a run
      } else {
        current = {1, i, i, sign};
      }
      previous = p;
      expected = (p + sign + kAddressCycle) % kAddressCycle;
      if (current.rows > best.rows) best = current;
    }
  }
  return best;
}

void Chains(const Bucket& bucket, bool rightSide, QPointF across, bool whiteOnBlack,
            double stepLength, int length, std::vector<AddressColumn>& columns) {
  struct Group {
    std::vector<const Detection*> members;
    int cell = 0;
  };
  const auto mostGap = [](const Detection& d) { return std::max(3.0, kMostGap * d.module); };
  std::vector<Group> groups;
  // The groups by where along the lines their last detection lies, a few samples a cell;
  // entries of groups that moved on or ended are dropped as they come up.
  constexpr int kCell = 8;
  std::vector<std::vector<size_t>> cells(size_t(length / kCell + 6));
  const auto cellOf = [&](double at) {
    return std::clamp(int(at) / kCell + 3, 2, int(cells.size()) - 3);
  };
  for (const Detection& d : bucket.detections) {
    const int cell = cellOf(d.at);
    std::optional<size_t> joined;
    for (int c = cell - 2; c <= cell + 2 && !joined; ++c) {
      std::vector<size_t>& ids = cells[size_t(c)];
      for (size_t k = 0; k < ids.size() && !joined;) {
        const Group& g = groups[ids[k]];
        const Detection& last = *g.members.back();
        const double gap = d.line - last.line;
        if (g.cell != c || gap > mostGap(last)) {
          ids[k] = ids.back();
          ids.pop_back();
          continue;
        }
        const double ratio = d.module / last.module;
        if (gap >= 1 && ratio >= 0.7 && ratio <= 1.4 &&
            std::abs(d.at - last.at) <= std::max(1.5, 0.4 * last.module) + 0.3 * gap)
          joined = ids[k];
        ++k;
      }
    }
    if (!joined) {
      joined = groups.size();
      groups.push_back({{}, -1});
    }
    Group& g = groups[*joined];
    g.members.push_back(&d);
    if (g.cell != cell) {
      g.cell = cell;
      cells[size_t(cell)].push_back(*joined);
    }
  }
  for (const Group& g : groups) {
    if (g.members.size() < 3) continue;
    const Chain chain = LongestRun(g.members);
    if (chain.rows < 3) continue;
    AddressColumn column;
    column.rightSide = rightSide;
    column.whiteOnBlack = whiteOnBlack;
    column.across = across;
    column.rows = chain.rows;
    std::vector<double> modules;
    for (const Detection* d : g.members) {
      column.edges.push_back(d->edge);
      modules.push_back(d->module);
    }
    std::nth_element(modules.begin(), modules.begin() + long(modules.size() / 2), modules.end());
    column.module = modules[modules.size() / 2] * stepLength;
    const QPointF down = (g.members[chain.last]->edge - g.members[chain.first]->edge) * chain.sign;
    const double length = std::hypot(down.x(), down.y());
    if (length <= 0) continue;
    column.down = down / length;
    columns.push_back(std::move(column));
  }
}

}  // namespace

std::vector<AddressColumn> FindAddressColumns(const BinaryPicture& picture, int atMost) {
  std::vector<AddressColumn> columns;
  const int w = picture.width(), h = picture.height();
  if (w < 4 || h < 4) return columns;
  // Lines steep in the picture run along the rows of its transpose, where their samples lie
  // close together in memory.
  std::vector<std::uint8_t> transposed(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = picture.row(y);
    for (int x = 0; x < w; ++x) transposed[size_t(x) * size_t(h) + size_t(y)] = row[x];
  }
  std::vector<int> runs, reversedRuns, starts, inverseRuns, inverseStarts;
  for (int k = 0; k < kDirections; ++k) {
    const double angle = std::numbers::pi * k / kDirections;
    const double c = std::cos(angle), s = std::sin(angle);
    const bool steep = std::abs(s) > std::abs(c);
    // In the frame scanned (the transpose for steep lines), a step of a pixel along x.
    const double slope = steep ? c / s : s / c;
    const std::uint8_t* const pixels = steep ? transposed.data() : picture.row(0);
    const int length = steep ? h : w, breadth = steep ? w : h;
    const auto toPicture = [steep](QPointF p) { return steep ? QPointF(p.y(), p.x()) : p; };
    const QPointF step(1, slope);
    const double stepLength = std::hypot(1.0, slope);
    const QPointF unit = toPicture(step / stepLength);
    const int spread = int(std::ceil(std::abs(slope) * length));
    // Sample i of the line at `offset` lies `shift[i]` pixels off it.
    std::vector<int> shift(static_cast<size_t>(length));
    std::vector<std::ptrdiff_t> offsets(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) {
      shift[size_t(i)] = int(std::floor(0.5 + slope * i));
      offsets[size_t(i)] = std::ptrdiff_t(shift[size_t(i)]) * length + i;
    }
    // Left and right patterns, read forward and backward, dark on light and white on black.
    std::array<Bucket, 8> buckets;
    size_t detections = 0;
    for (int offset = -spread; offset < breadth + spread && detections <= kMostDetections;
         offset += kLineSpacing) {
      Line line;
      line.origin = QPointF(0.5, offset + 0.5);
      line.step = step;
      // The samples inside the picture, as shift rises (or falls) along the line.
      const auto firstWhere = [&](auto&& holds) {
        return int(std::partition_point(shift.begin(), shift.end(),
                                        [&](int sh) { return !holds(offset + sh); }) -
                   shift.begin());
      };
      if (slope >= 0) {
        line.first = firstWhere([](int minor) { return minor >= 0; });
        line.last = firstWhere([&](int minor) { return minor >= breadth; });
      } else {
        line.first = firstWhere([&](int minor) { return minor < breadth; });
        line.last = firstWhere([](int minor) { return minor < 0; });
      }
      if (line.last - line.first < 12) continue;
      RunsAlong(pixels, std::ptrdiff_t(offset) * length, offsets, line, runs, starts);
      // White on black: the same runs with light ones for bars, the paper beyond the
      // picture a light run of no length at either end.
      inverseRuns.assign(1, 0);
      inverseRuns.insert(inverseRuns.end(), runs.begin(), runs.end());
      inverseRuns.push_back(0);
      inverseStarts.assign(1, line.first);
      inverseStarts.insert(inverseStarts.end(), starts.begin(), starts.end());
      inverseStarts.push_back(line.last);
      const int lineIndex = offset + spread;
      for (const bool inverse : {false, true}) {
        const std::vector<int>& r = inverse ? inverseRuns : runs;
        const std::vector<int>& at = inverse ? inverseStarts : starts;
        Bucket* b = buckets.data() + (inverse ? 4 : 0);
        // Where a run begins, half a sample before its first: in the other direction, where
        // the run after it in this one begins.
        Detect(
            r, [&](size_t i) { return at[i] - 0.5; }, lineIndex, line, b[0], b[1]);
        reversedRuns.assign(r.rbegin(), r.rend());
        const size_t n = r.size();
        Detect(
            reversedRuns, [&](size_t i) { return at[n - i] - 0.5; }, lineIndex, line, b[2], b[3]);
      }
      detections = 0;
      for (const Bucket& b : buckets) detections += b.detections.size();
    }
    for (Bucket& b : buckets)
      for (Detection& d : b.detections) d.edge = toPicture(d.edge);
    for (int i = 0; i < 8; ++i)
      Chains(buckets[size_t(i)], i % 2 == 1, i % 4 < 2 ? unit : -unit, i >= 4, stepLength, length,
             columns);
  }
  std::stable_sort(columns.begin(), columns.end(),
                   [](const AddressColumn& a, const AddressColumn& b) { return a.rows > b.rows; });
  if (int(columns.size()) > atMost) columns.resize(size_t(atMost));
  return columns;
}

}  // namespace service::decode::micropdf417
