#include "MicroPdf417Grid.h"

#include "errorcorrection/ReedSolomon.h"

#include <algorithm>
#include <map>
#include <vector>

namespace service::decode::micropdf417 {

int RowOf(const Variant& variant, const RowReading& reading) {
  int row = -1;
  const auto agree = [&](int address, int top) {
    if (address < 0 || top < 0) return true;
    const int named = ((address - top) % kAddressCycle + kAddressCycle) % kAddressCycle;
    if (named >= variant.rows || (row >= 0 && named != row)) return false;
    row = named;
    return true;
  };
  if (reading.leftAddress >= kAddressCycle || reading.centreAddress >= kAddressCycle ||
      reading.rightAddress >= kAddressCycle)
    return -1;
  const bool consistent = agree(reading.leftAddress, variant.leftAddress) &&
                          agree(reading.rightAddress, variant.rightAddress) &&
                          (variant.centreAddress >= 0 || reading.centreAddress < 0) &&
                          agree(reading.centreAddress, variant.centreAddress);
  return consistent ? row : -1;
}

std::optional<Content> DecodeRows(const Variant& variant, std::span<const RowReading> readings) {
  const int columns = variant.columns;
  // Votes for each codeword's values.
  std::vector<std::map<int, int>> votes(size_t(variant.codewords()));
  for (const RowReading& reading : readings) {
    const int row = RowOf(variant, reading);
    if (row < 0) continue;
    const int cluster = ClusterOfRow(variant.leftAddress + row);
    for (int column = 0; column < columns; ++column) {
      const Codeword& c = reading.codewords[size_t(column)];
      if (c.value >= 0 && c.value < 929 && c.cluster == cluster)
        ++votes[size_t(row * columns + column)][c.value];
    }
  }
  std::vector<int> codewords(votes.size(), -1);
  std::vector<int> erasures;
  for (size_t i = 0; i < votes.size(); ++i) {
    const auto best =
        std::max_element(votes[i].begin(), votes[i].end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    if (best == votes[i].end())
      erasures.push_back(int(i));
    else
      codewords[i] = best->first;
  }
  if (!CorrectErrors<Gf929>(codewords, ErrorCorrection(variant.checkWords), erasures))
    return std::nullopt;
  return DecodeCodewords(std::span<const int>(codewords).first(size_t(variant.dataWords())));
}

std::optional<Content> DecodeRows(int columns, std::span<const RowReading> readings) {
  for (const Variant& variant : Variants()) {
    if (variant.columns != columns) continue;
    const bool fits = std::any_of(readings.begin(), readings.end(),
                                  [&](const RowReading& r) { return RowOf(variant, r) >= 0; });
    if (!fits) continue;
    if (std::optional<Content> content = DecodeRows(variant, readings)) return content;
  }
  return std::nullopt;
}

}  // namespace service::decode::micropdf417
