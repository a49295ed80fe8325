#include "Compaction.h"

#include "content/ByteRuns.h"

#include <array>
#include <cstdint>
#include <vector>

namespace service::decode::micropdf417 {
namespace {

enum Codeword : int {
  kTextLatch = 900,
  kByteLatch = 901,
  kNumericLatch = 902,
  kByteShift = 913,
  kLinkedOther = 918,
  kLinked = 920,
  kReaderInitialisation = 921,
  kMacroTerminator = 922,
  kMacroOptionalField = 923,
  kByteLatchSix = 924,
  kEciUserDefined = 925,
  kEciGeneralPurpose = 926,
  kEciCharacterSet = 927,
  kMacroControlBlock = 928,
};

// The four sub-modes of text compaction, 30 values each; below 0 the value is no character.
enum SubMode : std::uint8_t { kAlpha, kLower, kMixed, kPunctuation };
constexpr int kLatchLower = -1, kLatchMixed = -2, kLatchAlpha = -3, kLatchPunctuation = -4,
              kShiftPunctuation = -5, kShiftAlpha = -6;

constexpr std::array<std::array<int, 30>, 4> kTextValues = [] {
  std::array<std::array<int, 30>, 4> t{};
  for (int i = 0; i < 26; ++i) t[kAlpha][size_t(i)] = 'A' + i, t[kLower][size_t(i)] = 'a' + i;
  t[kAlpha][26] = t[kLower][26] = t[kMixed][26] = ' ';
  t[kAlpha][27] = kLatchLower, t[kAlpha][28] = kLatchMixed, t[kAlpha][29] = kShiftPunctuation;
  t[kLower][27] = kShiftAlpha, t[kLower][28] = kLatchMixed, t[kLower][29] = kShiftPunctuation;
  constexpr char kMixedCharacters[] = "0123456789&\r\t,:#-.$/+%*=^";
  for (int i = 0; i < 25; ++i) t[kMixed][size_t(i)] = kMixedCharacters[i];
  t[kMixed][25] = kLatchPunctuation, t[kMixed][27] = kLatchLower, t[kMixed][28] = kLatchAlpha;
  t[kMixed][29] = kShiftPunctuation;
  constexpr char kPunctuationCharacters[] = ";<>@[\\]_`~!\r\t,:\n-.$/\"|*()?{}'";
  for (int i = 0; i < 29; ++i) t[kPunctuation][size_t(i)] = kPunctuationCharacters[i];
  t[kPunctuation][29] = kLatchAlpha;
  return t;
}();

class TextCompaction {
 public:
  void reset() { mode_ = kAlpha, shift_ = -1; }
  // One sub-mode value; a character goes to the message.
  void add(int value, ByteRuns& message) {
    const SubMode mode = shift_ >= 0 ? SubMode(shift_) : mode_;
    shift_ = -1;
    const int meaning = kTextValues[mode][size_t(value)];
    switch (meaning) {
      case kLatchLower:
        mode_ = kLower;
        break;
      case kLatchMixed:
        mode_ = kMixed;
        break;
      case kLatchAlpha:
        mode_ = kAlpha;
        break;
      case kLatchPunctuation:
        mode_ = kPunctuation;
        break;
      case kShiftPunctuation:
        shift_ = kPunctuation;
        break;
      case kShiftAlpha:
        shift_ = kAlpha;
        break;
      default:
        message.append(char(meaning));
    }
  }

