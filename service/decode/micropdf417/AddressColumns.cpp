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

// Directions of the lines, evenly spread over a half turn: every row lies within 11 degrees
// of one, where a pattern ten modules wide still stays within a row two modules high on some
// lines. More directions found no more generated tilted symbols, at their share of the time
// of a picture without any.
constexpr int kDirections = 8;
// Lines this many pixels apart: a row two modules high at two pixels a module still crosses
// one, and three rows of a column are the sign sought.
constexpr int kLineSpacing = 4;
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
  // A run of one sample between two longer ones is noise, grain or a speck: it joins them.
  size_t kept = 1;
  for (size_t i = 1; i < runs.size(); ++i) {
    if (runs[i] == 1 && i + 1 < runs.size() - 1 && runs[kept - 1] >= 2 && runs[i + 1] >= 2 &&
        kept > 1) {
      runs[kept - 1] += 1 + runs[i + 1];
      ++i;
      continue;
    }
    runs[kept] = runs[i];
    starts[kept] = starts[i];
    ++kept;
  }
  starts[kept] = starts[runs.size()];
  runs.resize(kept);
  starts.resize(kept + 1);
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
// position in the cycle, or -1; each sum of two runs within 0.42 of a whole number of modules.
int AddressIn(const int* r, int total) {
  int index = 0;
  const float toModules = 10.f / float(total);
  for (int i = 0; i < 5; ++i) {
    const float modules = float(r[i] + r[i + 1]) * toModules;
    const int rounded = int(modules + 0.5f);
    if (rounded < 2 || rounded > 8 || std::abs(modules - float(rounded)) > 0.42f) return -1;
    if (i < 4) index = index * 7 + rounded - 2;
  }
  return AddressTable()[size_t(index)];
}

struct Bucket {
  std::vector<Detection> detections;
};

// The buckets of one direction: left and right patterns, read forward and backward along the
// lines, dark on light and light on dark.
struct Buckets {
  std::array<Bucket, 8> all;
  Bucket& of(bool lightOnDark, bool backward, bool rightSide) {
    return all[size_t(lightOnDark) * 4 + size_t(backward) * 2 + size_t(rightSide)];
  }
};

constexpr int kBeyond = 1 << 20;  // a run of paper beyond the picture

