#pragma once

#include "picture/BinaryPicture.h"

#include <QPointF>

#include <optional>
#include <vector>

namespace service::decode::rmqr {

// A finder pattern's centre and module size, from `hits` rows across it.
struct FinderPattern {
  QPointF centre;
  double module = 0;
  int hits = 0;
};

// The finder patterns whose 1:1:3:1:1 runs show across and down through their centres, the
// most hits first. Past a few thousand the picture is noise or texture: those found by then.
std::vector<FinderPattern> FinderPatterns(const BinaryPicture& p);

// The sub-finder's centre near where the finder puts it: the 1:1:1:1:1 pattern across and
// down nearest to the prediction, within `radius`.
std::optional<QPointF> SubFinderCentre(const BinaryPicture& p, QPointF predicted, double module,
                                       double radius);

}  // namespace service::decode::rmqr
