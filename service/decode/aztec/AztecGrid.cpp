#include "AztecGrid.h"

#include "AztecLocator.h"
#include "CodeGeometry.h"
#include "engines/ZXingEngine.h"
#include "picture/Images.h"

#include <QPolygonF>

#include <algorithm>
#include <array>
#include <cmath>

namespace service::decode {
namespace {

// Half the side of the largest Aztec symbol, in modules.
constexpr int kMostRadius = 76;
// The grid is fitted within these distances from the centre, one after the other: each fit
// starts where the one within a smaller square left off, less than half a module away.
constexpr std::array<int, 13> kFitRadii = {6, 9, 12, 16, 20, 25, 30, 36, 43, 51, 60, 68, 76};
// A ring of modules this dark at most is the quiet zone around the symbol.
constexpr double kQuietRing = 0.04;

class Picture {
 public:
  explicit Picture(const QImage& grey) : grey_(grey) {}

  // The bilinear grey level at `p`; -1 outside the picture.
  double At(QPointF p) const { return Bilinear(grey_, p).value_or(-1); }

 private:
  const QImage& grey_;
};

QPolygonF Square(double r) {
  return QPolygonF{QPointF(-r, -r), QPointF(r, -r), QPointF(r, r), QPointF(-r, r)};
}

std::optional<QTransform> Through(const QPolygonF& corners, double r) {
  QTransform t;
  if (!QTransform::quadToQuad(Square(r), corners, t)) return std::nullopt;
  return t;
}

// How far from the threshold the module centres within `radius` lie, summed: largest where
// the grid's points fall on the middle of the modules rather than between them.
double Sharpness(const Picture& picture, const QTransform& fromModules, int radius,
                 double threshold) {
  double sum = 0;
  for (int v = -radius; v <= radius; ++v) {
    for (int u = -radius; u <= radius; ++u) {
      const double level = picture.At(fromModules.map(QPointF(u, v)));
      if (level >= 0) sum += std::abs(level - threshold);
    }
  }
  return sum;
}

// The share of dark modules on the ring `d` modules from the centre, and of those outside the
// picture.
std::pair<double, double> RingShares(const Picture& picture, const QTransform& fromModules, int d,
                                     double threshold) {
  int dark = 0, outside = 0, all = 0;
  for (int i = -d; i < d; ++i) {
    for (const QPointF at : {QPointF(i, -d), QPointF(d, i), QPointF(-i, d), QPointF(-d, -i)}) {
      const double level = picture.At(fromModules.map(at));
      ++all;
      if (level < 0) {
        ++outside;
      } else if (level < threshold) {
        ++dark;
      }
    }
  }
  return {double(dark) / all, double(outside) / all};
}

// Moves the corners of the square within `radius` to where the module centres are sharpest,
// in steps that halve from a quarter of a module to a twentieth.
QTransform Fitted(const Picture& picture, QTransform fromModules, int radius, double threshold) {
  QPolygonF corners = fromModules.map(Square(radius));
  const QPointF one = fromModules.map(QPointF(1, 0)) - fromModules.map(QPointF(0, 0));
  const double module = std::hypot(one.x(), one.y());
  double best = Sharpness(picture, fromModules, radius, threshold);
  constexpr int kMostRounds = 40;
  for (double step = module / 4; step >= module / 20; step /= 2) {
    for (int round = 0; round < kMostRounds; ++round) {
      bool moved = false;
      for (int i = 0; i < 4; ++i) {
        for (const QPointF delta :
             {QPointF(step, 0), QPointF(-step, 0), QPointF(0, step), QPointF(0, -step)}) {
          QPolygonF tried = corners;
          tried[i] += delta;
          const std::optional<QTransform> t = Through(tried, radius);
          if (!t) continue;
          const double sharpness = Sharpness(picture, *t, radius, threshold);
          if (sharpness > best) {
            best = sharpness, corners = tried, fromModules = *t, moved = true;
          }
        }
      }
      if (!moved) break;
    }
  }
  return fromModules;
}

}  // namespace

SampledSymbol SampleAztecSymbol(const QImage& grey, const QTransform& fromBullseye, int pixels) {
  const Picture picture(grey);
  const std::optional<double> found =
      BullseyeThreshold([&](int x, int y) { return picture.At(fromBullseye.map(QPointF(x, y))); });
  if (!found) return {};
  const double threshold = *found;

  QTransform fromModules = fromBullseye;
  int extent = kMostRadius;
  for (const int radius : kFitRadii) {
    fromModules = Fitted(picture, fromModules, radius, threshold);
    // Past the symbol's edge lies its quiet zone, or the picture's edge.
    const auto [darkOuter, outsideOuter] = RingShares(picture, fromModules, radius, threshold);
    const auto [darkInner, outsideInner] = RingShares(picture, fromModules, radius - 1, threshold);
    if (outsideOuter > 0.5 || (darkOuter <= kQuietRing && darkInner <= kQuietRing)) {
      extent = radius;
      break;
    }
  }

  const int quiet = 4, side = 2 * (extent + quiet) + 1;
  QImage clean(side * pixels, side * pixels, QImage::Format_Grayscale8);
  if (clean.isNull()) return {};
  clean.fill(255);
  for (int v = -extent; v <= extent; ++v) {
    for (int u = -extent; u <= extent; ++u) {
      const double level = picture.At(fromModules.map(QPointF(u, v)));
      if (level < 0 || level >= threshold) continue;
      const int x = (u + extent + quiet) * pixels, y = (v + extent + quiet) * pixels;
      for (int row = 0; row < pixels; ++row) std::fill_n(clean.scanLine(y + row) + x, pixels, 0);
    }
  }
  // A redrawn pixel's corner to module coordinates, then to the picture.
  const double offset = extent + quiet + 0.5;
  const QTransform toModules = QTransform::fromScale(1.0 / pixels, 1.0 / pixels) *
                               QTransform::fromTranslate(-offset, -offset);
  return {std::move(clean), toModules * fromModules};
}

std::vector<Code> ReadAztecBySampling(const QImage& grey, const QTransform& fromBullseye,
                                      ReadMode mode) {
  constexpr int kPixelsPerModule = 4;
  const SampledSymbol symbol = SampleAztecSymbol(grey, fromBullseye, kPixelsPerModule);
  if (symbol.clean.isNull()) return {};
  std::vector<Code> codes = ReadWithZXing(
      ViewOf(symbol.clean), ThoroughHints().setFormats(ZXing::BarcodeFormat::Aztec), mode);
  MapPositions(codes, symbol.toPicture);
  return codes;
}

}  // namespace service::decode
