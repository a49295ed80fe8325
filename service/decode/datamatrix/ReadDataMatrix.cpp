#include "ReadDataMatrix.h"

#include "CodeGeometry.h"
#include "datamatrix/DataMatrixLocator.h"
#include "datamatrix/ModuleGrid.h"
#include "engines/ZXingEngine.h"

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
  return DrawnPure(w, h, dark, kPixelsPerModule, kQuietModules);
}

}  // namespace

DataMatrixReading ReadDataMatrix(const QImage& grey, const std::vector<Code>& known,
                                 ReadMode mode) {
  return ReadDataMatrix(grey, BinaryPicture(grey), known, mode);
}

DataMatrixReading ReadDataMatrix(const QImage& grey, const BinaryPicture& binary,
                                 const std::vector<Code>& known, ReadMode mode) {
  DataMatrixReading reading;
  const ZXing::DecodeHints hints = ZXing::DecodeHints()
                                       .setFormats(ZXing::BarcodeFormat::DataMatrix)
                                       .setIsPure(true)
                                       .setTryRotate(false);
  std::vector<QPolygonF> taken;
  for (const Code& c : known) taken.push_back(QPolygonF(QRectF(BoundingBox(c))));
  bool allLightOnDark = true;
  for (const datamatrix::SymbolCandidate& candidate :
       datamatrix::LocateSymbols(grey, binary, kMostCandidates)) {
    const auto& k = candidate.corners;
    const QPointF centre = (k[0] + k[1] + k[2] + k[3]) / 4;
    if (std::any_of(taken.begin(), taken.end(), [&](const QPolygonF& outline) {
          return outline.containsPoint(centre, Qt::OddEvenFill);
        }))
      continue;
    bool read = false;
    // ZXing reads a mirrored print from the redrawing as it is seen; but the tracks of a
    // mirrored rectangle count a size that only the mirrored outline has.
    for (const bool mirrored : {false, true}) {
      datamatrix::SymbolCandidate seen = candidate;
      if (mirrored) std::swap(seen.corners[0], seen.corners[2]);
      const std::vector<datamatrix::SampledGrid> grids =
          datamatrix::SampleGrids(grey, seen, kGridsPerOutline);
      for (const datamatrix::SampledGrid& grid : grids) {
        std::vector<bool> readMirrored;
        std::vector<Code> codes =
            ReadWithZXing(ViewOf(Drawn(grid.modules)), hints, mode, &readMirrored);
        if (codes.empty()) continue;
        MapPositions(codes, FromDrawnPure(kPixelsPerModule, kQuietModules) * grid.toPicture);
        // Read mirrored, ZXing's corners are the mirror image of the symbol's own.
        if (readMirrored.front()) std::swap(codes.front().position[0], codes.front().position[2]);
        taken.push_back(Outline(codes.front()));
        allLightOnDark = allLightOnDark && candidate.lightOnDark;
        reading.codes.push_back(std::move(codes.front()));
        read = true;
        break;
      }
      if (read || !grids.empty()) break;
    }
    if (read && mode == ReadMode::SingleCode) break;
  }
  reading.lightOnDark = !reading.codes.empty() && allLightOnDark;
  return reading;
}

}  // namespace service::decode
