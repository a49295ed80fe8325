#pragma once

#include "Reading.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

// One code's expected content: exact text, or exact bytes.
struct Expected {
  QString text;
  QByteArray binary;
  bool isBinary = false;
};

// Which half of the picture set a folder belongs to, as the set's README splits them.
enum class Half { FirstTable, OtherFormats };

struct Sample {
  QString path;
  QString folder;  // "upca-2"
  QString family;  // the folder's name without its number: "upca"
  Half half = Half::OtherFormats;
  QList<Expected> codes;  // every code the picture holds; none for a picture without any code
  bool holdsNoCode() const { return codes.isEmpty(); }
};

// The pictures of the set with their expected content, sorted by path. Pictures with
// neither expected content nor a place among the pictures without any code go to unscored.
std::vector<Sample> LoadSamples(const QString& root, QStringList& unscored);

enum class Writing {
  Exact,   // the expected text or bytes, as written
  Common,  // or the same content in another common writing (UPC-A in 12 digits, ...)
};

// Every expected code of the sample is among the reader's codes, each by a code of its own.
bool ReadRight(const Sample& sample, const Reading& reading, Writing writing);

// Each expected code matched to a distinct found code by exact text (or bytes); the number
// matched. matchedBy, when given, gets per expected code whether it was matched.
int MatchExact(const QList<Expected>& expected, const QList<Found>& found,
               QList<bool>* matchedBy = nullptr);
