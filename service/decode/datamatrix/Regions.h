#pragma once

#include "picture/BinaryPicture.h"

#include <QPointF>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace service::decode::datamatrix {

// A connected region of one colour, dark pixels and light ones each joined at corners too.
struct Shape {
  bool dark = false;
  int left = 0, top = 0, right = 0, bottom = 0;
  std::int64_t pixels = 0;
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
};

// The picture's dark and light regions, labelled by runs of rows joined to the runs they
// touch in the row above.
class Regions {
 public:
  explicit Regions(const BinaryPicture& binary);

  const std::vector<Shape>& shapes() const { return shapes_; }

  // Whether a run in rows `top` to `bottom` reaching into columns `left` to `right` belongs to
  // a region `chosen` says.
  template <typename Chosen>
  bool AnyRunIn(int top, int bottom, int left, int right, const Chosen& chosen) const {
    top = std::max(top, 0);
    bottom = std::min(bottom, int(rowStart_.size()) - 2);
    for (int y = top; y <= bottom; ++y) {
      const auto first = runs_.begin() + std::ptrdiff_t(rowStart_[size_t(y)]);
      const auto last = runs_.begin() + std::ptrdiff_t(rowStart_[size_t(y) + 1]);
      // Runs of a row lie in order; the first that ends after `left`.
      auto it =
          std::upper_bound(first, last, left, [](int x, const Run& run) { return x < run.end; });
      for (; it != last && it->start <= right; ++it)
        if (chosen(shapeOfRun_[size_t(it - runs_.begin())])) return true;
    }
    return false;
  }

  // The corners of each row's outermost pixels of the regions `chosen` says, in rows `top`
  // to `bottom`: all the convex hull needs.
  template <typename Chosen>
  std::vector<QPointF> Outline(const Chosen& chosen, int top, int bottom) const {
    std::vector<QPointF> points;
    top = std::max(top, 0);
    bottom = std::min(bottom, int(rowStart_.size()) - 2);
    for (int y = top; y <= bottom; ++y) {
      int left = std::numeric_limits<int>::max(), right = -1;
      for (size_t r = rowStart_[size_t(y)]; r < rowStart_[size_t(y) + 1]; ++r) {
        if (!chosen(shapeOfRun_[r])) continue;
        left = std::min(left, runs_[r].start);
        right = std::max(right, runs_[r].end);
      }
      if (right < 0) continue;
      points.insert(points.end(), {QPointF(left, y), QPointF(left, y + 1), QPointF(right, y),
                                   QPointF(right, y + 1)});
    }
    return points;
  }

 private:
  struct Run {
    int y, start, end;  // [start, end) on row y
    bool dark;
  };
  std::vector<Run> runs_;
  std::vector<int> shapeOfRun_;
  std::vector<size_t> rowStart_;  // each row's first run, and the end of the last row's
  std::vector<Shape> shapes_;
};

}  // namespace service::decode::datamatrix
