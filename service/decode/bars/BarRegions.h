#pragma once

#include "locate/CandidateMap.h"

#include <QImage>

#include <vector>

namespace service::decode::bars {

// The regions of parallel bars in the picture at any angle, surest first: patches whose
// gradients are strong, lie along one direction and alternate in sign (they cancel out),
// grouped with their neighbours of the same direction. Each region's corners run along the
// bars' start (top edge) to their end; its module is the narrowest bar on the line across
// its middle, and `modules` how many such modules the region holds across.
std::vector<Candidate> BarRegions(const QImage& grey);

// The same, added to the picture's map.
void AddBarRegions(const QImage& grey, CandidateMap& map);

}  // namespace service::decode::bars
