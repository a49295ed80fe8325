#include "ReadAcross.h"

#include "CodeGeometry.h"
#include "Scanline.h"
#include "engines/ZXingEngine.h"

#include <ZXing/ReadBarcode.h>

#include <QRect>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace service::decode::bars {
namespace {

// A picture holds few linear symbols; each region costs a few dozen strip reads.
constexpr std::size_t kMostRegions = 8;
constexpr int kLines = 13;

const ZXing::DecodeHints& LinearHints() {
  using F = ZXing::BarcodeFormat;
  // DataBar left out: ZXing 1.4 fails an assertion comparing two of its readings.
  static const ZXing::DecodeHints hints =
      ThoroughHints()
          .setFormats(F::Codabar | F::Code39 | F::Code93 | F::Code128 | F::EAN8 | F::EAN13 |
                      F::ITF | F::UPCA | F::UPCE)
          .setTryRotate(false)
          .setTryDownscale(false);
  return hints;
}

bool Explained(const Candidate& region, const std::vector<Code>& codes) {
  QPointF middle;
  for (const QPointF& c : region.corners) middle += c / 4;
  return std::any_of(codes.begin(), codes.end(), [&](const Code& code) {
    // An EAN/UPC symbol read without an add-on leaves its region to be read for one.
    if (IsEanUpc(code.format) && code.text.size() <= 13) return false;
    const QRect box = BoundingBox(code);
    const int margin = std::max(box.width(), box.height()) / 4 + 4;
    return box.adjusted(-margin, -margin, margin, margin).contains(middle.toPoint());
  });
}

struct Votes {
  Code code;
  int lines = 0;
  double from = 1e9, to = -1e9;  // along the lines, in pixels from their start
};

}  // namespace

std::vector<Code> ReadAlongLine(const QImage& grey, QPointF from, QPointF to, double step) {
  const QImage strip = StripOf(Profile(grey, {from, to}, step, 3));
  if (strip.isNull()) return {};
  return ReadWithZXing(ViewOf(strip), LinearHints(), ReadMode::AllCodesCautiously);
}

std::vector<Code> ReadAcrossRegions(const QImage& grey, const std::vector<Candidate>& regions,
                                    const std::vector<Code>& explained) {
  std::vector<Code> codes;
  std::size_t tried = 0;
  for (const Candidate& region : regions) {
    if (region.kind != CandidateKind::BarRegion || region.read || Explained(region, explained) ||
        Explained(region, codes))
      continue;
    if (++tried > kMostRegions) break;
    const auto& [topLeft, topRight, bottomRight, bottomLeft] = region.corners;
    const QPointF across = topRight - topLeft;
    const double length = std::hypot(across.x(), across.y());
    if (length < 16) continue;
    const QPointF unit = across / length;
    // Beyond the region on both sides: quiet zones, and an add-on the grouping left out.
    const double reach = 0.3 * length + 24;
    const double module = region.moduleSize > 0 ? region.moduleSize : 2;
    const double step = std::clamp(module / 3, 0.25, 1.0);
    std::map<std::pair<QString, QString>, Votes> votes;
    for (int i = 0; i < kLines; ++i) {
      const double t = (i + 0.5) / kLines;
      const QPointF from = topLeft + (bottomLeft - topLeft) * t - unit * reach;
      const QPointF to = topRight + (bottomRight - topRight) * t + unit * reach;
      for (Code& read : ReadAlongLine(grey, from, to, step)) {
        Votes& v = votes[{read.format, read.text}];
        int low = read.position[0].x, high = low;
        for (const Point& p : read.position) {
          low = std::min(low, p.x);
          high = std::max(high, p.x);
        }
        v.from = std::min(v.from, low * step);
        v.to = std::max(v.to, high * step);
        if (v.lines++ == 0) v.code = std::move(read);
      }
    }
    for (auto& [key, v] : votes) {
      if (v.lines < 2) continue;
      // The symbol's ends on the region's top and bottom edges.
      const QPointF start = unit * (v.from - reach), end = unit * (v.to - reach);
      const auto at = [](QPointF p) {
        return Point{int(std::lround(p.x())), int(std::lround(p.y()))};
      };
      v.code.position = {at(topLeft + start), at(topLeft + end), at(bottomLeft + end),
                         at(bottomLeft + start)};
      codes.push_back(std::move(v.code));
    }
  }
  return codes;
}

}  // namespace service::decode::bars
