#include "BarRegions.h"

#include "Scanline.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace service::decode::bars {
namespace {

constexpr int kPatch = 12;  // pixels a side

// One patch's gradients: their orientation (doubled, so that opposite gradients agree), how
// well they agree, and whether they cancel as the edges of bars and spaces do.
struct Patch {
  double angle = 0;  // of the gradient across the bars, in [0, pi)
  double coherence = 0;
  bool bars = false;
};

Patch Measure(const QImage& grey, int left, int top) {
  double xx = 0, yy = 0, xy = 0, sx = 0, sy = 0, magnitude = 0;
  for (int y = std::max(1, top); y < std::min(grey.height() - 1, top + kPatch); ++y) {
    const uchar* above = grey.constScanLine(y - 1);
    const uchar* row = grey.constScanLine(y);
    const uchar* below = grey.constScanLine(y + 1);
    for (int x = std::max(1, left); x < std::min(grey.width() - 1, left + kPatch); ++x) {
      const double gx = row[x + 1] - row[x - 1], gy = below[x] - above[x];
      xx += gx * gx;
      yy += gy * gy;
      xy += gx * gy;
      sx += gx;
      sy += gy;
      magnitude += std::hypot(gx, gy);
    }
  }
  Patch p;
  const double energy = xx + yy;
  // Edges of at least this contrast on a fair share of the patch's pixels.
  constexpr double kMinEnergy = double(kPatch * kPatch) * 20 * 20 / 2;
  if (energy < kMinEnergy) return p;
  p.coherence = std::sqrt((xx - yy) * (xx - yy) + 4 * xy * xy) / energy;
  p.angle = 0.5 * std::atan2(2 * xy, xx - yy);
  if (p.angle < 0) p.angle += std::numbers::pi;
  // Bars have edges both ways: the gradients' sum is small beside their total.
  const double cancel = std::hypot(sx, sy) / std::max(1.0, magnitude);
  p.bars = p.coherence > 0.7 && cancel < 0.35;
  return p;
}

double AngleApart(double a, double b) {
  const double d = std::abs(a - b);
  return std::min(d, std::numbers::pi - d);
}

// The region a group of patches covers, its corners along and across the bars.
Candidate RegionOf(const QImage& grey, const std::vector<QPointF>& centres, double angle,
                   double coherence) {
  const QPointF across(std::cos(angle), std::sin(angle)), along(-across.y(), across.x());
  QPointF middle;
  for (const QPointF& c : centres) middle += c / double(centres.size());
  double a0 = 0, a1 = 0, b0 = 0, b1 = 0;
  for (const QPointF& c : centres) {
    const double a = QPointF::dotProduct(c - middle, across),
                 b = QPointF::dotProduct(c - middle, along);
    a0 = std::min(a0, a);
    a1 = std::max(a1, a);
    b0 = std::min(b0, b);
    b1 = std::max(b1, b);
  }
  const double half = kPatch / 2.0;
  a0 -= half;
  a1 += half;
  b0 -= half;
  b1 += half;
  Candidate region;
  region.kind = CandidateKind::BarRegion;
  region.corners = {middle + across * a0 + along * b0, middle + across * a1 + along * b0,
                    middle + across * a1 + along * b1, middle + across * a0 + along * b1};
  region.evidence = coherence;
  // The narrowest elements on the line across the middle: the region's module.
  const std::vector<float> profile =
      Profile(grey, {middle + across * a0, middle + across * a1}, 0.5, 3);
  std::vector<float> sorted;
  for (float v : profile)
    if (v >= 0) sorted.push_back(v);
  if (sorted.size() > 8) {
    std::sort(sorted.begin(), sorted.end());
    const float threshold = (sorted[sorted.size() / 10] + sorted[sorted.size() * 9 / 10]) / 2;
    const std::vector<Edge> edges = Edges(profile, threshold);
    std::vector<double> widths;
    for (std::size_t i = 1; i < edges.size(); ++i) widths.push_back(edges[i].at - edges[i - 1].at);
    if (!widths.empty()) {
      region.moduleSize = std::max(0.5, 0.5 * NarrowWidth(widths));
      region.modules = int((a1 - a0) / region.moduleSize);
    }
  }
  return region;
}

}  // namespace

std::vector<Candidate> BarRegions(const QImage& grey) {
  const int columns = grey.width() / kPatch, rows = grey.height() / kPatch;
  if (columns < 2 || rows < 2) return {};
  std::vector<Patch> patches(std::size_t(columns) * std::size_t(rows));
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c)
      patches[std::size_t(r * columns + c)] = Measure(grey, c * kPatch, r * kPatch);
  // Neighbours whose bars lie within this angle of each other belong together.
  constexpr double kSameAngle = 12 * std::numbers::pi / 180;
  constexpr std::size_t kMinPatches = 4;
  std::vector<int> group(patches.size(), -1);
  std::vector<Candidate> regions;
  for (std::size_t seed = 0; seed < patches.size(); ++seed) {
    if (!patches[seed].bars || group[seed] >= 0) continue;
    std::vector<std::size_t> members{seed}, todo{seed};
    group[seed] = int(seed);
    while (!todo.empty()) {
      const std::size_t i = todo.back();
      todo.pop_back();
      const int r = int(i) / columns, c = int(i) % columns;
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) {
          const int nr = r + dr, nc = c + dc;
          if (nr < 0 || nc < 0 || nr >= rows || nc >= columns) continue;
          const auto n = std::size_t(nr * columns + nc);
          if (group[n] >= 0 || !patches[n].bars ||
              AngleApart(patches[n].angle, patches[seed].angle) > kSameAngle)
            continue;
          group[n] = int(seed);
          members.push_back(n);
          todo.push_back(n);
        }
    }
    if (members.size() < kMinPatches) continue;
    // The mean of doubled angles, so that 179° and 1° average to 0°.
    double cx = 0, cy = 0, coherence = 0;
    std::vector<QPointF> centres;
    for (std::size_t m : members) {
      cx += std::cos(2 * patches[m].angle);
      cy += std::sin(2 * patches[m].angle);
      coherence += patches[m].coherence / double(members.size());
      centres.emplace_back((double(m % std::size_t(columns)) + 0.5) * kPatch,
                           (double(m / std::size_t(columns)) + 0.5) * kPatch);
    }
    regions.push_back(RegionOf(grey, centres, 0.5 * std::atan2(cy, cx), coherence));
  }
  std::sort(regions.begin(), regions.end(),
            [](const Candidate& a, const Candidate& b) { return a.evidence > b.evidence; });
  return regions;
}

void AddBarRegions(const QImage& grey, CandidateMap& map) {
  map.pictureSize = grey.size();
  for (Candidate& c : BarRegions(grey)) map.candidates.push_back(std::move(c));
}

}  // namespace service::decode::bars
