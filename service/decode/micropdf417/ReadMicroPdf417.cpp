#include "ReadMicroPdf417.h"

#include "content/ContentRules.h"
#include "micropdf417/AddressColumns.h"
#include "micropdf417/MicroPdf417Locator.h"
#include "picture/Images.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace service::decode {
namespace {

// Columns of row address patterns tried per picture, those of most rows first: each costs
// a few hundred short lines, and text or foliage holds some false ones.
constexpr int kMostCandidates = 16;

std::vector<Code> ReadColumns(const QImage& grey,
                              const std::vector<micropdf417::AddressColumn>& columns) {
  std::vector<Code> codes;
  std::vector<QPolygonF> found;
  for (const micropdf417::AddressColumn& column : columns) {
    // Three modules in from its edge the column lies inside a symbol already read.
    const QPointF inside =
        column.edges[column.edges.size() / 2] +
        (column.rightSide ? -column.across : column.across) * (3 * column.module);
    const auto known = [&](QPointF p) {
      return std::any_of(found.begin(), found.end(), [&](const QPolygonF& outline) {
        return outline.containsPoint(p, Qt::OddEvenFill);
      });
    };
    if (known(inside)) continue;
    std::optional<micropdf417::LocatedSymbol> symbol =
        micropdf417::ReadSymbolAt(grey, column, columns);
    if (!symbol) continue;
    const QPolygonF& outline = symbol->outline;
    if (known((outline[0] + outline[1] + outline[2] + outline[3]) / 4)) continue;
    Code code;
    code.format = QStringLiteral("MicroPDF417");
    code.text = std::move(symbol->content.text);
    code.bytes = std::move(symbol->content.bytes);
    code.symbologyIdentifier = symbol->content.symbologyIdentifier;
    code.eci = symbol->content.eci;
    code.sequence = symbol->content.sequence;
    for (int i = 0; i < 4; ++i)
      code.position[size_t(i)] = {int(std::lround(outline[i].x())),
                                  int(std::lround(outline[i].y()))};
    ApplyContentRules(code, symbol->content.gs1);
    codes.push_back(std::move(code));
    found.push_back(outline);
  }
  return codes;
}

}  // namespace

std::vector<Code> ReadMicroPdf417(const QImage& grey, bool* lightOnDark) {
  if (lightOnDark) *lightOnDark = false;
  if (grey.format() != QImage::Format_Grayscale8) return {};
  return ReadMicroPdf417(grey, BinaryPicture(grey), lightOnDark);
}

std::vector<Code> ReadMicroPdf417(const QImage& grey, const BinaryPicture& picture,
                                  bool* lightOnDark) {
  std::vector<Code> codes;
  if (lightOnDark) *lightOnDark = false;
  if (grey.format() != QImage::Format_Grayscale8 || grey.width() < 12 || grey.height() < 4 ||
      picture.width() != grey.width() || picture.height() != grey.height())
    return codes;
  // One search for the columns of both polarities; the rows of light on dark are read on
  // the picture inverted.
  const std::vector<micropdf417::AddressColumn> columns =
      micropdf417::LocateAddressColumns(picture, kMostCandidates);
  std::optional<QImage> inverted;
  for (const bool light : {false, true}) {
    std::vector<micropdf417::AddressColumn> ofPolarity;
    for (const micropdf417::AddressColumn& c : columns)
      if (c.lightOnDark == light) ofPolarity.push_back(c);
    if (ofPolarity.empty()) continue;
    if (light && !inverted) inverted = Inverted(grey);
    codes = ReadColumns(light ? *inverted : grey, ofPolarity);
    if (!codes.empty()) {
      if (lightOnDark) *lightOnDark = light;
      break;
    }
  }
  return codes;
}

}  // namespace service::decode
