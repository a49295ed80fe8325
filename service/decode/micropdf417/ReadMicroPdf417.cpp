#include "ReadMicroPdf417.h"

#include "ContentRules.h"
#include "micropdf417/AddressColumns.h"
#include "micropdf417/MicroPdf417Locator.h"

#include <algorithm>
#include <cmath>

namespace service::decode {
namespace {

// Columns of row address patterns tried per picture, those of most rows first: each costs
// a few hundred short lines, and text or foliage holds some false ones.
constexpr int kMostCandidates = 16;

}  // namespace

std::vector<Code> ReadMicroPdf417(const QImage& grey) {
  std::vector<Code> codes;
  if (grey.format() != QImage::Format_Grayscale8 || grey.width() < 12 || grey.height() < 4)
    return codes;
  const micropdf417::BinaryPicture picture(grey);
  std::vector<QPolygonF> found;
  const std::vector<micropdf417::AddressColumn> columns =
      micropdf417::FindAddressColumns(picture, kMostCandidates);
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
      code.position[size_t(i)] = {int(std::lround(symbol->outline[i].x())),
                                  int(std::lround(symbol->outline[i].y()))};
    ApplyContentRules(code, symbol->content.gs1);
    codes.push_back(std::move(code));
    found.push_back(symbol->outline);
  }
  return codes;
}

}  // namespace service::decode
