#pragma once

#include <ZXing/BitMatrix.h>

#include <QImage>
#include <QPointF>
#include <QTransform>

#include <vector>

namespace service::decode::rmqr {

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

// A symbol found in the picture, sampled module for module.
struct SampledSymbol {
  ZXing::BitMatrix modules;  // set for dark, finder at the top left
  QTransform toPicture;      // module coordinates (a module's side is 1) to the picture's pixels
};

// Symbols whose finder pattern, format information beside it and sub-finder show, at most
// `atMost` finder candidates tried, the clearest first. A candidate is only a guess: the
// format and Reed-Solomon checks of its modules decide.
std::vector<SampledSymbol> SampleSymbols(const BinaryPicture& picture, int atMost);

}  // namespace service::decode::rmqr
