#pragma once

#include <QImage>
#include <QTransform>

namespace service::decode {

// The modules around an Aztec bullseye, as far as the largest symbol reaches, sampled at
// their middles and redrawn crisp with a quiet zone.
struct AztecRedrawing {
  QImage grey;
  QTransform toPicture;  // the redrawing's pixels to the picture's
};

// `fromBullseye` maps module positions around the bullseye's centre, one unit a module, to
// the picture's pixels. Each module is weighed against a threshold of its neighbourhood:
// blur that ZXing's binarizer loses between small modules still leaves each module's middle
// on its side.
AztecRedrawing AztecModulesRedrawn(const QImage& grey, const QTransform& fromBullseye);

}  // namespace service::decode
