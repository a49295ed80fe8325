#pragma once

#include "Decode.h"

#include <QRect>
#include <QTransform>

#include <vector>

namespace service::decode {

// EAN-13, EAN-8, UPC-A or UPC-E.
bool IsEanUpc(const QString& format);

// The rectangle around a code's position.
QRect BoundingBox(const Code& code);

// Positions found on a moved or scaled copy of the picture, back in the picture's pixels:
// p = found * scale + offset.
void MapPositions(std::vector<Code>& codes, double scale, int offsetX, int offsetY);
// The same for a redrawn copy: p = toPicture(found).
void MapPositions(std::vector<Code>& codes, const QTransform& toPicture);

// Adds the codes not already in the list: a code counts as known where one of the same
// format and text covers its centre.
void AddNewCodes(std::vector<Code>& codes, std::vector<Code> found);

// ZXing reports an EAN/UPC symbol with an add-on a second time without it: the reading
// without the add-on goes where the one with it covers the same place.
void DropReadingsWithoutAddOn(std::vector<Code>& codes);

// The parts of a message spread over several symbols (structured append) become one code
// where every part is in the picture; parts of an incomplete message stay as they are.
void MergeSequences(std::vector<Code>& codes);

// Top to bottom in rows, left to right within a row; codes whose vertical centre lies
// within the first code of a row belong to that row.
void SortInReadingOrder(std::vector<Code>& codes);

}  // namespace service::decode
