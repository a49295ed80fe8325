/*
 * Each QR candidate not yet read is sampled through the homography of its four corners, redrawn
 * and read by ZXing. Decoded corners are mapped back into the picture. Each code read adds its
 * outline to `taken`, so later candidates centred in that symbol are marked read without a second
 * decode.
 */
#include "ReadQr.h"

#include "CodeGeometry.h"
#include "engines/ZXingEngine.h"
#include "locate/QrGrid.h"

#include <QPolygonF>

#include <algorithm>
#include <cstdlib>

namespace service::decode {
namespace {

// The redrawing: ZXing's pure-symbol reader wants whole pixels a module and a quiet zone.
constexpr int kPixelsPerModule = 4;
constexpr int kQuietModules = 2;

QImage Drawn(const ZXing::BitMatrix& modules) {
  const int n = modules.width();
  const std::vector<int> alignment = locate::AlignmentPositions(locate::QrVersion(n));
  return DrawnPure(
      n, n,
      [&](int x, int y) {
        bool dark = false;
        // Fixed patterns are drawn as they must be, not as sampled, so a misread finder or timing
        // module cannot stop the read; only the other modules come from the picture.
        return locate::FixedModule(x, y, n, alignment, dark) ? dark : modules.get(x, y);
      },
      kPixelsPerModule, kQuietModules);
}

}  // namespace

QrReading ReadQrCandidates(const QImage& grey, CandidateMap& map, const std::vector<Code>& known,
                           ReadMode mode) {
  QrReading reading;
  const ZXing::DecodeHints hints = ZXing::DecodeHints()
                                       .setFormats(ZXing::BarcodeFormat::QRCode)
                                       .setIsPure(true)
                                       .setTryRotate(false);
  std::vector<QPolygonF> taken;
  for (const Code& c : known) taken.push_back(Outline(c));
  bool allLightOnDark = true;
  for (Candidate& candidate : map.candidates) {
    if (candidate.kind != CandidateKind::QrCode || candidate.read ||
        !locate::QrVersion(candidate.modules))
      continue;
    const auto& k = candidate.corners;
    const QPointF centre = (k[0] + k[1] + k[2] + k[3]) / 4;
    // A centre inside an outline means the candidate is a symbol already known or read this pass.
    if (std::any_of(taken.begin(), taken.end(), [&](const QPolygonF& outline) {
          return outline.containsPoint(centre, Qt::OddEvenFill);
        })) {
      candidate.read = true;
      continue;
    }
    const double d = candidate.modules;
    QTransform toPicture;
    // Corners that make no quadrilateral mapping, such as three in a line, leave the candidate
    // unread.
    if (!QTransform::quadToQuad(QPolygonF{{0, 0}, {d, 0}, {d, d}, {0, d}},
                                QPolygonF{k[0], k[1], k[2], k[3]}, toPicture))
      continue;
    const std::optional<locate::QrGrid> grid =
        locate::SampleGrid(grey, candidate.lightOnDark, toPicture, candidate.modules);
    if (!grid) continue;
    std::vector<bool> mirrored;
    std::vector<Code> codes = ReadWithZXing(ViewOf(Drawn(grid->modules)), hints, mode, &mirrored);
    if (codes.empty()) continue;
    // Drawn pixels map to modules, and modules map to the picture.
    MapPositions(codes, FromDrawnPure(kPixelsPerModule, kQuietModules) * toPicture);
    // Read mirrored, ZXing's corners are the mirror image of the symbol's own.
    if (mirrored.front()) std::swap(codes.front().position[0], codes.front().position[2]);
    candidate.read = true;
    taken.push_back(Outline(codes.front()));
    allLightOnDark = allLightOnDark && candidate.lightOnDark;
    reading.codes.push_back(std::move(codes.front()));
    // In SingleCode mode the first code read ends the loop, and later candidates stay unread.
    if (mode == ReadMode::SingleCode) break;
  }
  // This is false when nothing was read, so an empty reading claims no polarity.
  reading.lightOnDark = !reading.codes.empty() && allLightOnDark;
  return reading;
}

}  // namespace service::decode
