#pragma once

#include "Decode.h"

#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>

#include <QImage>

#include <vector>

namespace service::decode {

// Every format, searched as thoroughly as ZXing goes, EAN/UPC add-ons read.
ZXing::DecodeHints ThoroughHints(ZXing::Binarizer binarizer = ZXing::Binarizer::LocalAverage);

ZXing::ImageView ViewOf(const QImage& grey);

// The codes ZXing finds (in SingleCode mode the first one, and no Micro QR), with their texts
// decided; positions in the view's pixels. Where `mirrored` is given, it says for each code
// whether ZXing read it mirrored: its position is then the mirror image of the symbol's own.
std::vector<Code> ReadWithZXing(const ZXing::ImageView& view, const ZXing::DecodeHints& hints,
                                ReadMode mode, std::vector<bool>* mirrored = nullptr);

}  // namespace service::decode
