#include "RmqrLayout.h"

#include <bit>

namespace service::decode::rmqr {
namespace {

// Codewords and Reed-Solomon blocks as the sizes' module layout and their symbols give them.
constexpr Version kVersions[] = {
    {7, 43, 13, {1, 7}, {1, 10}, {4, 3, 3, 2}},     {7, 59, 21, {1, 9}, {1, 14}, {5, 5, 4, 3}},
    {7, 77, 32, {1, 12}, {1, 22}, {6, 5, 5, 4}},    {7, 99, 44, {1, 16}, {1, 30}, {7, 6, 5, 5}},
    {7, 139, 68, {1, 24}, {2, 22}, {7, 6, 6, 5}},   {9, 43, 21, {1, 9}, {1, 14}, {5, 5, 4, 3}},
    {9, 59, 33, {1, 12}, {1, 22}, {6, 5, 5, 4}},    {9, 77, 49, {1, 18}, {2, 16}, {7, 6, 5, 5}},
    {9, 99, 66, {1, 24}, {2, 22}, {7, 6, 6, 5}},    {9, 139, 99, {2, 18}, {3, 22}, {8, 7, 6, 6}},
    {11, 27, 15, {1, 8}, {1, 10}, {4, 4, 3, 2}},    {11, 43, 31, {1, 12}, {1, 20}, {6, 5, 5, 4}},
    {11, 59, 47, {1, 16}, {2, 16}, {7, 6, 5, 5}},   {11, 77, 67, {1, 24}, {2, 22}, {7, 6, 6, 5}},
    {11, 99, 89, {2, 16}, {2, 30}, {8, 7, 6, 6}},   {11, 139, 132, {2, 24}, {3, 30}, {8, 7, 7, 6}},
    {13, 27, 21, {1, 9}, {1, 14}, {5, 5, 4, 3}},    {13, 43, 41, {1, 14}, {1, 28}, {6, 6, 5, 5}},
    {13, 59, 60, {1, 22}, {2, 20}, {7, 6, 6, 5}},   {13, 77, 85, {2, 16}, {2, 28}, {7, 7, 6, 6}},
    {13, 99, 113, {2, 20}, {3, 26}, {8, 7, 7, 6}},  {13, 139, 166, {3, 20}, {4, 28}, {8, 8, 7, 7}},
    {15, 43, 51, {1, 18}, {2, 18}, {7, 6, 6, 5}},   {15, 59, 74, {1, 26}, {2, 24}, {7, 7, 6, 5}},
    {15, 77, 103, {2, 18}, {3, 24}, {8, 7, 7, 6}},  {15, 99, 136, {2, 24}, {4, 22}, {8, 7, 7, 6}},
    {15, 139, 199, {3, 24}, {5, 26}, {9, 8, 7, 7}}, {17, 43, 61, {1, 22}, {2, 20}, {7, 6, 6, 5}},
    {17, 59, 88, {2, 16}, {2, 30}, {8, 7, 6, 6}},   {17, 77, 122, {2, 22}, {3, 28}, {8, 7, 7, 6}},
    {17, 99, 160, {3, 20}, {4, 26}, {8, 8, 7, 6}},  {17, 139, 232, {4, 20}, {6, 26}, {9, 8, 8, 7}},
};

constexpr int kColumns43[] = {21};
constexpr int kColumns59[] = {19, 39};
constexpr int kColumns77[] = {25, 51};
constexpr int kColumns99[] = {23, 49, 75};
constexpr int kColumns139[] = {27, 55, 83, 111};

// Each side's format word is masked with its own pattern, so that neither copy is all light.
constexpr std::uint32_t kMaskNearFinder = 0x1FAB2;
constexpr std::uint32_t kMaskNearSubFinder = 0x20A7B;

// BCH (18, 6): six bits of level and size, twelve check bits.
std::uint32_t FormatWord(std::uint32_t data) {
  std::uint32_t remainder = data << 12;
  for (int bit = 17; bit >= 12; --bit)
    if (remainder & (1u << bit)) remainder ^= 0x1F25u << (bit - 12);
  return (data << 12) | remainder;
}

}  // namespace

int Version::index() const {
  return int(this - kVersions);
}

std::span<const Version> Versions() {
  return kVersions;
}

const Version* VersionOfSize(int width, int height) {
  for (const Version& v : kVersions)
    if (v.width == width && v.height == height) return &v;
  return nullptr;
}

std::span<const int> AlignmentColumns(int width) {
  switch (width) {
    case 43:
      return kColumns43;
    case 59:
      return kColumns59;
    case 77:
      return kColumns77;
    case 99:
      return kColumns99;
    case 139:
      return kColumns139;
    default:
      return {};
  }
}

std::vector<bool> FunctionModules(const Version& version) {
  const int w = version.width, h = version.height;
  std::vector<bool> function(size_t(w * h), false);
  const auto set = [&](int x, int y) {
    if (x >= 0 && x < w && y >= 0 && y < h) function[size_t(y * w + x)] = true;
  };
  for (int x = 0; x < w; ++x) set(x, 0), set(x, h - 1);  // timing rows
  for (int y = 0; y < h; ++y) set(0, y), set(w - 1, y);  // timing at both ends
  for (const int column : AlignmentColumns(w)) {
    for (int y = 0; y < h; ++y) set(column, y);
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = 0; dy < 3; ++dy) set(column + dx, dy), set(column + dx, h - 1 - dy);
  }
  for (int y = 0; y < 8; ++y)  // finder and its separator
    for (int x = 0; x < 8; ++x) set(x, y);
  for (int y = h - 5; y < h; ++y)  // sub-finder
    for (int x = w - 5; x < w; ++x) set(x, y);
  set(w - 2, 1);  // corner patterns
  if (h >= 11) set(1, h - 2);
  for (const auto& [x, y] : FormatModules(version, true)) set(x, y);
  for (const auto& [x, y] : FormatModules(version, false)) set(x, y);
  return function;
}

