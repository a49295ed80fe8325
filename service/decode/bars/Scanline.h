#pragma once

#include <QImage>
#include <QPointF>

#include <vector>

namespace service::decode::bars {

// A straight line through the picture, in the picture's pixels.
struct Line {
  QPointF from;
  QPointF to;
};

// The grey levels along `line`, `step` pixels apart, each the mean of `width` parallel samples
// one pixel apart across it (noise and print grain averaged out), bilinear between pixel
// centres. A sample outside the picture is -1.
std::vector<float> Profile(const QImage& grey, const Line& line, double step = 0.5, int width = 3);

// The profile as a picture of a few identical rows for a reader: stretched to the full range
// of grey, what lies beyond the picture's edge as light paper (the quiet zone a crop cut off).
// Null where the profile shows no contrast.
QImage StripOf(const std::vector<float>& profile);

// Where `profile` changes between dark and light at `threshold`: the crossings between samples,
// to a fraction of a sample, each with the gradient's sign (positive: light to dark).
struct Edge {
  float at;     // in samples
  bool toDark;  // light to dark
};
std::vector<Edge> Edges(const std::vector<float>& profile, float threshold);

// The module of a symbol whose bars and spaces are `widths` wide: the mean of the narrowest
// two fifths (every format has more narrow elements than wide ones); 0 for no widths.
double NarrowWidth(std::vector<double> widths);

// The direction across the bars of the region `corners` encloses (a unit vector): the mean
// orientation of the strong gradients there, whose sign alternates from bar to bar (the
// structure tensor's main axis); `fallback` where the region shows no edges.
QPointF AcrossBars(const QImage& grey, const std::vector<QPointF>& corners, QPointF fallback);

}  // namespace service::decode::bars
