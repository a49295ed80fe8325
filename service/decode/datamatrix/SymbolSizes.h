#pragma once

#include <span>
#include <vector>

namespace service::decode::datamatrix {

// A symbol's size in modules, finder and alignment patterns included.
struct SymbolSize {
  int rows = 0;
  int columns = 0;
  bool operator==(const SymbolSize&) const = default;
};

// Every size a symbol comes in: square, rectangular and the longer rectangles.
std::span<const SymbolSize> SymbolSizes();

// The sizes within `reach` modules of a counted size on each side, nearest first.
std::vector<SymbolSize> SizesNear(SymbolSize counted, int reach);

}  // namespace service::decode::datamatrix
