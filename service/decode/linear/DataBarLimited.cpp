#include "DataBarLimited.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

namespace service::decode::linear {
namespace {

constexpr int kElements = 14;  // a character: 7 odd and 7 even elements, odd first
constexpr int kDataModules = 26;
constexpr int kCheckModules = 18;
// The left guard's bar to the right guard's bar: 1 + 26 + 18 + 26 + 1 + 1 modules.
constexpr int kSymbolModules = 73;
constexpr std::int64_t kCharacterValues = 2013571;      // a character's values, both halves
constexpr std::int64_t kMostValue = 1'999'999'999'999;  // the GTIN's first 13 digits, 0 or 1 first
// Behind the right guard: 5 modules of light are part of the symbol.
constexpr float kTrailingLight = 4;

// The check character's 89 patterns, each 14 element widths, by value. The standard lists
// them as a table; this one is as Debian's zint 2.11 draws them.
constexpr std::array<std::string_view, 89> kCheckPatterns = {
    "11111111113311", "11111111123211", "11111111133111", "11111112113211", "11111112123111",
    "11111113113111", "11111211113211", "11111211123111", "11111212113111", "11111311113111",
    "11121111113211", "11121111123111", "11121112113111", "11121211113111", "11131111113111",
    "12111111113211", "12111111123111", "12111112113111", "12111211113111", "12121111113111",
    "13111111113111", "11111111212311", "11111111222211", "11111111232111", "11111112212211",
    "11111112222111", "11111113212111", "11111211212211", "11111211222111", "11111212212111",
    "11111311212111", "11121111212211", "11121111222111", "11121112212111", "11121211212111",
    "11131111212111", "12111111212211", "12111111222111", "12111112212111", "12111211212111",
    "12121111212111", "13111111212111", "11111111311311", "11111111321211", "11111112311211",
    "11121111311211", "12111111311211", "11111121112311", "11111121122211", "11111121132111",
    "11111122112211", "11121121112211", "11121121122111", "11121122112111", "11121221112111",
    "11131121112111", "12111121112211", "12111121122111", "12121121112111", "11112111112311",
    "11112111122211", "11112111132111", "11112112112211", "11112112122111", "11112211112211",
    "12112111112211", "12112111122111", "12112112112111", "12112211112111", "12122111112111",
    "13112111112111", "11211111112311", "11211111122211", "11211111132111", "11211112112211",
    "11211112122111", "11211113112111", "11211211112211", "11211211122111", "11221111112211",
    "21111111122211", "21111111132111", "21111112112211", "21111112122111", "21111113112111",
    "21111211122111", "21111212112111", "21121111122111", "21111111221211",
};

using Widths = std::array<int, kElements>;

// The groups a data character's value falls in, in value order: the modules of its odd
// elements and the widest any of them may be. The even elements take the rest of the 26
// modules, at most 9 minus the odd widest each, and at least one of them is narrow.
struct Group {
  int oddModules;
  int oddWidest;
};
constexpr Group kGroups[] = {{17, 6}, {13, 5}, {9, 3}, {15, 5}, {11, 4}, {19, 8}, {7, 1}};

// Sequences of `elements` widths from 1 to `widest` summing to `modules`; with `needNarrow`,
// only those holding a width of 1. Counted once for every case a character can ask.
std::int64_t Sequences(int elements, int modules, int widest, bool needNarrow) {
  constexpr int kMostElements = 7, kMostModules = kDataModules, kMostWidest = 9;
  using Table = std::array<
      std::array<std::array<std::array<std::int64_t, 2>, kMostWidest + 1>, kMostModules + 1>,
      kMostElements + 1>;
  static const Table table = [] {
    Table t{};
    for (int w = 1; w <= kMostWidest; ++w) t[0][0][std::size_t(w)][0] = 1;
    for (int e = 1; e <= kMostElements; ++e)
      for (int m = 0; m <= kMostModules; ++m)
        for (int w = 1; w <= kMostWidest; ++w)
          for (int narrow = 0; narrow < 2; ++narrow) {
            std::int64_t count = 0;
            for (int first = 1; first <= std::min(w, m); ++first)
              count += t[std::size_t(e - 1)][std::size_t(m - first)][std::size_t(w)]
                        [std::size_t(narrow && first != 1)];
            t[std::size_t(e)][std::size_t(m)][std::size_t(w)][std::size_t(narrow)] = count;
          }
    return t;
  }();
  if (elements < 0 || elements > kMostElements || modules < 0 || modules > kMostModules ||
      widest < 1 || widest > kMostWidest)
    return 0;
  return table[std::size_t(elements)][std::size_t(modules)][std::size_t(widest)][needNarrow];
}

// The rank of `widths` among those sequences, the first element varying slowest.
std::int64_t Rank(const std::array<int, 7>& widths, int widest, bool needNarrow) {
  int modules = 0;
  for (int w : widths) modules += w;
  std::int64_t rank = 0;
  for (int i = 0; i < 7; ++i) {
    for (int smaller = 1; smaller < widths[std::size_t(i)]; ++smaller)
      rank += Sequences(6 - i, modules - smaller, widest, needNarrow && smaller != 1);
    modules -= widths[std::size_t(i)];
    needNarrow = needNarrow && widths[std::size_t(i)] != 1;
  }
  return rank;
}

// The data character's value, 0 to 2013570, or nothing where the widths are none of its.
std::optional<std::int64_t> CharacterValue(const Widths& widths) {
  std::array<int, 7> odd{}, even{};
  int oddModules = 0;
  for (int i = 0; i < 7; ++i) {
    odd[std::size_t(i)] = widths[std::size_t(2 * i)];
    even[std::size_t(i)] = widths[std::size_t(2 * i + 1)];
    oddModules += odd[std::size_t(i)];
  }
  std::int64_t first = 0;
  for (const Group& g : kGroups) {
    const int evenModules = kDataModules - g.oddModules, evenWidest = 9 - g.oddWidest;
    const std::int64_t oddCount = Sequences(7, g.oddModules, g.oddWidest, false);
    const std::int64_t evenCount = Sequences(7, evenModules, evenWidest, true);
    if (g.oddModules == oddModules) {
      const bool fits =
          std::all_of(odd.begin(), odd.end(), [&](int w) { return w <= g.oddWidest; }) &&
          std::all_of(even.begin(), even.end(), [&](int w) { return w <= evenWidest; }) &&
          std::find(even.begin(), even.end(), 1) != even.end();
      if (!fits) return std::nullopt;
      return first + Rank(odd, g.oddWidest, false) * evenCount + Rank(even, evenWidest, true);
    }
    first += oddCount * evenCount;
  }
  return std::nullopt;
}

std::optional<int> CheckValue(const Widths& widths) {
  std::array<char, kElements> pattern{};
  for (int i = 0; i < kElements; ++i) {
    if (widths[std::size_t(i)] > 9) return std::nullopt;
    pattern[std::size_t(i)] = char('0' + widths[std::size_t(i)]);
  }
  const std::string_view seen(pattern.data(), pattern.size());
  const auto it = std::find(kCheckPatterns.begin(), kCheckPatterns.end(), seen);
  if (it == kCheckPatterns.end()) return std::nullopt;
  return int(it - kCheckPatterns.begin());
}

// Whole-module widths for the 14 elements from `first` that fill `modules`: rounded, then
// the elements furthest from their rounding moved until the sum fits. `oddShift` moves one
// further module from the even elements to the odd ones (or back, negative), for bars
// that ink spread made wider.
std::optional<Widths> ToModules(const Row& row, int first, int modules, int oddShift) {
  const float total = row.span(first, first + kElements);
  std::array<float, kElements> exact{};
  Widths widths{};
  int sum = 0;
  for (int i = 0; i < kElements; ++i) {
    exact[std::size_t(i)] = row.size(first + i) * float(modules) / total;
    widths[std::size_t(i)] = std::max(1, int(std::lround(exact[std::size_t(i)])));
    sum += widths[std::size_t(i)];
  }
  // Moves a module to (+1) or from (-1) the element of parity `parity` (0 odd, 1 even, -1
  // either) that rounding left furthest that way.
  auto move = [&](int by, int parity) {
    int best = -1;
    float bestError = 0;
    for (int i = 0; i < kElements; ++i) {
      if (parity >= 0 && i % 2 != parity) continue;
      if (by < 0 && widths[std::size_t(i)] == 1) continue;
      const float error = (exact[std::size_t(i)] - float(widths[std::size_t(i)])) * float(by);
      if (best < 0 || error > bestError) best = i, bestError = error;
    }
    if (best < 0) return false;
    widths[std::size_t(best)] += by;
    return true;
  };
  for (; sum < modules; ++sum)
    if (!move(+1, -1)) return std::nullopt;
  for (; sum > modules; --sum)
    if (!move(-1, -1)) return std::nullopt;
  if (oddShift != 0 && (!move(oddShift, 0) || !move(-oddShift, 1))) return std::nullopt;
  return widths;
}

struct DataCharacter {
  Widths widths;
  std::int64_t value;
};

// The widths are tried as measured, then with a module moved between odd and even elements.
constexpr int kOddShifts[] = {0, -1, 1};

std::optional<DataCharacter> ReadDataCharacter(const Row& row, int first) {
  for (int shift : kOddShifts) {
    const std::optional<Widths> widths = ToModules(row, first, kDataModules, shift);
    if (!widths) continue;
    if (std::optional<std::int64_t> value = CharacterValue(*widths)) return {{*widths, *value}};
  }
  return std::nullopt;
}

std::optional<int> ReadCheckCharacter(const Row& row, int first) {
  for (int shift : kOddShifts) {
    const std::optional<Widths> widths = ToModules(row, first, kCheckModules, shift);
    if (!widths) continue;
    if (std::optional<int> value = CheckValue(*widths)) return value;
  }
  return std::nullopt;
}

int GtinCheckDigit(std::int64_t first13) {
  int sum = 0;
  for (int i = 0; i < 13; ++i, first13 /= 10) sum += int(first13 % 10) * (i % 2 == 0 ? 3 : 1);
  return (10 - sum % 10) % 10;
}

// A symbol whose left guard bar is element `guard`.
std::optional<RowRead> ReadFrom(const Row& row, int guard) {
  const int left = guard + 1, check = left + kElements, right = check + kElements;
  const int rightGuard = right + kElements;  // its space, then its bar
  if (rightGuard + 1 >= row.count()) return std::nullopt;
  const float module = row.span(guard, rightGuard + 2) / kSymbolModules;
  if (module < 0.8f) return std::nullopt;
  if (!row.quietBefore(guard, 0.5f * module)) return std::nullopt;
  if (!Near(row.size(guard), 1, module, 0.7f) || !Near(row.size(rightGuard), 1, module, 0.7f) ||
      !Near(row.size(rightGuard + 1), 1, module, 0.7f))
    return std::nullopt;
  if (!row.quietAfter(rightGuard + 1, kTrailingLight * module)) return std::nullopt;
  if (!Near(row.span(left, check), kDataModules, module, 1.5f) ||
      !Near(row.span(check, right), kCheckModules, module, 1.5f) ||
      !Near(row.span(right, rightGuard), kDataModules, module, 1.5f))
    return std::nullopt;

  const std::optional<DataCharacter> leftChar = ReadDataCharacter(row, left);
  if (!leftChar) return std::nullopt;
  const std::optional<DataCharacter> rightChar = ReadDataCharacter(row, right);
  if (!rightChar) return std::nullopt;
  const std::optional<int> checkChar = ReadCheckCharacter(row, check);
  if (!checkChar) return std::nullopt;

  // Each element's width weighted by 3 to the power of its place, left then right, mod 89.
  int sum = 0, weight = 1;
  for (const Widths* widths : {&leftChar->widths, &rightChar->widths}) {
    for (int w : *widths) {
      sum = (sum + w * weight) % 89;
      weight = weight * 3 % 89;
    }
  }
  if (sum != *checkChar) return std::nullopt;

  const std::int64_t value = leftChar->value * kCharacterValues + rightChar->value;
  if (value > kMostValue) return std::nullopt;
  RowRead read;
  const QString gtin =
      QStringLiteral("%1%2").arg(value, 13, 10, QLatin1Char('0')).arg(GtinCheckDigit(value));
  read.text = QStringLiteral("01") + gtin;
  read.symbologyIdentifier = QStringLiteral("]e0");
  read.hri = QStringLiteral("(01)") + gtin;
  PlaceOnRow(read, row, row.start(guard), row.end(rightGuard + 1));
  return read;
}

}  // namespace

void ReadDataBarLimitedInRow(const Row& row, std::vector<RowRead>& reads) {
  for (int element = 0; element + 3 * kElements + 2 < row.count(); ++element) {
    if (!row.dark(element)) continue;
    if (std::optional<RowRead> read = ReadFrom(row, element)) reads.push_back(std::move(*read));
  }
}

}  // namespace service::decode::linear
