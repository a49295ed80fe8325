#include "ReedSolomon.h"

#include <array>
#include <vector>

namespace service::decode::rmqr {
namespace {

struct Field {
  std::array<std::uint8_t, 512> exp{};
  std::array<int, 256> log{};
  Field() {
    int value = 1;
    for (int i = 0; i < 255; ++i) {
      exp[size_t(i)] = std::uint8_t(value);
      log[size_t(value)] = i;
      value <<= 1;
      if (value & 0x100) value ^= 0x11D;
    }
    for (int i = 255; i < 512; ++i) exp[size_t(i)] = exp[size_t(i - 255)];
  }
  std::uint8_t multiply(std::uint8_t a, std::uint8_t b) const {
    return a && b ? exp[size_t(log[a] + log[b])] : 0;
  }
  std::uint8_t inverse(std::uint8_t a) const { return exp[size_t(255 - log[a])]; }
  std::uint8_t power(int n) const { return exp[size_t(((n % 255) + 255) % 255)]; }
};

const Field& GF() {
  static const Field field;
  return field;
}

// Coefficients lowest degree first.
using Polynomial = std::vector<std::uint8_t>;

std::uint8_t Evaluate(const Polynomial& p, std::uint8_t x) {
  const Field& f = GF();
  std::uint8_t value = 0;
  for (size_t i = p.size(); i-- > 0;) value = std::uint8_t(f.multiply(value, x) ^ p[i]);
  return value;
}

}  // namespace

bool CorrectBlock(std::span<std::uint8_t> block, int checkWords) {
  const Field& f = GF();
  const int n = int(block.size());
  if (checkWords <= 0 || checkWords >= n || n > 255) return false;
  // The block read as a polynomial, its first codeword the highest power.
  Polynomial syndromes(size_t(checkWords), 0);
  bool clean = true;
  for (int i = 0; i < checkWords; ++i) {
    std::uint8_t s = 0;
    for (const std::uint8_t c : block) s = std::uint8_t(f.multiply(s, f.power(i)) ^ c);
    syndromes[size_t(i)] = s;
    clean = clean && s == 0;
  }
  if (clean) return true;

  // Berlekamp-Massey: the error locator, whose roots are the inverses of the error positions.
  Polynomial locator{1}, previous{1};
  int errors = 0, shift = 1;
  std::uint8_t previousDiscrepancy = 1;
  for (int k = 0; k < checkWords; ++k) {
    std::uint8_t discrepancy = syndromes[size_t(k)];
    for (int i = 1; i <= errors && i < int(locator.size()); ++i)
      discrepancy ^= f.multiply(locator[size_t(i)], syndromes[size_t(k - i)]);
    if (discrepancy == 0) {
      ++shift;
      continue;
    }
    const std::uint8_t factor = f.multiply(discrepancy, f.inverse(previousDiscrepancy));
    Polynomial next = locator;
    if (next.size() < previous.size() + size_t(shift)) next.resize(previous.size() + size_t(shift));
    for (size_t i = 0; i < previous.size(); ++i)
      next[i + size_t(shift)] ^= f.multiply(factor, previous[i]);
    if (2 * errors <= k) {
      previous = locator;
      errors = k + 1 - errors;
      previousDiscrepancy = discrepancy;
      shift = 1;
    } else {
      ++shift;
    }
    locator = std::move(next);
  }
  while (locator.size() > 1 && locator.back() == 0) locator.pop_back();
  if (int(locator.size()) - 1 != errors || 2 * errors > checkWords) return false;

  // Chien search over the block's positions; position j (from the end) has locator root 2^-j.
  std::vector<int> positions;
  for (int j = 0; j < n; ++j)
    if (Evaluate(locator, f.power(-j)) == 0) positions.push_back(j);
  if (int(positions.size()) != errors) return false;

  // Forney: error values from the evaluator omega = syndromes * locator mod x^checkWords.
  Polynomial omega(size_t(checkWords), 0);
  for (int i = 0; i < checkWords; ++i)
    for (int j = 0; j <= i && j < int(locator.size()); ++j)
      omega[size_t(i)] ^= f.multiply(syndromes[size_t(i - j)], locator[size_t(j)]);
  Polynomial derivative;  // formal derivative: the odd terms shifted down
  for (size_t i = 1; i < locator.size(); ++i) derivative.push_back(i % 2 ? locator[i] : 0);
  std::vector<std::uint8_t> corrected(block.begin(), block.end());
  for (const int j : positions) {
    const std::uint8_t xInverse = f.power(-j);
    const std::uint8_t denominator = Evaluate(derivative, xInverse);
    if (denominator == 0) return false;
    // With roots from 2^0, the error value is X * omega(X^-1) / locator'(X^-1).
    const std::uint8_t value =
        f.multiply(f.power(j), f.multiply(Evaluate(omega, xInverse), f.inverse(denominator)));
    corrected[size_t(n - 1 - j)] ^= value;
  }
  // A block beyond the check words' reach may still give a locator with enough roots: the
  // corrected block must itself check.
  for (int i = 0; i < checkWords; ++i) {
    std::uint8_t s = 0;
    for (const std::uint8_t c : corrected) s = std::uint8_t(f.multiply(s, f.power(i)) ^ c);
    if (s != 0) return false;
  }
  std::copy(corrected.begin(), corrected.end(), block.begin());
  return true;
}

}  // namespace service::decode::rmqr
