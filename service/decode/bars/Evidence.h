#pragma once

#include "Decode.h"

#include <QImage>

#include <vector>

// What a reading of a linear symbol must show of it in the picture to count: a wrong text is
// worse than none, and row scans report pieces of symbols, of print and of texture.
namespace service::decode::bars {

// The linear formats these rules judge: EAN/UPC, Code 128, Code 39, Code 93, Codabar, ITF.
bool IsJudgedLinear(const QString& format);

// The codes that stand, in their order. A reading without a check character (Codabar, ITF,
// Code 39) has its quiet zone on both sides (most of the format's minimum in modules measured
// from the symbol itself, or the picture's edge) on the line across its middle, where its
// reader says where along the line it lies; where the reader gives only the lines it read
// it on, it reads alike again on two of three lines across it. ITF has 6 digits or more.
// Readings with a check character and other codes pass as they are.
std::vector<Code> WithEvidence(const QImage& grey, std::vector<Code> codes);

// A linear reading lying inside another linear symbol of another format is a piece of it
// (a Code 32 label read a second time as ITF) unless it shows its whole quiet zone itself.
// Two ITF readings of different texts in one place are one symbol read both ways: the one
// whose start and stop patterns say it was read the right way round stays, neither where
// they do not tell.
void DropPiecesOfOthers(const QImage& grey, std::vector<Code>& codes);

}  // namespace service::decode::bars