// Detections of the patterns on one line: its runs light first and last, run i beginning at
// sample `starts[i]`. Six runs from any run are a pattern read forward (its first a bar) in
// the polarity whose bars have that run's colour, and read backward in the other: one look at
// them serves both.
void Detect(const std::vector<int>& runs, const std::vector<int>& starts, int line,
            const Line& geometry, Buckets& buckets) {
  const int n = int(runs.size());
  if (n < 8) return;
  // The length of run i as quiet zone in a polarity: the paper beyond the picture is quiet
  // zone of both, and so is a run of the quiet colour at the edge, or next to a run of no
  // length there.
  const auto quiet = [&](int i, bool lightOnDark) {
    if (i < 0 || i >= n) return kBeyond;
    const bool lightRun = i % 2 == 0;
    if (lightRun == lightOnDark) return 0;  // a bar of this polarity
    if (!lightOnDark) return i == 0 || i == n - 1 ? kBeyond : runs[size_t(i)];
    return (i == 1 && runs[0] == 0) || (i == n - 2 && runs[size_t(n - 1)] == 0) ? kBeyond
                                                                                : runs[size_t(i)];
  };
  const auto add = [&](bool lightOnDark, bool backward, bool rightSide, int position, int total,
                       int edgeRun) {
    const double at = starts[size_t(edgeRun)] - 0.5;
    buckets.of(lightOnDark, backward, rightSide)
        .detections.push_back(
            {line, at, total / 10.0, position, geometry.origin + geometry.step * at});
  };
  std::array<int, 6> reversed{};
  int total = runs[0] + runs[1] + runs[2] + runs[3] + runs[4] + runs[5];
  for (int j = 0; j + 6 <= n; ++j) {
    if (j > 0) total += runs[size_t(j + 5)] - runs[size_t(j - 1)];
    // Most windows are no pattern: elements of 0.4 to 4.6 modules (a module a tenth of the
    // total), the first bar at least 1.5, and quiet zone before or a stop bar after.
    if (total < 10) continue;
    const int* r = runs.data() + j;
    bool plausible = true;
    for (int i = 0; i < 6 && plausible; ++i)
      plausible = 25 * r[i] >= total && 100 * r[i] <= 46 * total;
    if (!plausible) continue;
    const bool forwardPolarity = j % 2 == 0;  // light on dark where run j is light
    // Forward: bars of run j's colour, quiet zone before it, the stop bar after.
    if (20 * r[0] >= 3 * total) {
      const bool wob = forwardPolarity;
      const bool quietBefore = 100 * quiet(j - 1, wob) >= 8 * total;
      const bool stopAfter = j + 6 < n && quiet(j + 6, wob) == 0 && 100 * r[6] >= 3 * total &&
                             100 * r[6] <= 22 * total && 100 * quiet(j + 7, wob) >= 8 * total;
      if (quietBefore || stopAfter) {
        if (const int position = AddressIn(r, total); position >= 0) {
          if (quietBefore) add(wob, false, false, position, total, j);
          if (stopAfter) add(wob, false, true, position, total, j + 7);
        }
      }
    }
    // Backward: bars of run j + 5's colour, the quiet zone after the window, the stop bar
    // before it.
    if (20 * r[5] >= 3 * total) {
      const bool wob = !forwardPolarity;
      const bool quietBefore = 100 * quiet(j + 6, wob) >= 8 * total;
      const bool stopAfter =
          j >= 1 && quiet(j - 1, wob) == 0 && 100 * runs[size_t(j - 1)] >= 3 * total &&
          100 * runs[size_t(j - 1)] <= 22 * total && 100 * quiet(j - 2, wob) >= 8 * total;
      if (quietBefore || stopAfter) {
        for (int i = 0; i < 6; ++i) reversed[size_t(i)] = r[5 - i];
        if (const int position = AddressIn(reversed.data(), total); position >= 0) {
          if (quietBefore) add(wob, true, false, position, total, j + 6);
          if (stopAfter) add(wob, true, true, position, total, j - 1);
        }
      }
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

// Whether the rows of a chain lie as a symbol's rows do: one after another down the column,
// evenly, each at least two modules high (texture gives runs of patterns a line or two apart).
bool EvenRows(const std::vector<const Detection*>& members, const Chain& chain, double module) {
  std::vector<QPointF> centres;
  int expected = members[chain.first]->position;
  for (size_t i = chain.first; i <= chain.last;) {
    size_t end = i;
    QPointF sum;
    while (end <= chain.last && members[end]->position == members[i]->position)
      sum += members[end++]->edge;
    if (members[i]->position == expected) {
      centres.push_back(sum / double(end - i));
      expected = (expected + chain.sign + kAddressCycle) % kAddressCycle;
    }
    i = end;
  }
  if (centres.size() < 3) return false;
  // Each centre is the mean of a few lines only: the spacing overall, and none far off it.
  const QPointF span = centres.back() - centres.front();
  const double pitch = std::hypot(span.x(), span.y()) / double(centres.size() - 1);
  for (size_t i = 1; i < centres.size(); ++i) {
    const QPointF d = centres[i] - centres[i - 1];
    const double step = std::hypot(d.x(), d.y());
    if (step < 0.3 * pitch || step > 2.5 * pitch) return false;
  }
  return pitch >= 1.5 * module;
}

void Chains(const Bucket& bucket, bool rightSide, QPointF across, bool lightOnDark,
            double stepLength, int length, std::vector<AddressColumn>& columns) {
  const std::vector<Detection>& detections = bucket.detections;
  // Groups of detections, each member linked to the one before it: no allocation a group.
  struct Group {
    int last = 0;
    int count = 0;
    int cell = -1;
  };
  std::vector<int> before(detections.size(), -1);
  std::vector<Group> groups;
  // The groups by where along the lines their last detection lies, a few samples a cell, at
  // most a few a cell; entries of groups that moved on or ended are dropped as they come up.
  constexpr int kCell = 8;
  struct Cell {
    std::array<int, 4> groups{};
    int size = 0;
  };
  std::vector<Cell> cells(size_t(length / kCell + 6));
  const auto cellOf = [&](double at) {
    return std::clamp(int(at) / kCell + 3, 2, int(cells.size()) - 3);
  };
  for (int i = 0; i < int(detections.size()); ++i) {
    const Detection& d = detections[size_t(i)];
    const int cell = cellOf(d.at);
    int joined = -1;
    for (int c = cell - 2; c <= cell + 2 && joined < 0; ++c) {
      Cell& entries = cells[size_t(c)];
      for (int k = 0; k < entries.size && joined < 0;) {
        const Group& g = groups[size_t(entries.groups[size_t(k)])];
        const Detection& last = detections[size_t(g.last)];
        const double gap = d.line - last.line;
        if (g.cell != c || gap > std::max(3.0, kMostGap * last.module)) {
          entries.groups[size_t(k)] = entries.groups[size_t(--entries.size)];
          continue;
        }
        const double ratio = d.module / last.module;
        if (gap >= 1 && ratio >= 0.7 && ratio <= 1.4 &&
            std::abs(d.at - last.at) <= std::max(1.5, 0.4 * last.module) + 0.3 * gap)
          joined = entries.groups[size_t(k)];
        ++k;
      }
    }
    if (joined < 0) {
      joined = int(groups.size());
      groups.push_back({i, 0, -1});
    } else {
      before[size_t(i)] = groups[size_t(joined)].last;
    }
    Group& g = groups[size_t(joined)];
    g.last = i;
    ++g.count;
    if (g.cell != cell) {
      g.cell = cell;
      Cell& entries = cells[size_t(cell)];
      // A full cell gives up its first entry, the group that moved there longest ago.
      if (entries.size == int(entries.groups.size())) {
        std::copy(entries.groups.begin() + 1, entries.groups.end(), entries.groups.begin());
        --entries.size;
      }
      entries.groups[size_t(entries.size++)] = joined;
    }
  }
  std::vector<const Detection*> members;
  for (const Group& g : groups) {
    if (g.count < 3) continue;
    members.clear();
    for (int i = g.last; i >= 0; i = before[size_t(i)]) members.push_back(&detections[size_t(i)]);
    std::reverse(members.begin(), members.end());
    const Chain chain = LongestRun(members);
    if (chain.rows < 3 || !EvenRows(members, chain, members[chain.first]->module * stepLength))
      continue;
    AddressColumn column;
    column.rightSide = rightSide;
    column.lightOnDark = lightOnDark;
    column.across = across;
    column.rows = chain.rows;
    std::vector<double> modules;
    for (const Detection* d : members) {
      column.edges.push_back(d->edge);
      modules.push_back(d->module);
    }
    std::nth_element(modules.begin(), modules.begin() + long(modules.size() / 2), modules.end());
    column.module = modules[modules.size() / 2] * stepLength;
    const QPointF down = (members[chain.last]->edge - members[chain.first]->edge) * chain.sign;
    const double length = std::hypot(down.x(), down.y());
    if (length <= 0) continue;
    column.down = down / length;
    columns.push_back(std::move(column));
  }
}

}  // namespace

std::vector<AddressColumn> LocateAddressColumns(const BinaryPicture& picture, int atMost) {
  std::vector<AddressColumn> columns;
  const int w = picture.width(), h = picture.height();
  if (w < 4 || h < 4) return columns;
  // Lines steep in the picture run along the rows of its transpose, where their samples lie
  // close together in memory.
  std::vector<std::uint8_t> transposed(size_t(w) * size_t(h));
  constexpr int kTile = 32;  // in tiles, which stay in the cache both ways
  for (int y0 = 0; y0 < h; y0 += kTile)
    for (int x0 = 0; x0 < w; x0 += kTile)
      for (int y = y0; y < std::min(h, y0 + kTile); ++y) {
        const std::uint8_t* row = picture.row(y);
        for (int x = x0; x < std::min(w, x0 + kTile); ++x)
          transposed[size_t(x) * size_t(h) + size_t(y)] = row[x];
      }
  std::vector<int> runs, starts;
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
    Buckets buckets;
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
      Detect(runs, starts, offset + spread, line, buckets);
      detections = 0;
      for (const Bucket& b : buckets.all) detections += b.detections.size();
    }
    for (Bucket& b : buckets.all)
      for (Detection& d : b.detections) d.edge = toPicture(d.edge);
    for (const bool lightOnDark : {false, true})
      for (const bool backward : {false, true})
        for (const bool rightSide : {false, true})
          Chains(buckets.of(lightOnDark, backward, rightSide), rightSide, backward ? -unit : unit,
                 lightOnDark, stepLength, length, columns);
  }
  std::stable_sort(columns.begin(), columns.end(),
                   [](const AddressColumn& a, const AddressColumn& b) { return a.rows > b.rows; });
  if (int(columns.size()) > atMost) columns.resize(size_t(atMost));
  return columns;
}

}  // namespace service::decode::micropdf417
