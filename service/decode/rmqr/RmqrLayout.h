#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace service::decode::rmqr {

// Error correction level: the format information's top bit.
enum class Level : std::uint8_t { M, H };

struct Blocks {
  int count = 0;
  int checkWordsEach = 0;
};

// One of the 32 sizes, R7x43 to R17x139.
struct Version {
  int height = 0;
  int width = 0;
  int codewords = 0;  // data and check words together
  Blocks m, h;
  // Bits of the character count field: numeric, alphanumeric, byte, Kanji.
  std::array<int, 4> countBits{};
  const Blocks& blocks(Level level) const { return level == Level::M ? m : h; }
  int index() const;  // 0 to 31, as the format information gives it
};

std::span<const Version> Versions();
const Version* VersionOfSize(int width, int height);

// Module columns of the alignment patterns, by the symbol's width.
std::span<const int> AlignmentColumns(int width);

// Whether each module (row by row) belongs to a pattern or the format information rather
// than to the data.
std::vector<bool> FunctionModules(const Version& version);

// The modules of the data, in the order their bits are read: two columns at a time from the
// right, up and down in turn.
std::vector<std::pair<int, int>> DataModuleOrder(const Version& version);

// The data mask: true where a module's bit is inverted.
inline bool Masked(int x, int y) {
  return (y / 2 + x / 3) % 2 == 0;
}

// The format information beside the finder (`nearFinder`) or the sub-finder: 18 modules,
// bit i of the word at position i.
std::array<std::pair<int, int>, 18> FormatModules(const Version& version, bool nearFinder);
std::array<std::pair<int, int>, 18> FormatModulesNearFinder();

struct Format {
  Level level = Level::M;
  const Version* version = nullptr;
  int bitErrors = 0;
};

// The format information from its 18 bits as read (mask still on), within three bit errors
// of a valid word, else nothing.
std::optional<Format> DecodeFormat(std::uint32_t bits, bool nearFinder);

}  // namespace service::decode::rmqr
