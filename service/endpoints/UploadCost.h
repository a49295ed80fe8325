#pragma once

#include <cstdint>
#include <string_view>

namespace service {

// What decoding a picture will take, for the queue to weigh uploads by: the pixels its
// header states, for the formats whose header says so in its first bytes (PNG, GIF, BMP,
// JPEG), else a guess from its size, at most the pixel limit (beyond it the decode stops at
// the header); plus what any decode takes. Reads only the header's few fields, in bounds: the
// service itself parses no picture.
std::int64_t PictureCost(std::string_view picture, std::int64_t maxPixels);

}  // namespace service
