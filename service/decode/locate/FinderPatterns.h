#pragma once

#include "picture/BinaryPicture.h"

#include <QPointF>

#include <vector>

namespace service::decode::locate {

// The picture's ink: dark pixels, or light ones for a symbol printed light on dark. Outside
// the picture is never ink.
struct Ink {
  const BinaryPicture& picture;
  bool lightOnDark = false;
  bool operator()(int x, int y) const {
    return x >= 0 && y >= 0 && x < picture.width() && y < picture.height() &&
           picture.dark(x, y) != lightOnDark;
  }
  bool operator()(QPointF p) const;
};

// A QR finder pattern: a 3 x 3 square in a ring of 7 x 7, light between.
struct FinderPattern {
  QPointF centre;     // to a fraction of a pixel, the mean of every line that crossed it
  double moduleSize;  // pixels per module on the rows and columns through it
  int lines;          // rows whose 1:1:3:1:1 runs confirmed it
};

// Every finder pattern of the picture: 1:1:3:1:1 runs on the rows, each confirmed on its
// column and its diagonal; the most lines first. At most `atMost`.
std::vector<FinderPattern> FindFinderPatterns(const Ink& ink, int atMost);

// The finder pattern's size along `direction`: from its centre to the outer edge of its
// ring, both ways, over 7 modules; 0 where the runs do not show a ring.
double ModuleSizeAlong(const Ink& ink, QPointF centre, QPointF direction, double moduleSize);

// An alignment pattern (a dark module in a light ring in a dark ring, 5 x 5) of about
// `moduleSize` near `predicted`, within `reach` pixels: its centre, or `predicted` itself
// where none shows.
QPointF FindAlignmentPattern(const Ink& ink, QPointF predicted, double moduleSize, double reach,
                             bool* found);

}  // namespace service::decode::locate
