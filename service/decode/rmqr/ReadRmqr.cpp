#include "ReadRmqr.h"

#include "RmqrGrid.h"
#include "RmqrLocator.h"

#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace service::decode {
namespace {

// Finder candidates tried per picture: each costs little, but a picture of text or foliage
// holds many false ones.
constexpr int kMostCandidates = 12;

}  // namespace

std::vector<Code> ReadRmqr(const QImage& grey) {
  if (grey.format() != QImage::Format_Grayscale8) return {};
  return ReadRmqr(BinaryPicture(grey));
}

std::vector<Code> ReadRmqr(const BinaryPicture& picture) {
  std::vector<Code> codes;
  if (picture.width() < 14 || picture.height() < 7) return codes;
  std::vector<QPolygonF> found;
  for (const rmqr::SampledSymbol& symbol : rmqr::LocateSymbols(picture, kMostCandidates)) {
    const int w = symbol.modules.width(), h = symbol.modules.height();
    const QPolygonF outline = symbol.toPicture.map(
        QPolygonF{{0, 0}, {double(w), 0}, {double(w), double(h)}, {0, double(h)}});
    const QPointF centre = symbol.toPicture.map(QPointF(w / 2.0, h / 2.0));
    if (std::any_of(found.begin(), found.end(), [&](const QPolygonF& known) {
          return known.containsPoint(centre, Qt::OddEvenFill);
        }))
      continue;
    std::optional<rmqr::Content> content = rmqr::DecodeGrid(symbol.modules);
    if (!content) continue;
    Code code;
    code.format = QStringLiteral("rMQR Code");
    code.text = std::move(content->text);
    code.bytes = std::move(content->bytes);
    for (int i = 0; i < 4; ++i)
      code.position[size_t(i)] = {int(std::lround(outline[i].x())),
                                  int(std::lround(outline[i].y()))};
    codes.push_back(std::move(code));
    found.push_back(outline);
  }
  return codes;
}

}  // namespace service::decode
