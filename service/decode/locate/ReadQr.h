#pragma once

#include "Decode.h"
#include "locate/CandidateMap.h"

#include <QImage>

#include <vector>

namespace service::decode {

struct QrReading {
  std::vector<Code> codes;
  bool lightOnDark = false;  // every code read is light on dark
};

// The map's QR candidates, surest first, each sampled from its corners, redrawn upright with
// its finder, timing and alignment patterns as they must be and read by ZXing as a pure
// symbol, which checks its Reed-Solomon code. A candidate where one of `known` lies already is
// explained by it; read and explained candidates are marked read.
QrReading ReadQrCandidates(const QImage& grey, CandidateMap& map, const std::vector<Code>& known,
                           ReadMode mode);

}  // namespace service::decode
