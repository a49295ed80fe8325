#include "AddressColumns.h"

#include "MicroPdf417Layout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace service::decode::micropdf417 {
namespace {

// Directions of the lines, evenly spread over a half turn: a pattern ten modules wide stays
// within a row two modules high up to some 11 degrees off the row, and every row angle lies
// within half the spacing of one of them.
constexpr int kDirections = 12;
// The light beyond an outer edge, in modules: the symbology asks for one.
constexpr double kQuietZone = 0.8;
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

// Runs of one colour along a line, light first; `starts[i]` the sample where run i starts.
void RunsAlong(const BinaryPicture& p, const Line& line, std::vector<int>& runs,
               std::vector<int>& starts) {
  runs.assign(1, 0);
  starts.assign(1, line.first);
  bool dark = false;
  for (int i = line.first; i < line.last; ++i) {
    const QPointF q = line.origin + line.step * i;
    const bool d = p.dark(int(std::floor(q.x())), int(std::floor(q.y())));
    if (d != dark) {
      runs.push_back(0);
      starts.push_back(i);
      dark = d;
    }
    ++runs.back();
  }
  if (dark) {
    runs.push_back(0);
    starts.push_back(line.last);
  }
  starts.push_back(line.last);
}

// A side row address pattern in runs[first .. first + 5] (a bar first): its position in the
// cycle, or -1.
int AddressIn(const std::vector<int>& runs, size_t first, double& module) {
  int total = 0;
  for (size_t i = 0; i < 6; ++i) total += runs[first + i];
  module = total / 10.0;
  if (module < 1) return -1;
  AddressSums sums{};
  for (size_t i = 0; i < 5; ++i) {
    const double scaled = (runs[first + i] + runs[first + i + 1]) / module;
    const double rounded = std::round(scaled);
    if (std::abs(scaled - rounded) > 0.42) return -1;
    sums[i] = int(rounded);
  }
  return SideAddressOfSums(sums);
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
  for (size_t first = 1; first + 6 < runs.size(); first += 2) {
    double module = 0;
    const int position = AddressIn(runs, first, module);
    if (position < 0) continue;
    if (light(first - 1) >= kQuietZone * module) {
      const double edge = at(first);
      left.detections.push_back(
          {line, edge, module, position, geometry.origin + geometry.step * edge});
    }
    const int stop = runs[first + 6];
    if (first + 7 < runs.size() && stop >= 0.3 * module && stop <= 2.2 * module &&
        light(first + 7) >= kQuietZone * module) {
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

void Chains(const Bucket& bucket, bool rightSide, QPointF across, double stepLength,
            std::vector<AddressColumn>& columns) {
  struct Group {
    std::vector<const Detection*> members;
  };
  std::vector<Group> groups;
  size_t open = 0;  // groups before this one ended lines ago
  for (const Detection& d : bucket.detections) {
    Group* joined = nullptr;
    for (size_t g = open; g < groups.size(); ++g) {
      const Detection& last = *groups[g].members.back();
      const double gap = d.line - last.line;
      if (gap < 1 || gap > std::max(3.0, kMostGap * last.module)) continue;
      const double ratio = d.module / last.module;
      if (ratio < 0.7 || ratio > 1.4) continue;
      if (std::abs(d.at - last.at) > std::max(1.5, 0.4 * last.module) + 0.3 * gap) continue;
      joined = &groups[g];
      break;
    }
    if (joined) {
      joined->members.push_back(&d);
    } else {
      groups.push_back({{&d}});
    }
    while (open < groups.size() &&
           d.line - groups[open].members.back()->line >
               std::max(3.0, kMostGap * groups[open].members.back()->module) + 1)
      ++open;
  }
  for (const Group& g : groups) {
    if (g.members.size() < 3) continue;
    const Chain chain = LongestRun(g.members);
    if (chain.rows < 3) continue;
    AddressColumn column;
    column.rightSide = rightSide;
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
  std::vector<int> runs, reversedRuns, starts;
  size_t detections = 0;
  for (int k = 0; k < kDirections; ++k) {
    const double angle = std::numbers::pi * k / kDirections;
    const double c = std::cos(angle), s = std::sin(angle);
    // Step a pixel along the major axis; lines a pixel apart along the other.
    const bool alongX = std::abs(c) >= std::abs(s);
    const QPointF step = alongX ? QPointF(1, s / c) : QPointF(c / s, 1);
    const double slope = alongX ? step.y() : step.x();
    const int length = alongX ? w : h, breadth = alongX ? h : w;
    const int spread = int(std::ceil(std::abs(slope) * length));
    const double stepLength = std::hypot(step.x(), step.y());
    const QPointF unit = step / stepLength;
    std::array<Bucket, 4> buckets;  // left, right; forward, backward
    for (int offset = -spread; offset < breadth + spread; ++offset) {
      Line line;
      line.origin = alongX ? QPointF(0.5, offset + 0.5) : QPointF(offset + 0.5, 0.5);
      line.step = step;
      // The samples inside the picture.
      double lo = 0, hi = length;
      if (slope != 0) {
        const double a = (0 - offset) / slope, b = (breadth - offset) / slope;
        lo = std::max(lo, std::min(a, b));
        hi = std::min(hi, std::max(a, b));
      } else if (offset < 0 || offset >= breadth) {
        continue;
      }
      line.first = std::max(0, int(std::ceil(lo)));
      line.last = std::min(length, int(std::floor(hi)));
      if (line.last - line.first < 12) continue;
      RunsAlong(picture, line, runs, starts);
      const int lineIndex = offset + spread;
      // Where a run begins, half a sample before its first: in the other direction, where
      // the run after it in this one begins.
      const auto forwardAt = [&](size_t i) { return starts[i] - 0.5; };
      Detect(runs, forwardAt, lineIndex, line, buckets[0], buckets[1]);
      reversedRuns.assign(runs.rbegin(), runs.rend());
      const size_t n = runs.size();
      const auto backwardAt = [&](size_t i) { return starts[n - i] - 0.5; };
      Detect(reversedRuns, backwardAt, lineIndex, line, buckets[2], buckets[3]);
      detections = 0;
      for (const Bucket& b : buckets) detections += b.detections.size();
      if (detections > kMostDetections) break;
    }
    Chains(buckets[0], false, unit, stepLength, columns);
    Chains(buckets[1], true, unit, stepLength, columns);
    Chains(buckets[2], false, -unit, stepLength, columns);
    Chains(buckets[3], true, -unit, stepLength, columns);
  }
  std::stable_sort(columns.begin(), columns.end(),
                   [](const AddressColumn& a, const AddressColumn& b) { return a.rows > b.rows; });
  if (int(columns.size()) > atMost) columns.resize(size_t(atMost));
  return columns;
}

}  // namespace service::decode::micropdf417
