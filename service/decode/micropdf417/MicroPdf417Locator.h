#pragma once

#include "AddressColumns.h"
#include "Compaction.h"

#include <QImage>
#include <QPolygonF>

#include <optional>
#include <span>

namespace service::decode::micropdf417 {

struct LocatedSymbol {
  Content content;
  QPolygonF outline;  // top left, top right, bottom right, bottom left, as the symbol reads
};

// The symbol whose edge a column of row address patterns is: both edges followed along their
// address patterns, which give each row's place on either side, then every row read along the
// line between its two places, and the readings decoded for each size the edges agree with.
// `others`, the other columns found, may hold the other edge.
std::optional<LocatedSymbol> ReadSymbolAt(const QImage& grey, const AddressColumn& column,
                                          std::span<const AddressColumn> others);

}  // namespace service::decode::micropdf417
