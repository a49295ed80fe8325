#pragma once

#include <QPointF>

#include <array>
#include <optional>
#include <vector>

namespace service::decode::datamatrix {

// The shortest side of a region that may be a symbol, in pixels: the smallest symbol, 8
// modules high, at one and a half pixels a module, less the blur at its edges.
inline constexpr int kMinSide = 10;
// Sides meeting at a sharper angle than this (its sine) give no corner.
inline constexpr double kLeastSine = 0.2;

// A region's outline as a quadrilateral: the four corners of its convex hull that span the
// most; `strict`, only where they span nearly all of it and opposite sides are alike.
std::optional<std::array<QPointF, 4>> QuadrilateralAround(const std::vector<QPointF>& outline,
                                                          bool strict);

double ShortestSide(const std::array<QPointF, 4>& q);

// The unit normal of the side from a to b that points into the quadrilateral.
QPointF InwardOf(const std::array<QPointF, 4>& q, QPointF a, QPointF b);

}  // namespace service::decode::datamatrix
