// The Data Matrix locator on hostile input: a small grey picture to the whole pass, or an
// outline of any four corners, finite or not, to the grid sampling on a small picture.
#include "GreyBytes.h"
#include "datamatrix/ModuleGrid.h"
#include "datamatrix/ReadDataMatrix.h"

#include <QImage>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

namespace {

// First byte even: the picture of the second byte's width, its pixels the rest.
void WholePass(std::span<const std::uint8_t> input) {
  const QImage grey = GreyFromBytes(input.subspan(1), std::max(1, int(input[0])));
  if (grey.isNull()) return;
  for (const auto mode : {service::ReadMode::AllCodes, service::ReadMode::SingleCode}) {
    const auto reading = service::decode::ReadDataMatrix(grey, {}, mode);
    for (const service::Code& code : reading.codes)
      if (code.format != QLatin1String("Data Matrix")) std::abort();
    if (mode == service::ReadMode::SingleCode && reading.codes.size() > 1) std::abort();
  }
}

// First byte odd: four corners as eight doubles, then a picture 32 pixels wide.
void Outline(std::span<const std::uint8_t> input) {
  constexpr size_t kCorners = 8 * sizeof(double);
  if (input.size() < kCorners + 32) return;
  service::decode::datamatrix::SymbolCandidate candidate;
  for (size_t i = 0; i < 4; ++i) {
    double x, y;
    std::memcpy(&x, input.data() + 16 * i, sizeof x);
    std::memcpy(&y, input.data() + 16 * i + 8, sizeof y);
    candidate.corners[i] = {x, y};
  }
  candidate.lightOnDark = input[kCorners] % 2 == 1;
  const QImage grey = GreyFromBytes(input.subspan(kCorners + 1), 32);
  if (grey.isNull()) return;
  for (const auto& grid : service::decode::datamatrix::SampleGrids(grey, candidate, 3))
    if (grid.modules.width() < 8 || grid.modules.height() < 8) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  if (data[0] % 2 == 0)
    WholePass(input);
  else
    Outline(input);
  return 0;
}
