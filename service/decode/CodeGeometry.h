#pragma once

#include "Decode.h"

#include <QPolygonF>
#include <QRect>
#include <QTransform>

#include <vector>

namespace service::decode {

// EAN-13, EAN-8, UPC-A or UPC-E.
bool IsEanUpc(const QString& format);

// The rectangle around a code's position.
QRect BoundingBox(const Code& code);

// A code's position as a polygon, to ask what lies inside it.
QPolygonF Outline(const Code& code);

// Positions found on a moved or scaled copy of the picture, back in the picture's pixels:
// p = found * scale + offset.
void MapPositions(std::vector<Code>& codes, double scale, int offsetX, int offsetY);
// The same for a redrawn copy: p = toPicture(found).
void MapPositions(std::vector<Code>& codes, const QTransform& toPicture);

}  // namespace service::decode
