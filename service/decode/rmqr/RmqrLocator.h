#pragma once

#include "picture/BinaryPicture.h"

#include <ZXing/BitMatrix.h>

#include <QImage>
#include <QPointF>
#include <QTransform>

#include <vector>

namespace service::decode::rmqr {

// A symbol found in the picture, sampled module for module.
struct SampledSymbol {
  ZXing::BitMatrix modules;  // set for dark, finder at the top left
  QTransform toPicture;      // module coordinates (a module's side is 1) to the picture's pixels
};

// Symbols whose finder pattern, format information beside it and sub-finder show, at most
// `atMost` finder candidates tried, the clearest first. A candidate is only a guess: the
// format and Reed-Solomon checks of its modules decide.
std::vector<SampledSymbol> LocateSymbols(const BinaryPicture& picture, int atMost);

}  // namespace service::decode::rmqr
