#pragma once

#include "locate/FinderPatterns.h"

#include <ZXing/BitMatrix.h>

#include <QImage>
#include <QPointF>
#include <QTransform>

#include <optional>
#include <vector>

namespace service::decode::locate {

// Modules across a QR code of `version` (1..40), and back; 0 for a dimension no version has.
constexpr int QrDimension(int version) {
  return 17 + 4 * version;
}
constexpr int QrVersion(int dimension) {
  return (dimension - 17) % 4 == 0 && dimension >= 21 && dimension <= 177 ? (dimension - 17) / 4
                                                                          : 0;
}

// The rows (and columns) of a version's alignment pattern centres.
std::vector<int> AlignmentPositions(int version);

// Whether the module at (x, y) of a symbol of `dimension` belongs to a pattern that carries
// no data, and whether it is dark there: finders with their separators, timing row and
// column, the alignment patterns at `alignment` and the dark module beside the lower left
// finder.
bool FixedModule(int x, int y, int dimension, const std::vector<int>& alignment, bool& dark);

// A QR code's modules as sampled from the picture.
struct QrGrid {
  int dimension = 0;
  QTransform toPicture;      // module coordinates (a module's side is 1) to the picture's pixels
  ZXing::BitMatrix modules;  // set for ink
  double timing = 0;         // the share of the timing row's and column's modules as they must be
  bool format = false;       // the format information reads: see FormatReads
  double fixed = 0;          // the share of finder, separator and timing modules as they must be
};

// The modules of a grid mapped by `toPicture`, each against the level of its neighbourhood;
// nothing where the grid lies mostly outside the picture.
std::optional<QrGrid> SampleGrid(const QImage& grey, bool lightOnDark, const QTransform& toPicture,
                                 int dimension);

// The grid of `dimension` modules whose finder centres lie at `tl`, `tr` and `bl`: a
// homography from them and the alignment patterns found where the version puts them.
std::optional<QrGrid> FitGrid(const QImage& grey, const Ink& ink, QPointF tl, QPointF tr,
                              QPointF bl, double moduleSize, int dimension);

// The larger share of the timing row's and the timing column's modules as they must be, on
// the parallelogram through three finder centres: a quick look before a grid is fitted.
double QuickTiming(const QImage& grey, bool lightOnDark, QPointF tl, QPointF tr, QPointF bl,
                   int dimension);

// The same for the finders and their separators: a ground of checkers or stripes shows
// runs like a finder's, but no finder in its light frame.
double QuickFinders(const QImage& grey, bool lightOnDark, QPointF tl, QPointF tr, QPointF bl,
                    int dimension);

// The dimension the timing row between two finder centres counts, `across` pointing from
// the row of centres to the timing row, 3 modules long; 0 where the count makes no version.
int DimensionFromTiming(const QImage& grey, bool lightOnDark, QPointF from, QPointF to,
                        QPointF across);

}  // namespace service::decode::locate
