#pragma once

#include "Decode.h"

#include <QImage>
#include <QTransform>

#include <optional>

namespace service::decode {

// An Aztec rune: a compact bullseye and its mode message ring and nothing more, holding one
// value from 0 to 255 that reads as three digits. ZXing 1.4 does not read runes.
// `fromBullseye` maps module positions around the bullseye's centre to the picture's pixels.
std::optional<Code> ReadAztecRune(const QImage& grey, const QTransform& fromBullseye);

}  // namespace service::decode
