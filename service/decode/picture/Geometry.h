#pragma once

#include <QPointF>

#include <cstddef>
#include <optional>
#include <span>

namespace service::decode {

double Distance(QPointF a, QPointF b);

// A line through `at`, `along` of unit length.
struct Line {
  QPointF at;
  QPointF along;
};

// The least-squares line through the points (their principal axis), through their mean;
// nothing for fewer than `fewest`, below which a fit says little about an edge.
std::optional<Line> FitLine(std::span<const QPointF> points, std::size_t fewest = 3);

// Where two lines cross; nothing where the sine of the angle between them is below
// `leastSine`, so that a corner of nearly parallel sides does not fly off.
std::optional<QPointF> Meet(const Line& p, const Line& q, double leastSine);

}  // namespace service::decode
