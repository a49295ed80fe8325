#include "RmqrGrid.h"

#include "RmqrLayout.h"
#include "content/ByteRuns.h"
#include "errorcorrection/ReedSolomon.h"

#include <cstdint>
#include <vector>

namespace service::decode::rmqr {
namespace {

class BitReader {
 public:
  explicit BitReader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  int available() const { return int(bytes_.size()) * 8 - position_; }
  // Nothing past the end: a count that runs over it is a misread.
  std::optional<int> read(int bits) {
    if (bits > available()) return std::nullopt;
    int value = 0;
    for (int i = 0; i < bits; ++i, ++position_)
      value = (value << 1) | ((bytes_[size_t(position_ / 8)] >> (7 - position_ % 8)) & 1);
    return value;
  }

 private:
  const std::vector<std::uint8_t>& bytes_;
  int position_ = 0;
};

enum Mode : int {
  kTerminator = 0,
  kNumeric = 1,
  kAlphanumeric = 2,
  kByte = 3,
  kKanji = 4,
  kFnc1First = 5,
  kFnc1Second = 6,
  kEci = 7,
};

constexpr char kAlphanumerics[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

// An ECI designator: one, two or three bytes, told apart by their leading bits.
std::optional<int> ReadEci(BitReader& bits) {
  const std::optional<int> first = bits.read(8);
  if (!first) return std::nullopt;
  if ((*first & 0x80) == 0) return *first;
  if ((*first & 0xC0) == 0x80) {
    const std::optional<int> rest = bits.read(8);
    if (!rest) return std::nullopt;
    return ((*first & 0x3F) << 8) | *rest;
  }
  if ((*first & 0xE0) == 0xC0) {
    const std::optional<int> rest = bits.read(16);
    if (!rest) return std::nullopt;
    return ((*first & 0x1F) << 16) | *rest;
  }
  return std::nullopt;
}

std::optional<QByteArray> ReadNumeric(BitReader& bits, int count) {
  QByteArray bytes;
  for (int left = count; left > 0;) {
    const int digits = std::min(left, 3);
    const std::optional<int> value = bits.read(digits == 3 ? 10 : digits == 2 ? 7 : 4);
    if (!value || *value >= (digits == 3 ? 1000 : digits == 2 ? 100 : 10)) return std::nullopt;
    bytes.append(QByteArray::number(*value).rightJustified(digits, '0'));
    left -= digits;
  }
  return bytes;
}

// In GS1 data "%" stands for the field separator, "%%" for "%".
QByteArray WithFieldSeparators(const QByteArray& bytes) {
  QByteArray separated;
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '%') {
      separated.append(bytes[i]);
    } else if (i + 1 < bytes.size() && bytes[i + 1] == '%') {
      separated.append('%');
      ++i;
    } else {
      separated.append('\x1d');
    }
  }
  return separated;
}

std::optional<QByteArray> ReadAlphanumeric(BitReader& bits, int count, bool gs1) {
  QByteArray bytes;
  for (int left = count; left > 0;) {
    const int characters = std::min(left, 2);
    const std::optional<int> value = bits.read(characters == 2 ? 11 : 6);
    if (!value || *value >= (characters == 2 ? 45 * 45 : 45)) return std::nullopt;
    if (characters == 2) bytes.append(kAlphanumerics[*value / 45]);
    bytes.append(kAlphanumerics[*value % 45]);
    left -= characters;
  }
  return gs1 ? WithFieldSeparators(bytes) : bytes;
}

std::optional<QByteArray> ReadBytes(BitReader& bits, int count) {
  QByteArray bytes;
  for (int i = 0; i < count; ++i) {
    const std::optional<int> value = bits.read(8);
    if (!value) return std::nullopt;
    bytes.append(char(*value));
  }
  return bytes;
}

// Kanji as Shift_JIS bytes, 13 bits a character.
std::optional<QByteArray> ReadKanji(BitReader& bits, int count) {
  QByteArray bytes;
  for (int i = 0; i < count; ++i) {
    const std::optional<int> value = bits.read(13);
    if (!value) return std::nullopt;
    int code = (*value / 0xC0) << 8 | (*value % 0xC0);
    code += code < 0x1F00 ? 0x8140 : 0xC140;
    bytes.append(char(code >> 8));
    bytes.append(char(code & 0xFF));
  }
  return bytes;
}

// A segment's characters after its count, as bytes.
std::optional<QByteArray> ReadCharacters(BitReader& bits, int mode, int count, bool gs1) {
  switch (mode) {
    case kNumeric:
      return ReadNumeric(bits, count);
    case kAlphanumeric:
      return ReadAlphanumeric(bits, count, gs1);
    case kByte:
      return ReadBytes(bits, count);
    case kKanji:
      return ReadKanji(bits, count);
  }
  return QByteArray();
}

std::optional<Content> ParseSegments(const std::vector<std::uint8_t>& data,
                                     const Version& version) {
  BitReader bits(data);
  ByteRuns runs;
  bool gs1 = false;
  while (bits.available() >= 3) {
    const std::optional<int> mode = bits.read(3);
    if (*mode == kTerminator) break;
    if (*mode == kEci) {
      const std::optional<int> designator = ReadEci(bits);
      if (!designator) return std::nullopt;
      runs.setEci(*designator);
    } else if (*mode == kFnc1First) {
      gs1 = true;
    } else if (*mode == kFnc1Second) {
      const std::optional<int> indicator = bits.read(8);
      if (!indicator) return std::nullopt;
      // The application indicator leads the data: two digits, or a letter above 100.
      runs.append(*indicator < 100 ? QByteArray::number(*indicator).rightJustified(2, '0')
                                   : QByteArray(1, char(*indicator - 100)));
    } else {
      const std::optional<int> count = bits.read(version.countBits[size_t(*mode - 1)]);
      if (!count) return std::nullopt;
      const std::optional<QByteArray> bytes = ReadCharacters(bits, *mode, *count, gs1);
      if (!bytes) return std::nullopt;
      runs.append(*bytes, *mode == kKanji);
    }
  }
  Content content;
  content.bytes = runs.bytes();
  content.text = runs.text();
  return content;
}

}  // namespace

