#include "Telepen.h"

#include <QByteArray>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

namespace service::decode::linear {
namespace {

constexpr std::uint8_t kStart = 0x5F;       // '_', with its even parity bit
constexpr std::uint8_t kStop = 0xFA;        // 'z', with its even parity bit
constexpr std::uint8_t kSwitchMode = 0x10;  // DLE: ASCII to numeric and back
// Light on either side, in modules. The symbology asks for more; photos crop close.
constexpr float kQuietZone = 3;

// Bits in the order they are drawn (each character least significant bit first), from a
// bar and the space after it: 1 for narrow-narrow, 00 for wide-narrow, 010 for wide-wide;
// narrow-wide begins a run 01…10, whose middle ones are narrow-narrow and whose end 10 is a
// further narrow-wide.
class BitStream {
 public:
  // False where the pair is no element of the code.
  bool add(bool wideBar, bool wideSpace) {
    if (inRun_) {
      if (wideBar) return false;
      push(wideSpace ? "10" : "1");
      inRun_ = !wideSpace;
    } else if (!wideBar) {
      push(wideSpace ? "01" : "1");
      inRun_ = wideSpace;
    } else {
      push(wideSpace ? "010" : "00");
    }
    return true;
  }
  bool complete() const { return !inRun_ && bits_.size() % 8 == 0; }
  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> out(bits_.size() / 8, 0);
    for (std::size_t i = 0; i < out.size() * 8; ++i)
      if (bits_[i]) out[i / 8] |= std::uint8_t(1u << (i % 8));
    return out;
  }

 private:
  void push(std::string_view bits) {
    for (char bit : bits) bits_.push_back(bit == '1');
  }
  std::vector<bool> bits_;
  bool inRun_ = false;
};

// The text of the data characters, or nothing where a numeric part holds a character that
// is no digit pair.
std::optional<QString> TextOf(const std::vector<std::uint8_t>& values) {
  QString text;
  bool numeric = false;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const int value = values[i];
    if (value == kSwitchMode) {
      numeric = !numeric;
      continue;
    }
    if (!numeric) {
      text += QChar(value);
    } else if (value >= 27) {
      text += QString::asprintf("%02d", value - 27);
    } else if (value >= 17) {
      // An odd digit count ends on one digit and an X.
      const bool last = i + 1 == values.size() || values[i + 1] == kSwitchMode;
      if (!last) return std::nullopt;
      text += QChar(u'0' + (value - 17));
      text += QLatin1Char('X');
    } else {
      return std::nullopt;
    }
  }
  return text;
}

// A bar and the space after it: their kinds from their widths, measured against the
// narrow and wide widths the start character shows, which printers make anywhere from 2 to
// over 3 to 1.
class PairReader {
 public:
  PairReader(float narrow, float wide, float barGain)
      : narrow_(narrow), wide_(wide), barGain_(barGain) {}
  float narrow() const { return narrow_; }

  // False where the widths are no pair of the code.
  bool read(float bar, float space, bool& wideBar, bool& wideSpace) {
    const float sum = bar + space;
    const float sums[] = {2 * narrow_, narrow_ + wide_, 2 * wide_};
    int kind = 0;
    for (int k = 1; k < 3; ++k)
      if (std::abs(sum - sums[k]) < std::abs(sum - sums[kind])) kind = k;
    if (std::abs(sum - sums[kind]) > 0.4f * (wide_ - narrow_)) return false;
    wideBar = kind == 2 || (kind == 1 && bar - space > 2 * barGain_);
    wideSpace = kind == 2 || (kind == 1 && !wideBar);
    // Follows a symbol that narrows with perspective or curvature.
    const float scale = sum / sums[kind];
    narrow_ *= 0.8f + 0.2f * scale;
    wide_ *= 0.8f + 0.2f * scale;
    return true;
  }

 private:
  float narrow_, wide_;
  float barGain_;  // how much wider than its space ink spread made each bar, half of it
};

// A symbol whose start character's first bar is element `first`.
std::optional<RowRead> ReadFrom(const Row& row, int first) {
  // The start character: five narrow pairs and a wide one.
  if (first + 12 >= row.count()) return std::nullopt;
  float bars = 0, spaces = 0;
  for (int i = 0; i < 10; i += 2) bars += row.size(first + i), spaces += row.size(first + i + 1);
  const float narrow = (bars + spaces) / 10, wide = row.span(first + 10, first + 12) / 2;
  if (narrow < 0.8f || wide < 2 * narrow || wide > 3.6f * narrow) return std::nullopt;
  for (int i = 0; i < 10; ++i)
    if (!Near(row.size(first + i), 1, narrow, 0.6f)) return std::nullopt;
  if (!row.quietBefore(first, kQuietZone * narrow)) return std::nullopt;
  PairReader pairs(narrow, wide, (bars - spaces) / 10);

  BitStream bits;
  int bar = first;
  bool ended = false;
  while (bar < row.count()) {
    if (bar == row.count() - 1) {  // the last bar at the picture's edge
      bits.add(false, false);
      ended = true;
      break;
    }
    const int space = bar + 1;
    if (row.touchesBorder(space) || row.size(space) > 1.5f * wide) {
      // The last bar is narrow and its space lies in the quiet zone.
      if (!Near(row.size(bar), 1, pairs.narrow(), 0.7f)) return std::nullopt;
      if (!row.quietAfter(bar, kQuietZone * pairs.narrow())) return std::nullopt;
      bits.add(false, false);
      ended = true;
      break;
    }
    bool wideBar = false, wideSpace = false;
    if (!pairs.read(row.size(bar), row.size(space), wideBar, wideSpace)) return std::nullopt;
    if (!bits.add(wideBar, wideSpace)) return std::nullopt;
    bar += 2;
  }
  if (!ended || !bits.complete()) return std::nullopt;

  const std::vector<std::uint8_t> bytes = bits.bytes();
  // Start, a data character at least, the check character and the stop.
  if (bytes.size() < 4 || bytes.front() != kStart || bytes.back() != kStop) return std::nullopt;
  int sum = 0;
  std::vector<std::uint8_t> values;
  for (std::size_t i = 1; i + 1 < bytes.size(); ++i) {
    if (std::popcount(bytes[i]) % 2 != 0) return std::nullopt;  // even parity
    const std::uint8_t value = bytes[i] & 0x7F;
    sum += value;
    if (i + 2 < bytes.size()) values.push_back(value);
  }
  if (sum % 127 != 0) return std::nullopt;
  const std::optional<QString> text = TextOf(values);
  if (!text) return std::nullopt;

  RowRead read;
  read.text = *text;
  // Full ASCII, or with a numeric part after a DLE.
  const bool numericPart = std::find(values.begin(), values.end(), kSwitchMode) != values.end();
  read.symbologyIdentifier = numericPart ? QStringLiteral("]B4") : QStringLiteral("]B0");
  PlaceOnRow(read, row, row.start(first), row.end(bar));
  return read;
}

}  // namespace

void ReadTelepenInRow(const Row& row, std::vector<RowRead>& reads) {
  // A bar at the picture's edge may begin a symbol cropped without its quiet zone.
  for (int element = 0; element + 12 < row.count(); ++element) {
    if (!row.dark(element)) continue;
    if (std::optional<RowRead> read = ReadFrom(row, element)) reads.push_back(std::move(*read));
  }
}

}  // namespace service::decode::linear
