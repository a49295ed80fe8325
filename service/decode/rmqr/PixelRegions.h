#pragma once

#include "picture/BinaryPicture.h"

#include <QPoint>
#include <QPointF>

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

namespace service::decode::rmqr {

// The pixels of the region of one colour around a pixel, dark ones joined at corners too,
// as long as it stays within `most` pixels and `reach` pixels of the start; nothing where it
// grows beyond, or where a light region runs out of the picture.
std::optional<std::vector<QPoint>> Region(const BinaryPicture& p, QPoint start, bool dark,
                                          size_t most, int reach);

// The four corners of a region shaped like a square (`modulesPerSide` modules a side),
// however turned, clockwise on screen: first the pixel farthest from the centre, the one
// farthest from that, and the two farthest either side of their line; then each side's
// line fitted to the region's outer edge between them and the corners where they meet, which
// a pixel or two of blur at a corner does not move.
std::optional<std::array<QPointF, 4>> Corners(const std::vector<QPoint>& region,
                                              int modulesPerSide);

// The centroid of the one-module light region at a point, if it is enclosed and that small.
std::optional<QPointF> LightModuleCentre(const BinaryPicture& p, QPointF at, double module);

}  // namespace service::decode::rmqr