 private:
  SubMode mode_ = kAlpha;
  int shift_ = -1;
};

bool IsEci(int codeword) {
  return codeword == kEciUserDefined || codeword == kEciGeneralPurpose ||
         codeword == kEciCharacterSet;
}

// Where the run of data codewords (below 900) from `from` ends.
size_t RunEnd(std::span<const int> codewords, size_t from) {
  while (from < codewords.size() && codewords[from] < kTextLatch) ++from;
  return from;
}

// Byte compaction: five codewords for six bytes, base 900 to base 256; with 901 the last one
// to five codewords of the mode (not of a run that an ECI interrupts) a byte each.
bool AddBytes(std::span<const int> run, bool sixEach, bool modeEnds, ByteRuns& message) {
  size_t single = sixEach ? 0 : run.size() % 5;
  if (!sixEach && single == 0 && modeEnds) single = std::min<size_t>(5, run.size());
  const size_t grouped = run.size() - single;
  if (grouped % 5 != 0) return false;
  for (size_t g = 0; g < grouped; g += 5) {
    std::uint64_t value = 0;
    for (size_t i = 0; i < 5; ++i) value = value * 900 + std::uint64_t(run[g + i]);
    if (value >> 48) return false;
    for (int shift = 40; shift >= 0; shift -= 8) message.append(char(value >> shift));
  }
  for (size_t i = grouped; i < run.size(); ++i) {
    if (run[i] > 255) return false;
    message.append(char(run[i]));
  }
  return true;
}

// The decimal digits of base-900 digits, without the leading 1 that each group of numeric
// compaction carries.
std::optional<QByteArray> Base900ToDecimal(std::span<const int> digits) {
  // Little-endian limbs of nine decimal digits.
  std::vector<std::uint32_t> limbs{0};
  for (const int d : digits) {
    std::uint64_t carry = std::uint64_t(d);
    for (std::uint32_t& limb : limbs) {
      const std::uint64_t v = std::uint64_t(limb) * 900 + carry;
      limb = std::uint32_t(v % 1'000'000'000);
      carry = v / 1'000'000'000;
    }
    if (carry) limbs.push_back(std::uint32_t(carry));
  }
  QByteArray decimal = QByteArray::number(limbs.back());
  for (size_t i = limbs.size() - 1; i-- > 0;)
    decimal += QByteArray::number(limbs[i]).rightJustified(9, '0');
  if (!decimal.startsWith('1')) return std::nullopt;
  return decimal.mid(1);
}

bool AddDigits(std::span<const int> run, ByteRuns& message) {
  for (size_t g = 0; g < run.size(); g += 15) {
    const std::optional<QByteArray> digits =
        Base900ToDecimal(run.subspan(g, std::min<size_t>(15, run.size() - g)));
    if (!digits) return false;
    if (!digits->isEmpty()) message.append(*digits);
  }
  return true;
}

// The structured-append control block: the segment index, the file ID and optional fields,
// to the end of the data.
bool ReadControlBlock(std::span<const int> block, SequencePart& sequence) {
  if (block.size() < 2 || block[0] >= kTextLatch || block[1] >= kTextLatch) return false;
  const std::optional<QByteArray> index = Base900ToDecimal(block.first(2));
  if (!index || index->size() != 5) return false;
  size_t at = 2;
  QString id;
  while (at < block.size() && block[at] < kTextLatch)
    id += QStringLiteral("%1").arg(block[at++], 3, 10, QLatin1Char('0'));
  int count = 0;
  bool last = false;
  while (at < block.size()) {
    if (block[at] == kMacroTerminator) {
      last = true;
      ++at;
      continue;
    }
    if (block[at] != kMacroOptionalField || at + 1 >= block.size()) return false;
    const int field = block[at + 1];
    at += 2;
    const size_t end = RunEnd(block, at);
    if (field == 1) {  // the segment count, in numeric compaction
      const std::optional<QByteArray> digits = Base900ToDecimal(block.subspan(at, end - at));
      if (!digits || digits->isEmpty() || digits->size() > 5) return false;
      count = digits->toInt();
    } else if (field < 0 || field > 6) {
      return false;
    }
    at = end;
  }
  sequence.index = index->toInt();
  sequence.count = last ? sequence.index + 1 : count;
  sequence.id = id;
  return sequence.count == 0 || sequence.index < sequence.count;
}

enum class Mode { Text, Bytes, BytesSixEach, Numeric };

// A first codeword that stands for Code 128 emulation, with the mode it implies.
struct Emulation {
  int codeword;
  const char* identifier;
  Mode mode;
  bool gs1;
};
constexpr Emulation kEmulations[] = {
    {903, "]L3", Mode::Text, true},  {904, "]L3", Mode::Numeric, true},
    {908, "]L4", Mode::Text, false}, {909, "]L4", Mode::Numeric, false},
    {910, "]L5", Mode::Text, false}, {911, "]L5", Mode::Numeric, false},
};

// The codewords read one after another, in the mode their latches set.
class Decoding {
 public:
  explicit Decoding(std::span<const int> codewords) : codewords_(codewords) {}
  std::optional<Content> run();

 private:
  void readEmulation();
  bool readData();
  bool readControl(int codeword);
  // Whether `count` data codewords (below 900) follow.
  bool dataFollows(size_t count) const;

  std::span<const int> codewords_;
  size_t at_ = 0;
  Mode mode_ = Mode::Text;
  Content content_;
  ByteRuns message_;
  TextCompaction text_;
};

std::optional<Content> Decoding::run() {
  content_.symbologyIdentifier = QStringLiteral("]L2");
  readEmulation();
  while (at_ < codewords_.size()) {
    const int c = codewords_[at_];
    if (c < 0 || c >= 929) return std::nullopt;
    if (!(c < kTextLatch ? readData() : readControl(codewords_[at_++]))) return std::nullopt;
  }
  content_.eci = message_.firstEci();
  if (content_.eci >= 0 && content_.symbologyIdentifier == QLatin1String("]L2"))
    content_.symbologyIdentifier = QStringLiteral("]L1");
  content_.bytes = message_.bytes();
  content_.text = message_.text();
  if (content_.bytes.isEmpty() && content_.sequence.index < 0) return std::nullopt;
  return content_;
}

void Decoding::readEmulation() {
  if (codewords_.empty()) return;
  for (const Emulation& e : kEmulations) {
    if (e.codeword != codewords_[0]) continue;
    content_.symbologyIdentifier = QString::fromLatin1(e.identifier);
    content_.gs1 = e.gs1;
    mode_ = e.mode;
    at_ = 1;
  }
}

// The run of data codewords from here, in the mode in force.
bool Decoding::readData() {
  const size_t end = RunEnd(codewords_, at_);
  const std::span<const int> run = codewords_.subspan(at_, end - at_);
  at_ = end;
  switch (mode_) {
    case Mode::Text:
      for (const int pair : run) {
        text_.add(pair / 30, message_);
        text_.add(pair % 30, message_);
      }
      return true;
    case Mode::Bytes:
    case Mode::BytesSixEach: {
      const bool eciFollows = end < codewords_.size() && IsEci(codewords_[end]);
      return AddBytes(run, mode_ == Mode::BytesSixEach, !eciFollows, message_);
    }
    case Mode::Numeric:
      return AddDigits(run, message_);
  }
  return false;
}

bool Decoding::dataFollows(size_t count) const {
  if (at_ + count > codewords_.size()) return false;
  for (size_t i = 0; i < count; ++i)
    if (codewords_[at_ + i] >= kTextLatch) return false;
  return true;
}

// A latch, shift, ECI or control block, its data codewords taken with it; false where it has
// no meaning here.
bool Decoding::readControl(int codeword) {
  switch (codeword) {
    case kTextLatch:
      mode_ = Mode::Text;
      text_.reset();
      return true;
    case kByteLatch:
      mode_ = Mode::Bytes;
      return true;
    case kByteLatchSix:
      mode_ = Mode::BytesSixEach;
      return true;
    case kNumericLatch:
      mode_ = Mode::Numeric;
      return true;
    case kByteShift:
      if (mode_ != Mode::Text || at_ >= codewords_.size() || codewords_[at_] > 255) return false;
      message_.append(char(codewords_[at_++]));
      return true;
    case kEciCharacterSet:
    case kEciUserDefined:
      if (!dataFollows(1)) return false;
      message_.setEci((codeword == kEciUserDefined ? 810'900 : 0) + codewords_[at_++]);
      return true;
    case kEciGeneralPurpose:
      if (!dataFollows(2)) return false;
      message_.setEci(900 + codewords_[at_] * 900 + codewords_[at_ + 1]);
      at_ += 2;
      return true;
    case kReaderInitialisation:
      return at_ == 1;
    case kMacroControlBlock:
      if (!ReadControlBlock(codewords_.subspan(at_), content_.sequence)) return false;
      at_ = codewords_.size();
      return true;
    default:  // linked (composite) symbols, reserved codewords and misplaced macro fields
      return false;
  }
}

}  // namespace

std::optional<Content> DecodeCodewords(std::span<const int> codewords) {
  return Decoding(codewords).run();
}

}  // namespace service::decode::micropdf417
