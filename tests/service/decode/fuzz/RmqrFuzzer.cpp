// The rMQR reader on hostile input: a module grid of one of the 32 sizes straight to the grid
// decoder, or a small grey picture to the whole reader, locator included.
#include "GreyBytes.h"
#include "rmqr/ReadRmqr.h"
#include "rmqr/RmqrGrid.h"
#include "rmqr/RmqrLayout.h"

#include <QImage>

#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

// First byte even: a grid; the second picks the size, the rest are its modules, eight a byte,
// row by row. First byte odd: a picture of the second byte's width, its pixels the rest.
void Grid(std::span<const std::uint8_t> input) {
  const auto versions = service::decode::rmqr::Versions();
  const auto& version = versions[input[0] % versions.size()];
  input = input.subspan(1);
  ZXing::BitMatrix modules(version.width, version.height);
  for (int i = 0; i < version.width * version.height && size_t(i / 8) < input.size(); ++i)
    if (input[size_t(i / 8)] & (0x80 >> (i % 8))) modules.set(i % version.width, i / version.width);
  if (const auto content = service::decode::rmqr::DecodeGrid(modules)) {
    if (content->text.isEmpty() != content->bytes.isEmpty()) std::abort();
  }
}

void Picture(std::span<const std::uint8_t> input) {
  const QImage grey = GreyFromBytes(input.subspan(1), int(input[0]));
  if (grey.isNull()) return;
  for (const service::Code& code : service::decode::ReadRmqr(grey))
    if (code.format != QLatin1String("rMQR Code")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  if (data[0] % 2 == 0)
    Grid(input);
  else
    Picture(input);
  return 0;
}
