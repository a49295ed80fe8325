#pragma once

#include <QImage>
#include <QPointF>

namespace service::decode::datamatrix {

// The picture's grey levels as a symbol of either polarity has them: its dark modules low.
class SymbolTones {
 public:
  SymbolTones(const QImage& grey, bool lightOnDark) : grey_(grey), lightOnDark_(lightOnDark) {}
  bool lightOnDark() const { return lightOnDark_; }
  // Bilinear between pixel centres; outside the picture, as the symbol's light: a symbol
  // cropped without quiet zone still shows its edges.
  double at(QPointF p) const;

 private:
  const QImage& grey_;
  bool lightOnDark_;
};

}  // namespace service::decode::datamatrix
