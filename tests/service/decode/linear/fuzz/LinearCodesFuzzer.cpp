// The readers of Telepen, DataBar Limited and DX film edge on small grey pictures: raw
// pixels, or rows drawn from run lengths, which reach far further into the decoding.
#include "linear/LinearCodes.h"

#include <QImage>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace {

constexpr int kMostWidth = 4096;

// Light and dark runs in turn, light first, each 1 to 16 pixels wide.
std::vector<std::uint8_t> RowFromRuns(std::span<const std::uint8_t> runs) {
  std::vector<std::uint8_t> row;
  bool dark = false;
  for (std::uint8_t run : runs) {
    const int width = 1 + run % 16;
    if (int(row.size()) + width > kMostWidth) break;
    row.insert(row.end(), std::size_t(width), dark ? 0 : 255);
    dark = !dark;
  }
  return row;
}

// Each track `height` rows of the same pixels, the tracks one below the other.
QImage FromTracks(const std::vector<std::vector<std::uint8_t>>& tracks, int height) {
  std::size_t width = 1;
  for (const auto& track : tracks) width = std::max(width, track.size());
  QImage image(int(width), height * int(tracks.size()), QImage::Format_Grayscale8);
  image.fill(255);
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    if (tracks[t].empty()) continue;
    for (int y = 0; y < height; ++y)
      std::memcpy(image.scanLine(int(t) * height + y), tracks[t].data(), tracks[t].size());
  }
  return image;
}

}  // namespace

// First byte: how to draw (0 raw pixels, 1 one track of runs, 2 two tracks, as a clock track
// above a data track); second: the width for raw pixels, else the tracks' height.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const int how = data[0] % 3;
  const std::span<const std::uint8_t> rest(data + 2, size - 2);
  QImage image;
  if (how == 0) {
    const int width = 1 + data[1];
    const int height = std::min<int>(int(rest.size()) / width, 256);
    if (height == 0) return 0;
    image = QImage(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y)
      std::memcpy(image.scanLine(y), rest.data() + std::size_t(y) * std::size_t(width),
                  std::size_t(width));
  } else {
    const int height = 1 + data[1] % 32;
    std::vector<std::vector<std::uint8_t>> tracks;
    if (how == 1) {
      tracks.push_back(RowFromRuns(rest));
    } else {
      const std::size_t half = rest.size() / 2;
      tracks.push_back(RowFromRuns(rest.first(half)));
      tracks.push_back(RowFromRuns(rest.subspan(half)));
    }
    image = FromTracks(tracks, height);
  }
  service::decode::linear::ReadLinearCodes(image);
  image = image.transformed(QTransform().rotate(180));
  service::decode::linear::ReadLinearCodes(image);
  return 0;
}
