#pragma once

#include "Decode.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <span>

namespace service::decode::micropdf417 {

struct Content {
  QByteArray bytes;  // as the compaction modes carry them
  QString text;
  QString symbologyIdentifier;  // ]L1 with ECIs, ]L2 without, ]L3 to ]L5 emulating Code 128
  int eci = -1;                 // the first ECI named
  bool gs1 = false;             // FNC1 in first position: GS1 data
  SequencePart sequence;        // from a structured-append control block
};

// The message of a symbol's data codewords (check words and row addresses already gone):
// text, byte and numeric compaction with their latches and shifts, ECIs, a structured-append
// control block at the end, and the first codeword's latches that emulate Code 128. Nothing
// where a codeword has no meaning where it stands, a count or value runs out of range, or the
// symbol is a linked part of a composite.
std::optional<Content> DecodeCodewords(std::span<const int> codewords);

}  // namespace service::decode::micropdf417