std::vector<std::pair<int, int>> DataModuleOrder(const Version& version) {
  const int w = version.width, h = version.height;
  const std::vector<bool> function = FunctionModules(version);
  std::vector<std::pair<int, int>> order;
  bool upwards = true;
  for (int right = w - 2; right >= 1; right -= 2, upwards = !upwards) {
    for (int i = 0; i < h; ++i) {
      const int y = upwards ? h - 1 - i : i;
      for (const int x : {right, right - 1})
        if (!function[size_t(y * w + x)]) order.emplace_back(x, y);
    }
  }
  return order;
}

std::array<std::pair<int, int>, 18> FormatModulesNearFinder() {
  std::array<std::pair<int, int>, 18> modules{};
  for (int i = 0; i < 15; ++i) modules[size_t(i)] = {8 + i / 5, 1 + i % 5};
  for (int i = 15; i < 18; ++i) modules[size_t(i)] = {11, i - 14};
  return modules;
}

std::array<std::pair<int, int>, 18> FormatModules(const Version& version, bool nearFinder) {
  if (nearFinder) return FormatModulesNearFinder();
  const int w = version.width, h = version.height;
  std::array<std::pair<int, int>, 18> modules{};
  for (int i = 0; i < 15; ++i) modules[size_t(i)] = {w - 8 + i / 5, h - 6 + i % 5};
  for (int i = 15; i < 18; ++i) modules[size_t(i)] = {w - 5 + (i - 15), h - 6};
  return modules;
}

std::optional<Format> DecodeFormat(std::uint32_t bits, bool nearFinder) {
  const std::uint32_t word = bits ^ (nearFinder ? kMaskNearFinder : kMaskNearSubFinder);
  std::optional<Format> best;
  for (std::uint32_t data = 0; data < 64; ++data) {
    const int distance = std::popcount(word ^ FormatWord(data));
    // The code's words lie at least 8 bits apart: three errors are corrected without doubt.
    if (distance <= 3) {
      best = Format{data & 32 ? Level::H : Level::M, &kVersions[data & 31], distance};
      break;
    }
  }
  return best;
}

}  // namespace service::decode::rmqr
