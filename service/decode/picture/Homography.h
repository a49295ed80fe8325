#pragma once

#include <QPointF>
#include <QTransform>

#include <optional>
#include <utility>
#include <vector>

namespace service::decode {

// The homography that maps each pair's first point onto its second, fitted by least squares
// (all pairs given as much weight), or nothing where the pairs do not determine one.
std::optional<QTransform> FitHomography(const std::vector<std::pair<QPointF, QPointF>>& pairs);

}  // namespace service::decode
