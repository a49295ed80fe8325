#include "ReedSolomon.h"

#include <array>
#include <vector>

namespace service::decode::micropdf417 {
namespace {

constexpr int kPrime = 929;

struct Field {
  std::array<int, 2 * kPrime> exp{};
  std::array<int, kPrime> log{};
  Field() {
    int value = 1;
    for (int i = 0; i < kPrime - 1; ++i) {
      exp[size_t(i)] = value;
      log[size_t(value)] = i;
      value = value * 3 % kPrime;
    }
    for (int i = kPrime - 1; i < 2 * kPrime; ++i) exp[size_t(i)] = exp[size_t(i - (kPrime - 1))];
  }
  int multiply(int a, int b) const { return a && b ? exp[size_t(log[a] + log[b])] : 0; }
  int inverse(int a) const { return exp[size_t(kPrime - 1 - log[a])]; }
  int power(int n) const { return exp[size_t(((n % (kPrime - 1)) + (kPrime - 1)) % (kPrime - 1))]; }
  static int add(int a, int b) { return (a + b) % kPrime; }
  static int subtract(int a, int b) { return (a - b + kPrime) % kPrime; }
};

const Field& GF() {
  static const Field field;
  return field;
}

// Coefficients lowest degree first.
using Polynomial = std::vector<int>;

int Evaluate(const Polynomial& p, int x) {
  const Field& f = GF();
  int value = 0;
  for (size_t i = p.size(); i-- > 0;) value = Field::add(f.multiply(value, x), p[i]);
  return value;
}

Polynomial Multiply(const Polynomial& a, const Polynomial& b) {
  const Field& f = GF();
  Polynomial product(a.size() + b.size() - 1, 0);
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < b.size(); ++j)
      product[i + j] = Field::add(product[i + j], f.multiply(a[i], b[j]));
  return product;
}

// The syndromes S_1 .. S_checkWords of the block read as a polynomial, first codeword the
// highest power; all zero where it checks.
std::vector<int> Syndromes(std::span<const int> block, int checkWords, bool& clean) {
  const Field& f = GF();
  std::vector<int> syndromes(size_t(checkWords), 0);
  clean = true;
  for (int i = 0; i < checkWords; ++i) {
    const int x = f.power(i + 1);
    int s = 0;
    for (const int c : block) s = Field::add(f.multiply(s, x), c);
    syndromes[size_t(i)] = s;
    clean = clean && s == 0;
  }
  return syndromes;
}

}  // namespace

bool CorrectCodewords(std::span<int> codewords, int checkWords, std::span<const int> erasures) {
  const Field& f = GF();
  const int n = int(codewords.size());
  const int erased = int(erasures.size());
  if (checkWords < 3 || checkWords >= n || n >= kPrime - 1 || erased > checkWords - 2) return false;
  std::vector<int> block(codewords.begin(), codewords.end());
  for (int& c : block) c = c >= 0 && c < kPrime ? c : 0;
  for (const int e : erasures) {
    if (e < 0 || e >= n) return false;
    block[size_t(e)] = 0;
  }
  bool clean = false;
  const std::vector<int> syndromes = Syndromes(block, checkWords, clean);
  if (clean) {
    std::copy(block.begin(), block.end(), codewords.begin());
    return true;
  }

  // Position i (from the start) has locator 3^(n - 1 - i).
  const auto locatorOf = [&](int i) { return f.power(n - 1 - i); };
  Polynomial erasureLocator{1};
  for (const int e : erasures)
    erasureLocator = Multiply(erasureLocator, {1, Field::subtract(0, locatorOf(e))});

  // Berlekamp-Massey from the erasure locator: the errors-and-erasures locator.
  Polynomial locator = erasureLocator, previous = erasureLocator;
  int length = erased, shift = 1, previousDiscrepancy = 1;
  for (int k = erased; k < checkWords; ++k) {
    int discrepancy = 0;
    for (int i = 0; i < int(locator.size()) && i <= k; ++i)
      discrepancy =
          Field::add(discrepancy, f.multiply(locator[size_t(i)], syndromes[size_t(k - i)]));
    if (discrepancy == 0) {
      ++shift;
      continue;
    }
    const int factor = f.multiply(discrepancy, f.inverse(previousDiscrepancy));
    Polynomial next = locator;
    if (next.size() < previous.size() + size_t(shift)) next.resize(previous.size() + size_t(shift));
    for (size_t i = 0; i < previous.size(); ++i)
      next[i + size_t(shift)] =
          Field::subtract(next[i + size_t(shift)], f.multiply(factor, previous[i]));
    if (2 * length <= k + erased) {
      previous = locator;
      length = k + 1 + erased - length;
      previousDiscrepancy = discrepancy;
      shift = 1;
    } else {
      ++shift;
    }
    locator = std::move(next);
  }
  while (locator.size() > 1 && locator.back() == 0) locator.pop_back();
  const int degree = int(locator.size()) - 1;
  const int errors = degree - erased;
  if (errors < 0 || erased + 2 * errors > checkWords - 2) return false;

  // Chien search: the roots are the inverses of the locators of the positions in error.
  std::vector<int> positions;
  for (int i = 0; i < n; ++i)
    if (Evaluate(locator, f.inverse(locatorOf(i))) == 0) positions.push_back(i);
  if (int(positions.size()) != degree) return false;

  // Forney, for roots from 3^1: value = -omega(X^-1) / locator'(X^-1).
  Polynomial omega(size_t(checkWords), 0);
  for (int i = 0; i < checkWords; ++i)
    for (int j = 0; j <= i && j < int(locator.size()); ++j)
      omega[size_t(i)] =
          Field::add(omega[size_t(i)], f.multiply(syndromes[size_t(i - j)], locator[size_t(j)]));
  Polynomial derivative;
  for (size_t i = 1; i < locator.size(); ++i)
    derivative.push_back(f.multiply(int(i % kPrime), locator[i]));
  for (const int i : positions) {
    const int xInverse = f.inverse(locatorOf(i));
    const int denominator = Evaluate(derivative, xInverse);
    if (denominator == 0) return false;
    const int value = f.multiply(Evaluate(omega, xInverse), f.inverse(denominator));
    block[size_t(i)] = Field::add(block[size_t(i)], value);
  }
  Syndromes(block, checkWords, clean);
  if (!clean) return false;
  std::copy(block.begin(), block.end(), codewords.begin());
  return true;
}

}  // namespace service::decode::micropdf417
