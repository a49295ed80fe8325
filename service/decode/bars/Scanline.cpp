/*
 * A line through the grey picture becomes a profile of grey levels, with -1 where it leaves the
 * picture. Threshold crossings on that profile, at fractional sample positions, give the edges of
 * bars, and the narrowest gaps between edges give a module. A profile can also be stretched into a
 * short image of identical rows for a reader to scan. The gradients in a symbol's box give the
 * direction across its bars, turned to agree with the caller's fallback.
 */
#include "Scanline.h"

#include "picture/Images.h"

#include <QRect>

#include <algorithm>
#include <cmath>

namespace service::decode::bars {

// `width` samples across the line are averaged into each; a sample counts only where every one of
// them lies in the picture.
std::vector<float> Profile(const QImage& grey, const Line& line, double step, int width) {
  const QPointF d = line.to - line.from;
  const double length = std::hypot(d.x(), d.y());
  std::vector<float> out;
  // Nothing for a zero or NaN length, a step that is not positive, or more than a million samples.
  if (!(length > 0) || !(step > 0) || length / step > 1e6) return out;
  const QPointF along = d / length, across(-along.y(), along.x());
  // Length 10 at step 0.5 gives 21 samples, both ends included.
  const auto count = std::size_t(length / step) + 1;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const QPointF p = line.from + along * (double(i) * step);
    double sum = 0;
    int n = 0;
    for (int k = 0; k < width; ++k) {
      // Offsets are centred on the line: width 3 gives -1, 0 and 1.
      if (const auto v = Bilinear(grey, p + across * (k - (width - 1) / 2.0))) {
        sum += *v;
        ++n;
      }
    }
    out.push_back(n == width ? float(sum / n) : -1.f);
  }
  return out;
}

std::vector<Edge> Edges(const std::vector<float>& profile, float threshold) {
  std::vector<Edge> edges;
  for (std::size_t i = 1; i < profile.size(); ++i) {
    const float a = profile[i - 1], b = profile[i];
    // No edge is reported between two samples where either lies off the picture.
    if (a < 0 || b < 0) continue;
    const bool wasDark = a < threshold, isDark = b < threshold;
    if (wasDark == isDark) continue;
    // Linear interpolation: a = 200, b = 100, threshold 150 at i = 5 gives an edge at 4.5. The two
    // samples lie either side of the threshold, so a never equals b here.
    const float fraction = std::clamp((a - threshold) / (a - b), 0.f, 1.f);
    edges.push_back({float(i - 1) + fraction, isDark});
  }
  return edges;
}

double NarrowWidth(std::vector<double> widths) {
  if (widths.empty()) return 0;
  std::sort(widths.begin(), widths.end());
  // The mean of the narrowest 40%, at least one: 10 widths average the 4 smallest, and 2 widths
  // give the smaller one.
  const std::size_t narrow = std::max<std::size_t>(1, widths.size() * 2 / 5);
  double sum = 0;
  for (std::size_t i = 0; i < narrow; ++i) sum += widths[i];
  return sum / double(narrow);
}

QImage StripOf(const std::vector<float>& profile) {
  // Rows enough for a reader that wants a symbol read alike on more than one.
  constexpr int kRows = 16;
  std::vector<float> inside;
  for (float v : profile)
    if (v >= 0) inside.push_back(v);
  if (inside.size() < 16) return {};
  std::sort(inside.begin(), inside.end());
  // The 2nd and 98th percentiles, so a few outlying samples do not flatten the contrast.
  const float low = inside[inside.size() / 50], high = inside[inside.size() * 49 / 50];
  if (high - low < 16) return {};
  const float scale = 255.f / (high - low);
  QImage strip(int(profile.size()), kRows, QImage::Format_Grayscale8);
  for (int x = 0; x < strip.width(); ++x) {
    // Samples off the picture are drawn light, like paper.
    const float v = profile[std::size_t(x)] < 0 ? high : profile[std::size_t(x)];
    const auto level = uchar(std::clamp((v - low) * scale, 0.f, 255.f));
    for (int y = 0; y < kRows; ++y) strip.scanLine(y)[x] = level;
  }
  return strip;
}

QPointF AcrossBars(const QImage& grey, const std::vector<QPointF>& corners, QPointF fallback) {
  if (grey.width() < 3 || grey.height() < 3) return fallback;
  double left = grey.width(), top = grey.height(), right = 0, bottom = 0;
  for (const QPointF& c : corners) {
    left = std::min(left, c.x());
    top = std::min(top, c.y());
    right = std::max(right, c.x());
    bottom = std::max(bottom, c.y());
  }
  // Inside the picture less its border pixels, whose neighbours the gradient needs.
  const auto clamped = [](double v, int high) { return v >= 1 ? (v <= high ? int(v) : high) : 1; };
  const QRect box(
      QPoint(clamped(left - 2, grey.width() - 2), clamped(top - 2, grey.height() - 2)),
      QPoint(clamped(right + 2, grey.width() - 2), clamped(bottom + 2, grey.height() - 2)));
  // The structure tensor's sums: a gradient and its opposite count alike.
  double xx = 0, yy = 0, xy = 0;
  // At most about 256 samples along each side of the box.
  const int stride = std::max(1, std::max(box.width(), box.height()) / 256);
  for (int y = box.top(); y <= box.bottom(); y += stride) {
    const uchar* above = grey.constScanLine(y - 1);
    const uchar* row = grey.constScanLine(y);
    const uchar* below = grey.constScanLine(y + 1);
    for (int x = box.left(); x <= box.right(); x += stride) {
      const double gx = row[x + 1] - row[x - 1], gy = below[x] - above[x];
      xx += gx * gx;
      yy += gy * gy;
      xy += gx * gy;
    }
  }
  if (xx + yy <= 0) return fallback;
  const double angle = 0.5 * std::atan2(2 * xy, xx - yy);
  QPointF across(std::cos(angle), std::sin(angle));
  // The same direction as the fallback, which says which way the symbol reads.
  if (QPointF::dotProduct(across, fallback) < 0) across = -across;
  return across;
}

}  // namespace service::decode::bars
