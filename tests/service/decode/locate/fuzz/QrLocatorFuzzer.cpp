// The QR locator on hostile input: a small grey picture to the locator and the reader, or a
// candidate of any corners and dimension, finite or not, to the reader on a small picture.
#include "GreyBytes.h"
#include "locate/QrLocator.h"
#include "locate/ReadQr.h"
#include "picture/BinaryPicture.h"

#include <QImage>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

namespace {

using service::decode::CandidateKind;
using service::decode::CandidateMap;

void Check(const service::decode::QrReading& reading) {
  for (const service::Code& code : reading.codes)
    if (code.format != QLatin1String("QR Code")) std::abort();
}

// First byte even: the picture of the second byte's width, its pixels the rest.
void WholePicture(std::span<const std::uint8_t> input) {
  const QImage grey = GreyFromBytes(input.subspan(1), std::max(1, int(input[0])));
  if (grey.isNull()) return;
  CandidateMap map;
  service::decode::LocateQrCodes(grey, service::decode::BinaryPicture(grey), map);
  for (const auto& c : map.candidates)
    if (c.kind != CandidateKind::QrCode || c.modules < 21 || c.modules > 177) std::abort();
  Check(service::decode::ReadQrCandidates(grey, map, {}, service::ReadMode::AllCodes));
}

// First byte odd: four corners as eight doubles, a dimension, then a picture 32 pixels wide.
void Corners(std::span<const std::uint8_t> input) {
  constexpr size_t kCorners = 8 * sizeof(double);
  if (input.size() < kCorners + 2 + 32) return;
  service::decode::Candidate candidate;
  for (size_t i = 0; i < 4; ++i) {
    double x, y;
    std::memcpy(&x, input.data() + 16 * i, sizeof x);
    std::memcpy(&y, input.data() + 16 * i + 8, sizeof y);
    candidate.corners[i] = {x, y};
  }
  candidate.modules = int(input[kCorners]);
  candidate.lightOnDark = input[kCorners + 1] % 2 == 1;
  const QImage grey = GreyFromBytes(input.subspan(kCorners + 2), 32);
  if (grey.isNull()) return;
  CandidateMap map;
  map.candidates.push_back(candidate);
  Check(service::decode::ReadQrCandidates(grey, map, {}, service::ReadMode::AllCodes));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  if (data[0] % 2 == 0)
    WholePicture(input);
  else
    Corners(input);
  return 0;
}
