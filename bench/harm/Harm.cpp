#include "Harm.h"

#include <QPainter>
#include <QPolygonF>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <vector>

std::span<const Harm> CommonHarms() {
  static const Harm kHarms[] = {
      {"straight, 4 px", 4},
      {"straight, 2 px", 2},
      {"turned 90", 4, 90},
      {"turned 180", 4, 180},
      {"turned 270", 4, 270},
      {"tilted 5", 4, 5},
      {"tilted 15", 5, 15},
      {"tilted 30", 6, 30},
      {"at an angle 10%", 5, 0, 0.10},
      {"at an angle 25%", 5, 0, 0.25},
      {"blurred 0.3 module", 5, 0, 0, 0.3},
      {"blurred 0.5 module", 5, 0, 0, 0.5},
      {"noisy sigma 40", 4, 0, 0, 0, 40},
      {"noisy sigma 70", 4, 0, 0, 0, 70},
      {"printed and photographed", 5, 8, 0.1, 0.35, 15, true},
  };
  return kHarms;
}

void Blur(QImage& grey, double sigma) {
  if (sigma <= 0) return;
  const int radius = int(std::ceil(sigma * 3));
  std::vector<double> kernel(size_t(2 * radius + 1));
  double sum = 0;
  for (int i = -radius; i <= radius; ++i)
    sum += kernel[size_t(i + radius)] = std::exp(-i * i / (2 * sigma * sigma));
  for (double& k : kernel) k /= sum;
  const int w = grey.width(), h = grey.height();
  std::vector<double> line(size_t(std::max(w, h)));
  for (int pass = 0; pass < 2; ++pass) {
    const int length = pass ? h : w, lines = pass ? w : h;
    for (int l = 0; l < lines; ++l) {
      const auto at = [&](int i) -> uchar& {
        return pass ? grey.scanLine(i)[l] : grey.scanLine(l)[i];
      };
      for (int i = 0; i < length; ++i) {
        double v = 0;
        for (int k = -radius; k <= radius; ++k)
          v += kernel[size_t(k + radius)] * at(std::clamp(i + k, 0, length - 1));
        line[size_t(i)] = v;
      }
      for (int i = 0; i < length; ++i)
        at(i) = uchar(std::clamp(std::lround(line[size_t(i)]), 0L, 255L));
    }
  }
}

QImage Photographed(const QImage& flat, const Harm& harm, QRandomGenerator& random) {
  const int dark = harm.printed ? 70 : 0, light = harm.printed ? 200 : 255;
  QImage inked = flat.convertToFormat(QImage::Format_Grayscale8);
  for (int y = 0; y < inked.height(); ++y) {
    uchar* line = inked.scanLine(y);
    for (int x = 0; x < inked.width(); ++x) line[x] = uchar(line[x] < 128 ? dark : light);
  }
  // Modules drawn sharp at their size first, so that only the harm blurs them.
  const QImage sharp = inked.scaled(inked.width() * int(std::ceil(harm.module)),
                                    inked.height() * int(std::ceil(harm.module)));
  const double scale = harm.module / std::ceil(harm.module);
  const double w = sharp.width(), h = sharp.height();
  QTransform toPhoto;
  QTransform::quadToQuad(
      QPolygonF{{0, 0}, {w, 0}, {w, h}, {0, h}},
      QPolygonF{{0, 0}, {w, h * harm.shrink / 2}, {w, h * (1 - harm.shrink / 2)}, {0, h}}, toPhoto);
  toPhoto *= QTransform::fromScale(scale, scale) * QTransform().rotate(harm.angle);
  const QRectF box = toPhoto.mapRect(QRectF(0, 0, w, h));
  toPhoto *= QTransform::fromTranslate(16 - box.left(), 16 - box.top());
  QImage photo(box.size().toSize() + QSize(32, 32), QImage::Format_Grayscale8);
  photo.fill(light);
  QPainter painter(&photo);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setTransform(toPhoto);
  painter.drawImage(0, 0, sharp);
  painter.end();
  Blur(photo, harm.blur * harm.module);
  const double noise = harm.noise + (harm.printed ? 12 : 0);
  for (int y = 0; y < photo.height(); ++y) {
    uchar* line = photo.scanLine(y);
    for (int x = 0; x < photo.width(); ++x) {
      double v = line[x];
      if (harm.printed) v *= 0.75 + 0.25 * x / photo.width();  // light falling off to one side
      if (noise > 0) {
        const double u1 = std::max(1e-12, random.generateDouble()), u2 = random.generateDouble();
        v += noise * std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
      }
      line[x] = uchar(std::clamp(std::lround(v), 0L, 255L));
    }
  }
  return photo;
}
