#pragma once

#include "Compaction.h"
#include "MicroPdf417Layout.h"

#include <array>
#include <optional>
#include <span>

namespace service::decode::micropdf417 {

// What one line across a row showed: its row address patterns (positions in their cycle,
// -1 where unread) and its codewords from the left.
struct RowReading {
  int leftAddress = -1;
  int centreAddress = -1;
  int rightAddress = -1;
  std::array<Codeword, 4> codewords;  // -1 where unread
};

// The row of the variant that a reading belongs to: the one all its read address patterns
// name; -1 where they name none, or different ones.
int RowOf(const Variant& variant, const RowReading& reading);

// The content of a symbol of this variant from readings of its rows, any number of each in
// any order: each codeword the value most readings of its row give in the row's cluster, one
// that none gives an erasure; then Reed-Solomon and the compaction modes.
std::optional<Content> DecodeRows(const Variant& variant, std::span<const RowReading> readings);

// The same for each variant of `columns` columns that the readings fit, the first that decodes.
std::optional<Content> DecodeRows(int columns, std::span<const RowReading> readings);

}  // namespace service::decode::micropdf417
