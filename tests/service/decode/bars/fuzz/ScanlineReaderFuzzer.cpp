// The scanline reader on small grey pictures: one line sampled at any angle, step and
// position (ends outside the picture, lines of no length), the bar regions of the picture
// and the reading across them, and the evidence rules on codes placed anywhere.
#include "bars/BarRegions.h"
#include "bars/Evidence.h"
#include "bars/ReadAcross.h"

#include <QImage>

#include <cstdint>
#include <cstring>

namespace {

// A coordinate from -64 to 191 over a picture of up to 128 pixels a side.
double Coordinate(std::uint8_t byte) {
  return double(byte) - 64;
}

}  // namespace

// Bytes 0-1: width and height; 2-5: the line's ends; 6: its step; the rest the pixels, each
// byte repeated along a row of bars (odd first byte) or taken as it is.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  const int width = 1 + data[0] % 128, height = 1 + data[1] % 128;
  const QPointF from(Coordinate(data[2]), Coordinate(data[3])),
      to(Coordinate(data[4]), Coordinate(data[5]));
  const double step = 0.05 + data[6] / 64.0;
  const bool bars = data[7] % 2 == 1;
  QImage grey(width, height, QImage::Format_Grayscale8);
  grey.fill(255);
  const std::uint8_t* pixels = data + 8;
  const std::size_t count = size - 8;
  for (int y = 0; y < height; ++y) {
    uchar* row = grey.scanLine(y);
    for (int x = 0; x < width; ++x) {
      const std::size_t i =
          bars ? std::size_t(x) : std::size_t(y) * std::size_t(width) + std::size_t(x);
      if (count > 0) row[x] = pixels[i % count];
    }
  }
  using namespace service::decode;
  std::vector<service::Code> codes = bars::ReadAlongLine(grey, from, to, step);
  const std::vector<Candidate> regions = bars::BarRegions(grey);
  for (service::Code& c : bars::ReadAcrossRegions(grey, regions, {})) codes.push_back(c);
  // The rules judge codes wherever they are placed, in the picture or far outside it.
  service::Code placed;
  placed.format = QStringLiteral("Codabar");
  placed.text = QStringLiteral("A1234B");
  placed.position = {service::Point{int(from.x()), int(from.y())},
                     service::Point{int(to.x()), int(to.y())},
                     service::Point{int(to.x()), int(to.y()) + 4},
                     service::Point{int(from.x()), int(from.y()) + 4}};
  codes.push_back(placed);
  placed.format = QStringLiteral("ITF");
  placed.text = QStringLiteral("123456");
  codes.push_back(placed);
  codes = bars::WithEvidence(grey, std::move(codes));
  bars::DropPiecesOfOthers(grey, codes);
  return 0;
}
