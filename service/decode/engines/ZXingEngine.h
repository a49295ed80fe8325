#pragma once

#include "Decode.h"

#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>

#include <QImage>
#include <QTransform>

#include <functional>

#include <vector>

namespace service::decode {

// Every format, searched as thoroughly as ZXing goes, EAN/UPC add-ons read.
ZXing::DecodeHints ThoroughHints(ZXing::Binarizer binarizer = ZXing::Binarizer::LocalAverage);

ZXing::ImageView ViewOf(const QImage& grey);

// A module grid redrawn as ZXing's pure-symbol reader wants it: whole pixels a module and
// a light quiet zone; `dark` says which modules of `width` x `height` are dark.
QImage DrawnPure(int width, int height, const std::function<bool(int, int)>& dark,
                 int pixelsPerModule, int quietModules);
// From such a drawing's pixels back to module coordinates (a module's side is 1).
QTransform FromDrawnPure(int pixelsPerModule, int quietModules);

// The codes ZXing finds (in SingleCode mode the first one, and no Micro QR), with their texts
// decided; positions in the view's pixels. Where `mirrored` is given, it says for each code
// whether ZXing read it mirrored: its position is then the mirror image of the symbol's own.
std::vector<Code> ReadWithZXing(const ZXing::ImageView& view, const ZXing::DecodeHints& hints,
                                ReadMode mode, std::vector<bool>* mirrored = nullptr);

}  // namespace service::decode
