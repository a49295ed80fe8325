#pragma once

#include <QImage>
#include <QPointF>

#include <cstdint>
#include <vector>

namespace service::decode {

// The grey level that parts the picture's levels into the two classes most apart (Otsu's
// threshold): at or below it dark.
int OtsuThreshold(const QImage& grey);

// The picture as dark and light pixels: a threshold halfway between the neighbourhood's
// mean and Otsu's for the whole picture, so that a finder's solid centre stays dark where it
// fills the neighbourhood. Outside the picture counts as light, so a symbol cropped without
// quiet zone still shows its edges.
class BinaryPicture {
 public:
  explicit BinaryPicture(const QImage& grey);
  int width() const { return width_; }
  int height() const { return height_; }
  bool dark(int x, int y) const {
    return x >= 0 && y >= 0 && x < width_ && y < height_ &&
           dark_[size_t(y) * size_t(width_) + size_t(x)];
  }
  bool dark(QPointF p) const;
  const std::uint8_t* row(int y) const { return dark_.data() + size_t(y) * size_t(width_); }

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint8_t> dark_;
};

}  // namespace service::decode
