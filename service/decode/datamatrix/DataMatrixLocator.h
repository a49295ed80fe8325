#pragma once

#include "picture/BinaryPicture.h"

#include <QImage>
#include <QPointF>

#include <array>
#include <vector>

namespace service::decode::datamatrix {

// Where an L-shaped finder and the two clock tracks opposite it show: a symbol's outline.
struct SymbolCandidate {
  // The corners in the symbol's own order: top left, top right, bottom right, bottom left
  // (the finder's corner), as the outline is seen. A mirrored print swaps the top left and
  // the bottom right.
  std::array<QPointF, 4> corners;
  bool lightOnDark = false;
};

// The candidates of either polarity, the largest first, at most `atMost`. Cheap where the
// picture holds nothing like one: a labelling of its dark and light regions, and a look at
// the outline of the few whose size and fill could be a symbol's. `binary` is `grey` as dark
// and light pixels.
std::vector<SymbolCandidate> LocateSymbols(const QImage& grey, const BinaryPicture& binary,
                                           int atMost);

}  // namespace service::decode::datamatrix
