#pragma once

#include "Decode.h"
#include "locate/CandidateMap.h"

#include <QImage>

#include <vector>

namespace service::decode::bars {

// The linear codes read across bar regions at the regions' own angle: many lines across the
// bars, each sampled on the grey picture between pixels (finer than a module) into a strip
// that ZXing reads; a reading counts where two lines or more give it alike. Regions that
// lie inside one of `explained` are left alone, but for an EAN/UPC symbol without an add-on
// (the add-on is sought to its right). Positions in the picture's pixels.
std::vector<Code> ReadAcrossRegions(const QImage& grey, const std::vector<Candidate>& regions,
                                    const std::vector<Code>& explained);

// One line's reading, for the fuzz target: the codes ZXing reads on the strip sampled along
// `from`–`to`, `step` pixels a sample; empty where the line is not one to sample.
std::vector<Code> ReadAlongLine(const QImage& grey, QPointF from, QPointF to, double step);

}  // namespace service::decode::bars
