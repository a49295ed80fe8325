/*
 * Measures a candidate outline's sides. LookAlong reads the thresholded picture just inside a side
 * for how solid and how alternating it is. FittedEdge reads grey levels across the side at many
 * places, finds where the quiet zone turns dark, and fits those points to a line, refitting to the
 * points within 0.7 px of it.
 */
#include "Edges.h"

#include <algorithm>
#include <vector>

namespace service::decode::datamatrix {

// Lines at up to five depths inward are each sampled at least 8 times, skipping 6% at either end;
// the result keeps the best share and the most changes over those lines.
SideLook LookAlong(const SymbolDark& dark, QPointF a, QPointF b, QPointF inward, double deepest) {
  SideLook look;
  const int steps = std::max(8, int(Distance(a, b)));
  for (const double offset : {0.5, 1.0, 1.5, 2.5, 4.0}) {
    // The 0.5 px line is looked at even when `deepest` is smaller.
    if (offset > deepest && offset > 0.5) break;
    int darkCount = 0, changes = 0;
    bool last = false;
    for (int i = 0; i < steps; ++i) {
      const double t = 0.06 + 0.88 * (i + 0.5) / steps;
      const bool d = dark(a + t * (b - a) + offset * inward);
      darkCount += d;
      changes += i > 0 && d != last;
      last = d;
    }
    look.solid = std::max(look.solid, double(darkCount) / steps);
    look.changes = std::max(look.changes, changes);
  }
  return look;
}

namespace {

// The edge found across the side at `probes` places along it, where it shows.
std::vector<QPointF> EdgePoints(const SymbolTones& tones, QPointF a, QPointF b, QPointF inward,
                                double outwardAtEnd, int probes) {
  constexpr double kReach = 3, kStep = 0.25;
  constexpr double kLeastContrast = 20;
  std::vector<QPointF> points;
  std::vector<double> v;
  for (int k = 0; k < probes; ++k) {
    const double t = 0.1 + 0.8 * (k + 0.5) / probes;
    const QPointF base = a + t * (b - a);
    const double outward = kReach + t * outwardAtEnd;
    // With t at 0.5 and outwardAtEnd at 0, 12 samples lie outside the side and its point is index
    // 12, so 25 samples span -3 to +3 px.
    const int outside = int(outward / kStep), samples = outside + int(kReach / kStep) + 1;
    v.resize(size_t(samples));
    for (int i = 0; i < samples; ++i)
      v[size_t(i)] = tones.at(base + (i - outside) * kStep * inward);
    const double light = *std::max_element(v.begin(), v.begin() + outside - 1);
    const double dark = *std::min_element(v.begin() + outside, v.end());
    if (light - dark < kLeastContrast) continue;
    const double mid = (light + dark) / 2;
    int i = 1;
    while (i < samples && v[size_t(i)] > mid) ++i;
    if (i == samples || v[size_t(i - 1)] <= mid) continue;
    // Linear interpolation: with 150 then 50 around a mid of 100, the edge lies half a step past
    // sample i-1.
    const double s =
        kStep * (i - 1 - outside + (v[size_t(i - 1)] - mid) / (v[size_t(i - 1)] - v[size_t(i)]));
    points.push_back(base + s * inward);
  }
  return points;
}

std::vector<QPointF> Near(const std::vector<QPointF>& points, const Line& line) {
  const QPointF normal(-line.along.y(), line.along.x());
  std::vector<QPointF> kept;
  for (const QPointF& p : points)
    if (std::abs(QPointF::dotProduct(p - line.at, normal)) <= 0.7) kept.push_back(p);
  return kept;
}

// The line through two edges found that most others lie on: on a track, the dark modules'
// edges; behind its light ones, the edges of whatever data lies there.
std::optional<Line> LineThroughMost(const std::vector<QPointF>& points) {
  std::optional<Line> line;
  size_t most = 0;
  // Ends are every n/24-th point and at least n/4 apart, so about 24 by 24 pairs are tried however
  // many points there are.
  const size_t n = points.size(), step = std::max<size_t>(1, n / 24);
  for (size_t i = 0; i < n; i += step) {
    for (size_t j = i + std::max<size_t>(1, n / 4); j < n; j += step) {
      const QPointF d = points[j] - points[i];
      const double length = std::hypot(d.x(), d.y());
      if (length < 1) continue;
      const Line through{points[i], d / length};
      const size_t on = Near(points, through).size();
      if (on > most) most = on, line = through;
    }
  }
  return line;
}

}  // namespace

std::optional<Line> FittedEdge(const SymbolTones& tones, QPointF a, QPointF b, QPointF inward,
                               bool clock, double outwardAtEnd) {
  // A 120 px side gets 80 probes and needs 13 points on a clock track, or 26 on a solid side,
  // whose modules leave no gaps.
  const int probes = std::clamp(int(Distance(a, b) / 1.5), 8, 160);
  const std::vector<QPointF> points = EdgePoints(tones, a, b, inward, outwardAtEnd, probes);
  const size_t needed = size_t(std::max(4, probes / (clock ? 6 : 3)));
  if (points.size() < needed) return std::nullopt;
  // Behind a clock track's light modules the edge lies deeper, so a plain fit would tilt; the
  // track first takes the line that most points agree with.
  std::optional<Line> line = clock ? LineThroughMost(points) : FitLine(points);
  if (!line) return std::nullopt;
  for (int round = 0; round < 3 && line; ++round) {
    const std::vector<QPointF> kept = Near(points, *line);
    if (kept.size() < needed) return std::nullopt;
    line = FitLine(kept);
  }
  return line;
}

}  // namespace service::decode::datamatrix
