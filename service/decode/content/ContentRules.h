#pragma once

#include "Decode.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace service::decode {

// Writes a code's text the way its format's users write it, as one rule per format:
// - EAN-13 starting with 0 is UPC-A, 12 digits; UPC-E keeps its 8; an add-on follows the
//   main digits directly.
// - Codabar keeps its start and stop letters.
// - Code 39 that reads as full ASCII ("+A" for "a") is written in full ASCII; six characters
//   that make an Italian pharmacode with a right check digit, as "A" and its nine digits.
// - GS1 content (every DataBar kind, GS1-128, GS1 Data Matrix and QR) is its element string,
//   the AIs and values run together with GS (0x1D) after each variable-length value but the
//   last; `hri` gets the "(01)…" form.
// Fills in the symbology identifier where the engine gave none.
void ApplyContentRules(Code& code, bool gs1);

// "(01)09521234543213(10)ABC" → "0109521234543213" "10ABC"; empty where it is no such form.
std::optional<QString> ElementStringFromHri(QStringView hri);

// The reverse; empty where an AI is unknown or a value is cut short.
std::optional<QString> HriFromElementString(QStringView elements);

// Code 39's full ASCII pairs decoded; empty where some pair is not one.
std::optional<QString> FullAsciiCode39(QStringView plain);

// The first ECI named in ZXing's "ECI protocol" form of the content ("]Q2\000026…").
int FirstEci(QByteArrayView protocol);

}  // namespace service::decode
