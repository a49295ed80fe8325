#include "SymbolSizes.h"

#include <algorithm>
#include <cstdlib>

namespace service::decode::datamatrix {
namespace {

constexpr SymbolSize kSizes[] = {
    // square
    {10, 10},
    {12, 12},
    {14, 14},
    {16, 16},
    {18, 18},
    {20, 20},
    {22, 22},
    {24, 24},
    {26, 26},
    {32, 32},
    {36, 36},
    {40, 40},
    {44, 44},
    {48, 48},
    {52, 52},
    {64, 64},
    {72, 72},
    {80, 80},
    {88, 88},
    {96, 96},
    {104, 104},
    {120, 120},
    {132, 132},
    {144, 144},
    // rectangular
    {8, 18},
    {8, 32},
    {12, 26},
    {12, 36},
    {16, 36},
    {16, 48},
    // longer rectangles
    {8, 48},
    {8, 64},
    {8, 80},
    {8, 96},
    {8, 120},
    {8, 144},
    {12, 64},
    {12, 88},
    {16, 64},
    {20, 36},
    {20, 44},
    {20, 64},
    {22, 48},
    {24, 48},
    {24, 64},
    {26, 40},
    {26, 48},
    {26, 64},
};

}  // namespace

std::span<const SymbolSize> SymbolSizes() {
  return kSizes;
}

std::vector<SymbolSize> SizesNear(SymbolSize counted, int reach) {
  std::vector<SymbolSize> near;
  for (const SymbolSize& s : kSizes) {
    if (std::abs(s.rows - counted.rows) <= reach && std::abs(s.columns - counted.columns) <= reach)
      near.push_back(s);
  }
  const auto distance = [&](const SymbolSize& s) {
    return std::abs(s.rows - counted.rows) + std::abs(s.columns - counted.columns);
  };
  std::stable_sort(near.begin(), near.end(), [&](const SymbolSize& a, const SymbolSize& b) {
    return distance(a) < distance(b);
  });
  return near;
}

}  // namespace service::decode::datamatrix
