#pragma once

#include "errorcorrection/ReedSolomon.h"

#include <array>
#include <cstdint>
#include <span>

namespace service::decode::micropdf417 {

// One of the 34 sizes: 1 to 4 data columns, a row count and a fixed number of check words.
struct Variant {
  int columns = 0;
  int rows = 0;
  int checkWords = 0;
  // The row address patterns of the top row, as positions in their cycle (see
  // kAddressCycle); each row below takes the next. -1: the size has no centre column.
  int leftAddress = 0;
  int centreAddress = -1;
  int rightAddress = 0;
  int codewords() const { return columns * rows; }
  int dataWords() const { return codewords() - checkWords; }
};

std::span<const Variant> Variants();

// The Reed-Solomon code over GF(929) of a symbol with this many check words: roots from 3^1,
// two check words kept back to detect a wrong correction.
inline ReedSolomonCode ErrorCorrection(int checkWords) {
  return {checkWords, 1, 2};
}

// The row address patterns repeat after this many rows.
inline constexpr int kAddressCycle = 52;

// The parts of a row from left to right; the stop bar (one module) follows the last.
struct RowPart {
  enum Kind : std::uint8_t { LeftAddress, CentreAddress, RightAddress, Codeword } kind;
  int column = 0;  // of a codeword, 0 on the left
  int start = 0;   // in modules from the left edge
  int modules() const { return kind == Codeword ? 17 : 10; }
};

std::span<const RowPart> RowParts(int columns);

// A row's width in modules, stop bar included: 38, 55, 82 or 99.
int ModulesAcross(int columns);

// The cluster of a row's codewords (0, 1 or 2 for the clusters numbered 0, 3 and 6), from the
// position of its left row address pattern.
inline int ClusterOfRow(int leftAddress) {
  return leftAddress % 3;
}

// A pattern as the sums of its adjacent elements' widths in modules (a bar and the space
// after it, that space and the next bar, ...): the distances between like edges, which ink
// spread does not change. A codeword of 8 elements has 7 such sums, an address pattern of 6
// has 5.
using CodewordSums = std::array<int, 7>;
using AddressSums = std::array<int, 5>;

// A codeword's value and the cluster its pattern belongs to; -1 for both where unknown.
struct Codeword {
  int value = -1;
  int cluster = -1;
};

// The codeword with these sums: each pattern belongs to one cluster.
Codeword CodewordOfSums(const CodewordSums& sums);
// The position in the cycle of the row address pattern with these sums; -1 where none.
int SideAddressOfSums(const AddressSums& sums);
int CentreAddressOfSums(const AddressSums& sums);

}  // namespace service::decode::micropdf417
