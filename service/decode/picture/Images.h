#pragma once

#include <QImage>
#include <QPointF>

#include <optional>

namespace service::decode {

// One 8-bit grey plane; transparent parts count as white paper.
QImage ToGrey(const QImage& picture);

// Light on dark turned dark on light.
QImage Inverted(const QImage& grey);

// A white margin for codes cropped tight, which a reader needs as quiet zone.
QImage Padded(const QImage& grey, int margin);

// The picture at `factor` times its size: smoothed when smaller, pixels repeated when
// larger, so that module edges stay sharp.
QImage Scaled(const QImage& grey, double factor);

// Half the size, each pixel the mean of a 2 x 2 block: for very large pictures, where smooth
// scaling costs a second or more.
QImage Halved(const QImage& grey);

// The grey level at `p`, bilinear between the centres of the four pixels around it; nothing
// where `p` lies outside them or is no number, as a transform near its horizon gives.
inline std::optional<double> Bilinear(const QImage& grey, QPointF p) {
  const double x = p.x() - 0.5, y = p.y() - 0.5;
  if (!(x >= 0 && y >= 0 && x < grey.width() - 1 && y < grey.height() - 1)) return std::nullopt;
  const int x0 = int(x), y0 = int(y);
  const double fx = x - x0, fy = y - y0;
  const uchar* row0 = grey.constScanLine(y0) + x0;
  const uchar* row1 = grey.constScanLine(y0 + 1) + x0;
  const double top = row0[0] + fx * (row0[1] - row0[0]);
  const double bottom = row1[0] + fx * (row1[1] - row1[0]);
  return top + fy * (bottom - top);
}

}  // namespace service::decode
