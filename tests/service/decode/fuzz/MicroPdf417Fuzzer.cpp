// The MicroPDF417 reader on hostile input, by the first byte: readings of rows to the grid
// decoder (their addresses, codewords and clusters anything), codewords with erasures to
// Reed-Solomon and the compaction modes, or a small grey picture to the whole reader.
#include "GreyBytes.h"
#include "micropdf417/Compaction.h"
#include "micropdf417/MicroPdf417Grid.h"
#include "micropdf417/ReadMicroPdf417.h"

#include <QImage>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

namespace mpdf = service::decode::micropdf417;

void Check(const std::optional<mpdf::Content>& content) {
  if (content && content->bytes.isEmpty() && content->sequence.index < 0) std::abort();
}

// The second byte the columns; then per reading three addresses and, per column, a value
// (two bytes) and a cluster, each of them possibly out of range.
void Readings(std::span<const std::uint8_t> input) {
  const int columns = input[0] % 5;
  input = input.subspan(1);
  const size_t size = 3 + 3 * size_t(std::max(columns, 1));
  std::vector<mpdf::RowReading> readings;
  for (; input.size() >= size; input = input.subspan(size)) {
    mpdf::RowReading r;
    r.leftAddress = input[0] % 56 - 2;
    r.centreAddress = input[1] % 56 - 2;
    r.rightAddress = input[2] % 56 - 2;
    for (size_t c = 0; c < size_t(columns); ++c)
      r.codewords[c] = {(input[3 + 3 * c] << 8 | input[4 + 3 * c]) % 1000 - 2,
                        input[5 + 3 * c] % 5 - 1};
    readings.push_back(r);
  }
  Check(mpdf::DecodeRows(columns, readings));
}

// The second byte the check words, the third how many erasures (their indices next), then
// the codewords, two bytes each.
void Codewords(std::span<const std::uint8_t> input) {
  if (input.size() < 2) return;
  const int checkWords = input[0] % 64;
  const size_t erased = std::min<size_t>(input[1] % 64, input.size() - 2);
  std::vector<int> erasures;
  for (size_t i = 0; i < erased; ++i) erasures.push_back(int(input[2 + i]) - 8);
  input = input.subspan(2 + erased);
  std::vector<int> codewords;
  for (size_t i = 0; i + 1 < input.size(); i += 2)
    codewords.push_back((input[i] << 8 | input[i + 1]) % 1000);
  Check(mpdf::DecodeCodewords(codewords));
  if (service::decode::CorrectErrors<service::decode::Gf929>(
          codewords, mpdf::ErrorCorrection(checkWords), erasures)) {
    for (const int c : codewords)
      if (c < 0 || c >= 929) std::abort();
    if (checkWords < int(codewords.size()))
      Check(mpdf::DecodeCodewords(
          std::span<const int>(codewords).first(codewords.size() - size_t(checkWords))));
  }
}

void Picture(std::span<const std::uint8_t> input) {
  const QImage grey = GreyFromBytes(input.subspan(1), int(input[0]));
  if (grey.isNull()) return;
  for (const service::Code& code : service::decode::ReadMicroPdf417(grey))
    if (code.format != QLatin1String("MicroPDF417")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      Readings(input);
      break;
    case 1:
      Codewords(input);
      break;
    default:
      Picture(input);
  }
  return 0;
}
