#pragma once

#include "picture/BinaryPicture.h"

#include <QPointF>

#include <vector>

namespace service::decode::micropdf417 {

// Row address patterns at the left or right edge of a symbol, found on parallel lines across
// the picture whose patterns name consecutive rows: the cheap sign that a symbol is there.
struct AddressColumn {
  bool rightSide = false;      // the right patterns, with the stop bar after them
  bool lightOnDark = false;    // light bars on dark
  QPointF across;              // unit vector: the way the symbol reads, left to right
  QPointF down;                // unit vector: the way its rows count up, roughly
  std::vector<QPointF> edges;  // the symbol's outer edge on each line that crossed a pattern
  double module = 0;           // pixels a module along the lines
  int rows = 0;                // consecutive rows named
};

// The columns on lines in several directions (so that a symbol turned by any angle lies
// along one), in both ways along each, of either polarity; those of most rows first, at most
// `atMost`.
std::vector<AddressColumn> LocateAddressColumns(const BinaryPicture& picture, int atMost);

}  // namespace service::decode::micropdf417
