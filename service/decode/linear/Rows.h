#pragma once

#include "Decode.h"

#include <QImage>
#include <QString>

#include <vector>

namespace service::decode::linear {

// One row of the picture as bars and spaces, their edges to a fraction of a pixel.
class Row {
 public:
  Row() = default;
  Row(int y, int width, std::vector<float> edges, bool firstDark);

  int y() const { return y_; }
  // Elements alternate dark and light; the first and last reach the picture's edges.
  int count() const { return int(edges_.size()) - 1; }
  bool dark(int element) const { return (element % 2 == 0) == firstDark_; }
  float start(int element) const { return edges_[element]; }
  float end(int element) const { return edges_[element + 1]; }
  float size(int element) const { return edges_[element + 1] - edges_[element]; }
  // From `first` up to, not including, `last`.
  float span(int first, int last) const { return edges_[last] - edges_[first]; }
  // Light beyond the picture's edge counts as quiet zone of any width.
  bool touchesBorder(int element) const { return element == 0 || element == count() - 1; }
  // Whether light at least `width` wide, or the picture's edge, lies before (after) `element`.
  bool quietBefore(int element, float width) const {
    return element == 0 || touchesBorder(element - 1) || size(element - 1) >= width;
  }
  bool quietAfter(int element, float width) const {
    return element == count() - 1 || touchesBorder(element + 1) || size(element + 1) >= width;
  }
  // The same row read from right to left, as a symbol turned by 180° shows itself.
  Row reversed() const;
  bool isReversed() const { return reversed_; }
  // A position along the row, in the picture's pixels.
  float pictureX(float x) const { return reversed_ ? float(width_) - x : x; }

 private:
  int y_ = 0;
  int width_ = 0;
  std::vector<float> edges_;  // from 0 to the width
  bool firstDark_ = false;
  bool reversed_ = false;
};

// The picture as one 8-bit grey plane, as the readers take it.
QImage GreyPlane(const QImage& picture);

// The row `y` split at a threshold halfway between the darkest and lightest pixels nearby
// (the five around an edge, else a window wider than any element), so that uneven light and
// blurred edges keep each element's width. Averaged with the rows above and below against
// noise.
Row ScanRow(const QImage& grey, int y);

// The rows a reader looks at: every row of a small picture, evenly spread in a large one,
// close enough that a symbol a few modules tall is crossed by more than one.
std::vector<int> RowsToScan(int height);

// Whether `measured` is `modules` wide at `module` pixels a module, within a tolerance that
// blur, ink spread and print gain leave.
bool Near(float measured, float modules, float module, float tolerance = 0.5f);

// A symbol's reading in one row, in the picture's pixels.
struct RowRead {
  QString text;
  QString symbologyIdentifier;
  QString hri;
  float left = 0;  // along the row
  float right = 0;
  int top = 0;  // the rows it was read from
  int bottom = 0;
  bool reversed = false;
};

// Puts a reading from `from` to `to` along the row (positions in the row's own direction) in
// the picture: its left and right, the row it was read on, its direction.
void PlaceOnRow(RowRead& read, const Row& row, float from, float to);

// One code per symbol: readings of the same text that overlap along the row and lie in rows
// close together count as one symbol, kept where at least `minReads` readings agree.
std::vector<Code> Confirmed(const std::vector<RowRead>& reads, const char* format, int minReads);

}  // namespace service::decode::linear
