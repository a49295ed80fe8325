#include "RmqrLocator.h"

#include "FinderPatterns.h"
#include "PixelRegions.h"
#include "RmqrLayout.h"
#include "picture/Geometry.h"
#include "picture/Homography.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

namespace service::decode::rmqr {
namespace {

using Pairs = std::vector<std::pair<QPointF, QPointF>>;

double ModuleSizeAt(const QTransform& t, QPointF module) {
  const QPointF a = t.map(module), b = t.map(module + QPointF(1, 0)),
                c = t.map(module + QPointF(0, 1));
  return (Distance(a, b) + Distance(a, c)) / 2;
}

bool DarkAt(const BinaryPicture& p, const QTransform& t, double x, double y) {
  return p.dark(t.map(QPointF(x + 0.5, y + 0.5)));
}

// The finder's outer corners, clockwise from the symbol's top left, for the symbol turned by
// `turn` quarters.
std::array<QPointF, 4> Turned(const std::array<QPointF, 4>& finder, int turn) {
  return {finder[size_t(turn % 4)], finder[size_t((turn + 1) % 4)], finder[size_t((turn + 2) % 4)],
          finder[size_t((turn + 3) % 4)]};
}

// Module coordinates near the finder to the picture's pixels. Affine: a perspective taken
// from the finder's corners alone swings wildly a hundred modules away.
QTransform NearFinder(const std::array<QPointF, 4>& corners) {
  const QPointF across = (corners[1] - corners[0] + corners[2] - corners[3]) / 14;
  const QPointF down = (corners[3] - corners[0] + corners[2] - corners[1]) / 14;
  const QPointF origin =
      (corners[0] + corners[1] + corners[2] + corners[3]) / 4 - (across + down) * 3.5;
  return QTransform(across.x(), across.y(), down.x(), down.y(), origin.x(), origin.y());
}

// The format information beside the finder, where the separator right of it and the timing
// pattern along the top show.
std::optional<Format> FormatNearFinder(const BinaryPicture& p, const QTransform& near) {
  int mismatches = 0;
  for (int x = 7; x <= 12; ++x) mismatches += DarkAt(p, near, x, 0) != (x % 2 == 0);
  for (int y = 1; y <= 5; ++y) mismatches += DarkAt(p, near, 7, y);
  if (mismatches > 1) return std::nullopt;
  std::uint32_t word = 0;
  const auto formatModules = FormatModulesNearFinder();
  for (size_t i = 0; i < formatModules.size(); ++i)
    if (DarkAt(p, near, formatModules[i].first, formatModules[i].second)) word |= 1u << i;
  return DecodeFormat(word, true);
}

// The sub-finder's centre, and the corners of the light ring inside it where they show, as
// pairs of module and picture positions; false where the sub-finder does not show. Its
// centre alone does not fix the perspective.
bool AddSubFinder(const BinaryPicture& p, const QTransform& near, int w, int h, Pairs& pairs) {
  const QPointF subModule(w - 2.5, h - 2.5);
  const QPointF predicted = near.map(subModule);
  const double module = ModuleSizeAt(near, QPointF(3, 3));
  const double radius =
      std::max(4 * module, Distance(predicted, near.map(QPointF(3.5, 3.5))) * 0.3);
  const std::optional<QPointF> subCentre = SubFinderCentre(p, predicted, module, radius);
  if (!subCentre) return false;
  pairs.emplace_back(subModule, *subCentre);
  // Until the corners are known, an affine guess through the two centres.
  const QPointF shift = *subCentre - predicted;
  const QTransform guess = near * QTransform::fromTranslate(shift.x(), shift.y());
  const double subModuleSize = ModuleSizeAt(guess, subModule);
  const QPointF ringStart = guess.map(QPointF(w - 1.5, h - 2.5));
  const auto ring =
      Region(p, QPoint(int(std::floor(ringStart.x())), int(std::floor(ringStart.y()))), false,
             size_t(subModuleSize * subModuleSize * 16) + 16, int(subModuleSize * 4) + 3);
  if (!ring || double(ring->size()) <= subModuleSize * subModuleSize * 3) return true;
  const auto ringCorners = Corners(*ring, 3);
  if (!ringCorners) return true;
  const std::array<QPointF, 4> ringModules{QPointF(w - 4, h - 4), QPointF(w - 1, h - 4),
                                           QPointF(w - 1, h - 1), QPointF(w - 4, h - 1)};
  for (const QPointF& m : ringModules) {
    const QPointF expected = guess.map(m);
    const auto nearest = std::min_element(
        ringCorners->begin(), ringCorners->end(),
        [&](QPointF a, QPointF b) { return Distance(a, expected) < Distance(b, expected); });
    if (Distance(*nearest, expected) < subModuleSize * 1.5) pairs.emplace_back(m, *nearest);
  }
  return true;
}

// The fit bent to the picture along the symbol by the alignment patterns' light centres, top
// and bottom: those nearest the patterns already found first, the fit renewed after each,
// for its guess is best near what it was fitted to.
std::optional<QTransform> FittedToAlignment(const BinaryPicture& p, int w, int h, Pairs& pairs) {
  std::optional<QTransform> fitted = FitHomography(pairs);
  if (!fitted) return std::nullopt;
  std::vector<int> columns(AlignmentColumns(w).begin(), AlignmentColumns(w).end());
  std::sort(columns.begin(), columns.end(),
            [w](int a, int b) { return std::min(a, w - a) < std::min(b, w - b); });
  for (const int column : columns) {
    bool added = false;
    for (const double row : {1.5, h - 1.5}) {
      const QPointF m(column + 0.5, row);
      const QPointF expected = fitted->map(m);
      const double size = ModuleSizeAt(*fitted, m);
      const auto centre = LightModuleCentre(p, expected, size);
      if (centre && Distance(*centre, expected) < size * 0.8) {
        pairs.emplace_back(m, *centre);
        added = true;
      }
    }
    if (added) {
      fitted = FitHomography(pairs);
      if (!fitted) return std::nullopt;
    }
  }
  return fitted;
}

std::optional<SampledSymbol> SymbolAt(const BinaryPicture& p, const std::array<QPointF, 4>& finder,
                                      int turn) {
  const std::array<QPointF, 4> corners = Turned(finder, turn);
  const QTransform near = NearFinder(corners);
  const std::optional<Format> format = FormatNearFinder(p, near);
  if (!format) return std::nullopt;
  const int w = format->version->width, h = format->version->height;
  Pairs pairs;
  const std::array<QPointF, 4> finderModules{QPointF(0, 0), QPointF(7, 0), QPointF(7, 7),
                                             QPointF(0, 7)};
  for (size_t i = 0; i < 4; ++i) pairs.emplace_back(finderModules[i], corners[i]);
  if (!AddSubFinder(p, near, w, h, pairs)) return std::nullopt;
  const std::optional<QTransform> fitted = FittedToAlignment(p, w, h, pairs);
  if (!fitted) return std::nullopt;
  SampledSymbol symbol{ZXing::BitMatrix(w, h), *fitted};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (DarkAt(p, *fitted, x, y)) symbol.modules.set(x, y);
  return symbol;
}

}  // namespace

std::vector<SampledSymbol> LocateSymbols(const BinaryPicture& picture, int atMost) {
  std::vector<SampledSymbol> symbols;
  std::vector<FinderPattern> candidates = FinderPatterns(picture);
  if (int(candidates.size()) > atMost) candidates.resize(size_t(atMost));
  for (const FinderPattern& candidate : candidates) {
    // The finder's outer dark ring, started from the left end of its centre row.
    QPoint start(int(candidate.centre.x() - candidate.module * 3), int(candidate.centre.y()));
    while (start.x() < candidate.centre.x() && !picture.dark(start.x(), start.y())) start.rx()++;
    while (start.x() > 0 && picture.dark(start.x() - 1, start.y())) start.rx()--;
    const double side = candidate.module * 7;
    const auto ring =
        Region(picture, start, true, size_t(side * side * 1.2) + 64, int(side * 1.5) + 4);
    if (!ring) continue;
    const auto corners = Corners(*ring, 7);
    if (!corners) continue;
    for (int turn = 0; turn < 4; ++turn)
      if (auto symbol = SymbolAt(picture, *corners, turn)) symbols.push_back(std::move(*symbol));
  }
  return symbols;
}

}  // namespace service::decode::rmqr