std::optional<Content> DecodeGrid(const ZXing::BitMatrix& modules) {
  const Version* version = VersionOfSize(modules.width(), modules.height());
  if (!version) return std::nullopt;
  std::optional<Format> format;
  for (const bool nearFinder : {true, false}) {
    std::uint32_t word = 0;
    const auto positions = FormatModules(*version, nearFinder);
    for (size_t i = 0; i < positions.size(); ++i)
      if (modules.get(positions[i].first, positions[i].second)) word |= 1u << i;
    std::optional<Format> read = DecodeFormat(word, nearFinder);
    if (read && read->version == version && (!format || read->bitErrors < format->bitErrors))
      format = read;
  }
  if (!format) return std::nullopt;

  std::vector<std::uint8_t> codewords(size_t(version->codewords), 0);
  const auto order = DataModuleOrder(*version);
  for (size_t i = 0; i < codewords.size() * 8 && i < order.size(); ++i) {
    const auto [x, y] = order[i];
    if (modules.get(x, y) != Masked(x, y)) codewords[i / 8] |= std::uint8_t(0x80 >> (i % 8));
  }

  // The blocks' words are interleaved: data words first, the longer blocks last, then the
  // check words.
  const Blocks& blocks = version->blocks(format->level);
  const int dataWords = version->codewords - blocks.count * blocks.checkWordsEach;
  const int shortData = dataWords / blocks.count;
  const int longBlocks = dataWords % blocks.count;
  std::vector<std::vector<std::uint8_t>> split(size_t(blocks.count));
  const auto dataOf = [&](int b) { return shortData + (b >= blocks.count - longBlocks ? 1 : 0); };
  size_t next = 0;
  for (int i = 0; i <= shortData; ++i)
    for (int b = 0; b < blocks.count; ++b)
      if (i < dataOf(b)) split[size_t(b)].push_back(codewords[next++]);
  for (int i = 0; i < blocks.checkWordsEach; ++i)
    for (int b = 0; b < blocks.count; ++b) split[size_t(b)].push_back(codewords[next++]);

  std::vector<std::uint8_t> data;
  for (int b = 0; b < blocks.count; ++b) {
    std::vector<std::uint8_t>& block = split[size_t(b)];
    if (!CorrectErrors<Gf256>(block, ReedSolomonCode{blocks.checkWordsEach})) return std::nullopt;
    data.insert(data.end(), block.begin(), block.begin() + dataOf(b));
  }
  return ParseSegments(data, *version);
}

}  // namespace service::decode::rmqr
