#pragma once

#include <ZXing/BitMatrix.h>

#include <QByteArray>
#include <QString>

#include <optional>

namespace service::decode::rmqr {

struct Content {
  QByteArray bytes;  // as the segments carry them, Kanji as Shift_JIS
  QString text;
};

// The content of an rMQR symbol from its modules (set for dark), finder at the top left,
// one element a module, the matrix the symbol's size. Nothing where the format information
// or a Reed-Solomon block does not check, or the segments do not parse.
std::optional<Content> DecodeGrid(const ZXing::BitMatrix& modules);

}  // namespace service::decode::rmqr
