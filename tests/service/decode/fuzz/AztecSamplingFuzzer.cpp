// The Aztec grid fit on hostile input: a small grey picture through the bullseye search, or
// any transform from module positions to that picture.
#include "GreyBytes.h"
#include "aztec/AztecGrid.h"
#include "aztec/AztecLocator.h"

#include <QImage>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

namespace {

void Check(const std::vector<service::Code>& codes) {
  for (const service::Code& code : codes)
    if (code.format != QLatin1String("Aztec")) std::abort();
}

}  // namespace

// First byte: the picture's width. Second byte even: its bullseyes' views are read; odd: the
// next 48 bytes are an affine transform's six numbers, the picture the rest.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const int width = std::max(1, int(data[0]));
  const bool anyTransform = data[1] % 2;
  std::span<const std::uint8_t> rest(data + 2, size - 2);
  double m[6] = {};
  if (anyTransform) {
    if (rest.size() < sizeof m) return 0;
    std::memcpy(m, rest.data(), sizeof m);
    rest = rest.subspan(sizeof m);
  }
  const QImage grey = GreyFromBytes(rest, width);
  if (grey.isNull()) return 0;
  if (anyTransform) {
    Check(service::decode::ReadAztecBySampling(grey, QTransform(m[0], m[1], m[2], m[3], m[4], m[5]),
                                               service::ReadMode::AllCodes));
    return 0;
  }
  for (const service::decode::FrontView& view : service::decode::LocateAztecSymbols(grey, 2))
    Check(
        service::decode::ReadAztecBySampling(grey, view.fromBullseye, service::ReadMode::AllCodes));
  return 0;
}
