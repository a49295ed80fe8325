#pragma once

#include <QImage>

#include <algorithm>
#include <cstdint>
#include <span>

// A grey picture of `width` pixels a row from bytes, one a pixel, row by row; a last row cut
// short is dropped. Null where not one whole row is there.
inline QImage GreyFromBytes(std::span<const std::uint8_t> pixels, int width) {
  width = std::max(1, width);
  const int height = int(pixels.size() / size_t(width));
  if (height == 0) return {};
  QImage grey(width, height, QImage::Format_Grayscale8);
  for (int y = 0; y < height; ++y)
    std::copy_n(pixels.data() + size_t(y) * size_t(width), width, grey.scanLine(y));
  return grey;
}
