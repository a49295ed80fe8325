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
// decided; positions in the view's pixels.
std::vector<Code> ReadWithZXing(const ZXing::ImageView& view, const ZXing::DecodeHints& hints,
                                ReadMode mode);

}  // namespace service::decode
