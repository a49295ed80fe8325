#include "MicroPdf417Layout.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace service::decode::micropdf417 {
namespace {

#include "Tables.inc"

// Element widths of a pattern of `modules` modules, first a bar.
template <size_t N>
std::array<int, N> Widths(std::uint32_t pattern, int modules) {
  std::array<int, N> widths{};
  size_t element = 0;
  bool bar = true;
  for (int bit = modules - 1; bit >= 0; --bit) {
    const bool set = (pattern >> bit) & 1;
    if (set != bar) {
      ++element;
      bar = set;
    }
    if (element < N) ++widths[element];
  }
  return widths;
}

template <size_t N>
std::array<int, N - 1> SumsOf(const std::array<int, N>& widths) {
  std::array<int, N - 1> sums{};
  for (size_t i = 0; i + 1 < N; ++i) sums[i] = widths[i] + widths[i + 1];
  return sums;
}

// Sums of widths below 16 each, four bits apiece.
template <size_t N>
std::uint32_t Key(const std::array<int, N>& sums) {
  std::uint32_t key = 0;
  for (const int s : sums) key = key << 4 | std::uint32_t(std::clamp(s, 0, 15));
  return key;
}

// Pairs of a key and what it stands for, sorted by key.
using Lookup = std::vector<std::pair<std::uint32_t, int>>;

int Find(const Lookup& lookup, std::uint32_t key) {
  const auto it = std::lower_bound(lookup.begin(), lookup.end(), std::pair{key, -1});
  return it != lookup.end() && it->first == key ? it->second : -1;
}

// Codewords by their sums, each entry the value and 1024 times the cluster.
const Lookup& CodewordLookup() {
  static const Lookup lookup = [] {
    Lookup l;
    for (int cluster = 0; cluster < 3; ++cluster)
      for (int value = 0; value < 929; ++value)
        l.emplace_back(Key(SumsOf(Widths<8>(kCodewordPatterns[cluster][value], 17))),
                       value | cluster << 10);
    std::sort(l.begin(), l.end());
    return l;
  }();
  return lookup;
}

Lookup AddressLookup(const std::uint16_t (&patterns)[kAddressCycle]) {
  Lookup l;
  for (int position = 0; position < kAddressCycle; ++position)
    l.emplace_back(Key(SumsOf(Widths<6>(patterns[position], 10))), position);
  std::sort(l.begin(), l.end());
  return l;
}

constexpr RowPart kParts1[] = {
    {RowPart::LeftAddress, 0, 0}, {RowPart::Codeword, 0, 10}, {RowPart::RightAddress, 0, 27}};
constexpr RowPart kParts2[] = {{RowPart::LeftAddress, 0, 0},
                               {RowPart::Codeword, 0, 10},
                               {RowPart::Codeword, 1, 27},
                               {RowPart::RightAddress, 0, 44}};
constexpr RowPart kParts3[] = {{RowPart::LeftAddress, 0, 0},    {RowPart::Codeword, 0, 10},
                               {RowPart::CentreAddress, 0, 27}, {RowPart::Codeword, 1, 37},
                               {RowPart::Codeword, 2, 54},      {RowPart::RightAddress, 0, 71}};
constexpr RowPart kParts4[] = {{RowPart::LeftAddress, 0, 0},  {RowPart::Codeword, 0, 10},
                               {RowPart::Codeword, 1, 27},    {RowPart::CentreAddress, 0, 44},
                               {RowPart::Codeword, 2, 54},    {RowPart::Codeword, 3, 71},
                               {RowPart::RightAddress, 0, 88}};

}  // namespace

std::span<const Variant> Variants() {
  return kVariants;
}

std::span<const RowPart> RowParts(int columns) {
  switch (columns) {
    case 1:
      return kParts1;
    case 2:
      return kParts2;
    case 3:
      return kParts3;
    case 4:
      return kParts4;
    default:
      return {};
  }
}

int ModulesAcross(int columns) {
  const std::span<const RowPart> parts = RowParts(columns);
  return parts.empty() ? 0 : parts.back().start + parts.back().modules() + 1;
}

Codeword CodewordOfSums(const CodewordSums& sums) {
  const int found = Find(CodewordLookup(), Key(sums));
  if (found < 0) return {};
  return {found & 1023, found >> 10};
}

int SideAddressOfSums(const AddressSums& sums) {
  static const Lookup lookup = AddressLookup(kSideRowAddresses);
  return Find(lookup, Key(sums));
}

int CentreAddressOfSums(const AddressSums& sums) {
  static const Lookup lookup = AddressLookup(kCentreRowAddresses);
  return Find(lookup, Key(sums));
}

}  // namespace service::decode::micropdf417
