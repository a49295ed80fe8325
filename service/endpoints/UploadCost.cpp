#include "UploadCost.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>

namespace service {
namespace {

// What every decode takes beyond its pixels: a worker's round trip and the search's setup,
// as much as a small picture's pixels.
constexpr std::int64_t kDecodeOverhead = 100'000;
// A compressed photo holds a few pixels a byte; other files (PDF, HEIF, TIFF) are weighed so.
constexpr std::int64_t kPixelsPerByte = 4;

std::uint32_t BigEndian(std::string_view bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = 0; i < width; ++i) value = value << 8 | std::uint8_t(bytes[at + std::size_t(i)]);
  return value;
}

std::uint32_t LittleEndian(std::string_view bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = value << 8 | std::uint8_t(bytes[at + std::size_t(i)]);
  return value;
}

// Width times height as declared, which may be anything: at most the largest cost there is.
std::int64_t Pixels(std::uint64_t width, std::uint64_t height) {
  constexpr auto kMost = std::uint64_t(std::numeric_limits<std::int64_t>::max());
  if (width != 0 && height > kMost / width) return std::int64_t(kMost);
  return std::int64_t(width * height);
}

// The frame header's size: the first start-of-frame marker among the segments before it.
std::optional<std::int64_t> JpegPixels(std::string_view b) {
  std::size_t at = 2;
  while (at + 9 <= b.size()) {
    if (std::uint8_t(b[at]) != 0xff) return std::nullopt;
    const std::uint8_t marker = std::uint8_t(b[at + 1]);
    if (marker == 0xff) {  // fill byte
      ++at;
      continue;
    }
    const bool frame =
        marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    if (frame) return Pixels(BigEndian(b, at + 5, 2), BigEndian(b, at + 7, 2));
    if (marker == 0xd9 || marker == 0xda) return std::nullopt;  // no frame before the data
    at += 2 + BigEndian(b, at + 2, 2);
  }
  return std::nullopt;
}

std::optional<std::int64_t> HeaderPixels(std::string_view b) {
  if (b.size() >= 24 && b.substr(0, 8) == "\x89PNG\r\n\x1a\n")
    return Pixels(BigEndian(b, 16, 4), BigEndian(b, 20, 4));
  if (b.size() >= 10 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a"))
    return Pixels(LittleEndian(b, 6, 2), LittleEndian(b, 8, 2));
  if (b.size() >= 26 && b.substr(0, 2) == "BM") {
    // Height is negative for a picture stored top down.
    const auto height = std::int32_t(LittleEndian(b, 22, 4));
    return Pixels(LittleEndian(b, 18, 4), std::uint64_t(std::abs(std::int64_t(height))));
  }
  if (b.size() >= 4 && b.substr(0, 3) == "\xff\xd8\xff") return JpegPixels(b);
  return std::nullopt;
}

}  // namespace

std::int64_t PictureCost(std::string_view picture, std::int64_t maxPixels) {
  const std::int64_t guess = std::int64_t(picture.size()) * kPixelsPerByte;
  return kDecodeOverhead + std::min(HeaderPixels(picture).value_or(guess), maxPixels);
}

}  // namespace service
