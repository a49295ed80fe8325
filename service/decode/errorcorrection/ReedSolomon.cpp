#include "ReedSolomon.h"

#include <algorithm>
#include <vector>

namespace service::decode {
namespace {

// Coefficients lowest degree first.
template <class Field>
using Polynomial = std::vector<typename Field::Element>;

template <class Field>
typename Field::Element Evaluate(const Polynomial<Field>& p, typename Field::Element x) {
  const Field& f = Field::Instance();
  typename Field::Element value = 0;
  for (size_t i = p.size(); i-- > 0;) value = Field::Add(f.Multiply(value, x), p[i]);
  return value;
}

template <class Field>
Polynomial<Field> Multiply(const Polynomial<Field>& a, const Polynomial<Field>& b) {
  const Field& f = Field::Instance();
  Polynomial<Field> product(a.size() + b.size() - 1, 0);
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < b.size(); ++j)
      product[i + j] = Field::Add(product[i + j], f.Multiply(a[i], b[j]));
  return product;
}

// The block read as a polynomial at each of the code's roots; all zero where it checks.
template <class Field>
Polynomial<Field> Syndromes(std::span<const typename Field::Element> block,
                            const ReedSolomonCode& code) {
  const Field& f = Field::Instance();
  Polynomial<Field> syndromes(size_t(code.checkWords), 0);
  for (int i = 0; i < code.checkWords; ++i) {
    const typename Field::Element x = f.Power(code.firstRoot + i);
    typename Field::Element s = 0;
    for (const typename Field::Element c : block) s = Field::Add(f.Multiply(s, x), c);
    syndromes[size_t(i)] = s;
  }
  return syndromes;
}

template <class Field>
bool Clean(const Polynomial<Field>& syndromes) {
  return std::all_of(syndromes.begin(), syndromes.end(), [](auto s) { return s == 0; });
}

// Berlekamp-Massey from the erasures' locator: the locator of errors and erasures, whose
// roots are the inverses of their positions' locators. `length` is the register length
// reached, which a locator that can be trusted has as its degree.
template <class Field>
Polynomial<Field> ErrorLocator(const Polynomial<Field>& syndromes, Polynomial<Field> erasures,
                               int erased, int& length) {
  using Element = typename Field::Element;
  const Field& f = Field::Instance();
  Polynomial<Field> locator = erasures, previous = std::move(erasures);
  const int checkWords = int(syndromes.size());
  int shift = 1;
  Element previousDiscrepancy = 1;
  length = erased;
  for (int k = erased; k < checkWords; ++k) {
    Element discrepancy = 0;
    for (int i = 0; i < int(locator.size()) && i <= k; ++i)
      discrepancy =
          Field::Add(discrepancy, f.Multiply(locator[size_t(i)], syndromes[size_t(k - i)]));
    if (discrepancy == 0) {
      ++shift;
      continue;
    }
    const Element factor = f.Multiply(discrepancy, f.Inverse(previousDiscrepancy));
    Polynomial<Field> next = locator;
    if (next.size() < previous.size() + size_t(shift)) next.resize(previous.size() + size_t(shift));
    for (size_t i = 0; i < previous.size(); ++i)
      next[i + size_t(shift)] =
          Field::Subtract(next[i + size_t(shift)], f.Multiply(factor, previous[i]));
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
  return locator;
}

// Forney: the value to add at each position, from the evaluator omega = syndromes * locator
// mod x^checkWords; with roots from g^b, value = X^(1-b) * omega(X^-1) / locator'(X^-1).
// False where a position's derivative vanishes.
template <class Field>
bool AddErrorValues(std::span<typename Field::Element> block, const Polynomial<Field>& syndromes,
                    const Polynomial<Field>& locator, const std::vector<int>& positions,
                    int firstRoot) {
  const Field& f = Field::Instance();
  const int n = int(block.size()), checkWords = int(syndromes.size());
  Polynomial<Field> omega(size_t(checkWords), 0);
  for (int i = 0; i < checkWords; ++i)
    for (int j = 0; j <= i && j < int(locator.size()); ++j)
      omega[size_t(i)] =
          Field::Add(omega[size_t(i)], f.Multiply(syndromes[size_t(i - j)], locator[size_t(j)]));
  Polynomial<Field> derivative;
  for (size_t i = 1; i < locator.size(); ++i) derivative.push_back(f.Times(int(i), locator[i]));
  for (const int i : positions) {
    const int power = n - 1 - i;  // position i's locator is g^power
    const typename Field::Element xInverse = f.Power(-power);
    const typename Field::Element denominator = Evaluate<Field>(derivative, xInverse);
    if (denominator == 0) return false;
    const typename Field::Element value =
        f.Multiply(f.Power(power * (1 - firstRoot)),
                   f.Multiply(Evaluate<Field>(omega, xInverse), f.Inverse(denominator)));
    block[size_t(i)] = Field::Add(block[size_t(i)], value);
  }
  return true;
}

}  // namespace

template <class Field>
bool CorrectErrors(std::span<typename Field::Element> block, const ReedSolomonCode& code,
                   std::span<const int> erasures) {
  const Field& f = Field::Instance();
  const int n = int(block.size()), erased = int(erasures.size());
  const int usable = code.checkWords - code.keptBack;
  if (usable <= 0 || code.checkWords >= n || n > Field::kOrder - 1 || erased > usable) return false;
  Polynomial<Field> work(block.begin(), block.end());
  for (auto& c : work) c = Field::Of(int(c));
  // Position i (from the start) has locator g^(n - 1 - i).
  Polynomial<Field> erasureLocator{1};
  for (const int e : erasures) {
    if (e < 0 || e >= n) return false;
    work[size_t(e)] = 0;
    erasureLocator = Multiply<Field>(erasureLocator, {1, Field::Subtract(0, f.Power(n - 1 - e))});
  }
  const Polynomial<Field> syndromes = Syndromes<Field>(work, code);
  if (!Clean<Field>(syndromes)) {
    int length = 0;
    const Polynomial<Field> locator =
        ErrorLocator<Field>(syndromes, std::move(erasureLocator), erased, length);
    const int degree = int(locator.size()) - 1;
    const int errors = degree - erased;
    if (degree != length || errors < 0 || erased + 2 * errors > usable) return false;
    // Chien search over the block's positions.
    std::vector<int> positions;
    for (int i = 0; i < n; ++i)
      if (Evaluate<Field>(locator, f.Power(-(n - 1 - i))) == 0) positions.push_back(i);
    if (int(positions.size()) != degree) return false;
    if (!AddErrorValues<Field>(work, syndromes, locator, positions, code.firstRoot)) return false;
    // A block beyond the code's reach may still give a locator with enough roots: the
    // corrected block must itself check.
    if (!Clean<Field>(Syndromes<Field>(work, code))) return false;
  }
  std::copy(work.begin(), work.end(), block.begin());
  return true;
}

template bool CorrectErrors<Gf256>(std::span<Gf256::Element>, const ReedSolomonCode&,
                                   std::span<const int>);
template bool CorrectErrors<Gf929>(std::span<Gf929::Element>, const ReedSolomonCode&,
                                   std::span<const int>);

}  // namespace service::decode
