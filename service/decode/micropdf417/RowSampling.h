#pragma once

#include "MicroPdf417Grid.h"

#include <QImage>
#include <QPointF>
#include <QTransform>

#include <optional>
#include <vector>

namespace service::decode::micropdf417 {

// A boundary between a bar and a space along a line, `at` in samples from its start.
struct Edge {
  double at = 0;
  bool rising = false;  // light to dark
};

// The grey values along a line of an 8-bit grey picture, `step` pixels apart, each the mean of
// three points across the line (at -across, 0, +across), bilinear between pixels; beyond the
// picture counts as white paper. Its edges at a threshold halfway between the darkest and
// lightest values nearby (within `module` samples near an edge, a few modules elsewhere), so
// that a narrow element blurred short of full contrast keeps its width.
class Profile {
 public:
  Profile(const QImage& grey, QPointF from, QPointF to, double step, QPointF across, double module);
  const std::vector<Edge>& edges() const { return edges_; }
  int size() const { return int(values_.size()); }
  // The edge of that kind nearest to `at` (in samples), within `reach`; -1 where none.
  int nearest(double at, bool rising, double reach) const;

 private:
  std::vector<float> values_;
  std::vector<Edge> edges_;
};

// A row address pattern read from a boundary of the symbol.
struct AddressRead {
  int position = -1;  // in its cycle
  QPointF edge;       // the symbol's outer edge where the line crosses it
  QPointF inner;      // the pattern's inner end: the next codeword's first bar (left), its own
                      // first bar (right)
  double module = 0;  // pixels
};

// The left (or right) row address pattern whose outer edge lies near `edge`, the symbol to the
// right of it along `across` (to its left for the right side, where the stop bar ends at
// `edge`); `module` the pixels a module, `spread` the offset between the three lines averaged.
std::optional<AddressRead> ReadSideAddress(const QImage& grey, QPointF edge, QPointF across,
                                           double module, bool rightSide, QPointF spread);

// One line across the rows of a symbol whose module grid `toPicture` maps into the picture:
// x in modules from the left edge, y in rows from the top; the line at y = `row`.
RowReading ReadRow(const QImage& grey, const QTransform& toPicture, double row, int columns);

}  // namespace service::decode::micropdf417
