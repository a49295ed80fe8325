#pragma once

#include "SymbolTones.h"
#include "picture/BinaryPicture.h"
#include "picture/Geometry.h"

#include <QPointF>

#include <cmath>
#include <optional>

namespace service::decode::datamatrix {

// The picture's pixels as a symbol of one polarity has them: true on its dark modules, false
// outside the picture.
class SymbolDark {
 public:
  SymbolDark(const BinaryPicture& binary, bool dark) : binary_(binary), dark_(dark) {}
  bool operator()(QPointF p) const {
    const int x = int(std::floor(p.x())), y = int(std::floor(p.y()));
    if (x < 0 || y < 0 || x >= binary_.width() || y >= binary_.height()) return false;
    return binary_.dark(x, y) == dark_;
  }

 private:
  const BinaryPicture& binary_;
  bool dark_;
};

// How a side of the outline looks just inside it: the largest share of the symbol's dark
// on one line along it, and the most changes between dark and light on one.
struct SideLook {
  double solid = 0;
  int changes = 0;
};

SideLook LookAlong(const SymbolDark& dark, QPointF a, QPointF b, QPointF inward, double deepest);

// The side's edge from the quiet zone to the symbol's dark, found across it on the grey
// levels to a fraction of a pixel, as a line. On a clock track only the dark modules' outer
// edges count: behind a light one, the edge found is a module deeper.
std::optional<Line> FittedEdge(const SymbolTones& tones, QPointF a, QPointF b, QPointF inward,
                               bool clock, double outwardAtEnd);

}  // namespace service::decode::datamatrix
