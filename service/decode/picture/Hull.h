#pragma once

#include <QPointF>

#include <array>
#include <optional>
#include <vector>

namespace service::decode {

// The cross product of a - o and b - o: positive where o, a, b turn clockwise on screen.
double Cross(QPointF o, QPointF a, QPointF b);

// Andrew's monotone chain; the hull's winding is the one TL, TR, BR, BL has on screen.
std::vector<QPointF> ConvexHull(std::vector<QPointF> points);

// The four hull points that span the largest area: the corners of a square or rectangle seen
// at any angle. A long hull is thinned to 120 points first.
std::optional<std::array<QPointF, 4>> LargestQuadrilateral(std::vector<QPointF> hull);

}  // namespace service::decode
