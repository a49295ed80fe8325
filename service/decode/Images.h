#pragma once

#include <QImage>

namespace service::decode {

// One 8-bit grey plane; transparent parts count as white paper.
QImage ToGrey(const QImage& picture);

// White on black turned black on white.
QImage Inverted(const QImage& grey);

// A white margin for codes cropped tight, which a reader needs as quiet zone.
QImage Padded(const QImage& grey, int margin);

// The picture at `factor` times its size: smoothed when smaller, pixels repeated when
// larger, so that module edges stay sharp.
QImage Scaled(const QImage& grey, double factor);

// Half the size, each pixel the mean of a 2 x 2 block: for very large pictures, where smooth
// scaling costs a second or more.
QImage Halved(const QImage& grey);

}  // namespace service::decode
