#include "Images.h"

#include <ZXing/ImageView.h>

#include <algorithm>

namespace service::decode {

QImage ToGrey(const QImage& picture) {
  if (!picture.hasAlphaChannel()) return picture.convertToFormat(QImage::Format_Grayscale8);
  const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
  QImage grey(argb.size(), QImage::Format_Grayscale8);
  for (int y = 0; y < argb.height(); ++y) {
    const auto* in = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    uchar* out = grey.scanLine(y);
    for (int x = 0; x < argb.width(); ++x) {
      const int a = qAlpha(in[x]);
      const int lum = ZXing::RGBToLum(qRed(in[x]), qGreen(in[x]), qBlue(in[x]));
      out[x] = uchar((lum * a + 255 * (255 - a) + 127) / 255);
    }
  }
  return grey;
}

QImage Inverted(const QImage& grey) {
  QImage out = grey.copy();
  for (int y = 0; y < out.height(); ++y) {
    uchar* line = out.scanLine(y);
    for (int x = 0; x < out.width(); ++x) line[x] = uchar(255 - line[x]);
  }
  return out;
}

QImage Padded(const QImage& grey, int margin) {
  QImage out(grey.width() + 2 * margin, grey.height() + 2 * margin, QImage::Format_Grayscale8);
  out.fill(255);
  for (int y = 0; y < grey.height(); ++y)
    std::copy_n(grey.constScanLine(y), grey.width(), out.scanLine(y + margin) + margin);
  return out;
}

QImage Scaled(const QImage& grey, double factor) {
  const QSize size(std::max(1, int(grey.width() * factor)),
                   std::max(1, int(grey.height() * factor)));
  return grey.scaled(size, Qt::IgnoreAspectRatio,
                     factor < 1 ? Qt::SmoothTransformation : Qt::FastTransformation);
}

QImage Halved(const QImage& grey) {
  QImage half(std::max(1, grey.width() / 2), std::max(1, grey.height() / 2),
              QImage::Format_Grayscale8);
  if (grey.width() < 2 || grey.height() < 2) return Scaled(grey, 0.5);
  for (int y = 0; y < half.height(); ++y) {
    const uchar* top = grey.constScanLine(2 * y);
    const uchar* bottom = grey.constScanLine(2 * y + 1);
    uchar* out = half.scanLine(y);
    for (int x = 0; x < half.width(); ++x)
      out[x] = uchar((top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1] + 2) / 4);
  }
  return half;
}

}  // namespace service::decode
