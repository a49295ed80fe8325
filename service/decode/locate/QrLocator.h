#pragma once

#include "locate/CandidateMap.h"
#include "picture/BinaryPicture.h"

#include <QImage>

namespace service::decode {

// Adds the QR codes of the picture to `map`, in either polarity: every finder pattern, every
// three of them that can be one symbol, the conflicts between symbols that share a pattern
// settled by the timing rows and the format information, the grid through the alignment
// patterns. Each candidate's corners map the module grid exactly (a homography), so that a
// reader samples it from them alone.
void LocateQrCodes(const QImage& grey, const BinaryPicture& binary, CandidateMap& map);

}  // namespace service::decode
