#include "ReadDataMatrix.h"

#include "CodeList.h"
#include "ZXingEngine.h"
#include "datamatrix/Finder.h"
#include "datamatrix/ModuleGrid.h"

#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace service::decode {
namespace {

// Outlines tried per picture, the largest first: each costs little, but a picture of text
// holds many letters shaped like an L.
constexpr int kMostCandidates = 16;
// Sizes and fits tried per outline, the likeliest first.
constexpr int kGridsPerOutline = 3;
// The redrawing: ZXing's pure-symbol reader wants whole pixels a module and a quiet zone.
constexpr int kPixelsPerModule = 4;
constexpr int kQuietModules = 2;

// The modules redrawn, the finder and the clock tracks as they must be: they carry no data,
// and ZXing counts the size on the tracks, where one module sampled wrong would hide a
// symbol that the Reed-Solomon code would correct.
QImage Drawn(const ZXing::BitMatrix& modules) {
  const int w = modules.width(), h = modules.height();
  const auto dark = [&](int x, int y) {
    if (x == 0 || y == h - 1) return true;
    if (y == 0) return x % 2 == 0;
    if (x == w - 1) return y % 2 == 1;
    return modules.get(x, y);
  };
  QImage drawn((w + 2 * kQuietModules) * kPixelsPerModule,
               (h + 2 * kQuietModules) * kPixelsPerModule, QImage::Format_Grayscale8);
  drawn.fill(255);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (!dark(x, y)) continue;
      for (int dy = 0; dy < kPixelsPerModule; ++dy) {
        uchar* line = drawn.scanLine((y + kQuietModules) * kPixelsPerModule + dy);
        std::fill_n(line + (x + kQuietModules) * kPixelsPerModule, kPixelsPerModule, uchar(0));
      }
    }
  }
  return drawn;
}

QPolygonF Outline(const Code& code) {
  QPolygonF outline;
  for (const Point& p : code.position) outline << QPointF(p.x, p.y);
  return outline;
}

}  // namespace

DataMatrixReading ReadDataMatrix(const QImage& grey, const std::vector<Code>& known,
                                 ReadMode mode) {
  DataMatrixReading reading;
  const ZXing::DecodeHints hints = ZXing::DecodeHints()
                                       .setFormats(ZXing::BarcodeFormat::DataMatrix)
                                       .setIsPure(true)
                                       .setTryRotate(false);
  std::vector<QPolygonF> taken;
  for (const Code& c : known) taken.push_back(QPolygonF(QRectF(BoundingBox(c))));
  bool allLightOnDark = true;
  for (const datamatrix::FinderCandidate& candidate :
       datamatrix::FindFinderCandidates(grey, kMostCandidates)) {
    const auto& k = candidate.corners;
    const QPointF centre = (k[0] + k[1] + k[2] + k[3]) / 4;
    if (std::any_of(taken.begin(), taken.end(), [&](const QPolygonF& outline) {
          return outline.containsPoint(centre, Qt::OddEvenFill);
        }))
      continue;
    bool read = false;
    // As seen, then mirrored: the finder and the tracks alone do not tell them apart.
    for (const bool mirrored : {false, true}) {
      datamatrix::FinderCandidate seen = candidate;
      if (mirrored) std::swap(seen.corners[0], seen.corners[2]);
      for (const datamatrix::SampledGrid& grid :
           datamatrix::SampleGrids(grey, seen, kGridsPerOutline)) {
        const QImage drawn = Drawn(grid.modules);
        std::vector<Code> codes = ReadWithZXing(ViewOf(drawn), hints, mode);
        if (codes.empty()) continue;
        const double w = grid.modules.width(), h = grid.modules.height();
        const QPolygonF corners = grid.toPicture.map(QPolygonF{{0, 0}, {w, 0}, {w, h}, {0, h}});
        Code& code = codes.front();
        for (int i = 0; i < 4; ++i)
          code.position[size_t(i)] = {int(std::lround(corners[i].x())),
                                      int(std::lround(corners[i].y()))};
        taken.push_back(Outline(code));
        allLightOnDark = allLightOnDark && candidate.lightOnDark;
        reading.codes.push_back(std::move(code));
        read = true;
        break;
      }
      if (read) break;
    }
    if (read && mode == ReadMode::SingleCode) break;
  }
  reading.lightOnDark = !reading.codes.empty() && allLightOnDark;
  return reading;
}

}  // namespace service::decode
