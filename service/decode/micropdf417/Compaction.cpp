#include "Compaction.h"

#include "content/TextDecision.h"

#include <QStringDecoder>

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

// The message is built from runs of bytes that share a character set.
struct Run {
  QByteArray bytes;
  int eci = -1;
};

class Message {
 public:
  void setEci(int eci) {
    eci_ = eci;
    if (first_ < 0) first_ = eci;
  }
  int firstEci() const { return first_; }
  void append(char byte) {
    if (runs_.empty() || runs_.back().eci != eci_) runs_.push_back({{}, eci_});
    runs_.back().bytes.append(byte);
  }
  void append(const QByteArray& bytes) {
    for (const char b : bytes) append(b);
  }
  void finish(Content& content) const {
    bool named = false;
    QString engineText;
    for (const Run& run : runs_) {
      content.bytes.append(run.bytes);
      engineText += TextInCharacterSet(run.bytes, run.eci, named);
    }
    content.text = DecideText(content.bytes, engineText, named);
  }

 private:
  std::vector<Run> runs_;
  int eci_ = -1;
  int first_ = -1;
};

class TextCompaction {
 public:
  void reset() { mode_ = kAlpha, shift_ = -1; }
  // One sub-mode value; a character goes to the message.
  void add(int value, Message& message) {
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
bool AddBytes(std::span<const int> run, bool sixEach, bool modeEnds, Message& message) {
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

bool AddDigits(std::span<const int> run, Message& message) {
  for (size_t g = 0; g < run.size(); g += 15) {
    const std::optional<QByteArray> digits =
        Base900ToDecimal(run.subspan(g, std::min<size_t>(15, run.size() - g)));
    if (!digits) return false;
    message.append(*digits);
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

}  // namespace

std::optional<Content> DecodeCodewords(std::span<const int> codewords) {
  Content content;
  content.symbologyIdentifier = QStringLiteral("]L2");
  Message message;
  TextCompaction text;
  enum class Mode { Text, Bytes, BytesSixEach, Numeric } mode = Mode::Text;
  size_t at = 0;
  // The first codeword may stand for Code 128 emulation, with the mode it implies.
  if (!codewords.empty()) {
    const int first = codewords[0];
    const auto emulate = [&](const char* identifier, Mode implied) {
      content.symbologyIdentifier = QString::fromLatin1(identifier);
      mode = implied;
      at = 1;
    };
    switch (first) {
      case 903:
        emulate("]L3", Mode::Text);
        content.gs1 = true;
        break;
      case 904:
        emulate("]L3", Mode::Numeric);
        content.gs1 = true;
        break;
      case 908:
        emulate("]L4", Mode::Text);
        break;
      case 909:
        emulate("]L4", Mode::Numeric);
        break;
      case 910:
        emulate("]L5", Mode::Text);
        break;
      case 911:
        emulate("]L5", Mode::Numeric);
        break;
      default:
        break;
    }
  }
  while (at < codewords.size()) {
    const int c = codewords[at];
    if (c < 0 || c >= 929) return std::nullopt;
    if (c < kTextLatch) {
      const size_t end = RunEnd(codewords, at);
      const std::span<const int> run = codewords.subspan(at, end - at);
      switch (mode) {
        case Mode::Text:
          for (const int pair : run) {
            text.add(pair / 30, message);
            text.add(pair % 30, message);
          }
          break;
        case Mode::Bytes:
        case Mode::BytesSixEach: {
          const bool eciFollows = end < codewords.size() && IsEci(codewords[end]);
          if (!AddBytes(run, mode == Mode::BytesSixEach, !eciFollows, message)) return std::nullopt;
          break;
        }
        case Mode::Numeric:
          if (!AddDigits(run, message)) return std::nullopt;
          break;
      }
      at = end;
      continue;
    }
    ++at;
    switch (c) {
      case kTextLatch:
        mode = Mode::Text;
        text.reset();
        break;
      case kByteLatch:
        mode = Mode::Bytes;
        break;
      case kByteLatchSix:
        mode = Mode::BytesSixEach;
        break;
      case kNumericLatch:
        mode = Mode::Numeric;
        break;
      case kByteShift:
        if (mode != Mode::Text || at >= codewords.size() || codewords[at] > 255)
          return std::nullopt;
        message.append(char(codewords[at++]));
        break;
      case kEciCharacterSet:
        if (at >= codewords.size() || codewords[at] >= kTextLatch) return std::nullopt;
        message.setEci(codewords[at++]);
        break;
      case kEciGeneralPurpose:
        if (at + 1 >= codewords.size() || codewords[at] >= kTextLatch ||
            codewords[at + 1] >= kTextLatch)
          return std::nullopt;
        message.setEci(900 + codewords[at] * 900 + codewords[at + 1]);
        at += 2;
        break;
      case kEciUserDefined:
        if (at >= codewords.size() || codewords[at] >= kTextLatch) return std::nullopt;
        message.setEci(810'900 + codewords[at++]);
        break;
      case kReaderInitialisation:
        if (at != 1) return std::nullopt;
        break;
      case kMacroControlBlock:
        if (!ReadControlBlock(codewords.subspan(at), content.sequence)) return std::nullopt;
        at = codewords.size();
        break;
      default:  // linked (composite) symbols, reserved codewords and misplaced macro fields
        return std::nullopt;
    }
  }
  content.eci = message.firstEci();
  if (content.eci >= 0 && content.symbologyIdentifier == QLatin1String("]L2"))
    content.symbologyIdentifier = QStringLiteral("]L1");
  message.finish(content);
  if (content.bytes.isEmpty() && content.sequence.index < 0) return std::nullopt;
  return content;
}

}  // namespace service::decode::micropdf417
