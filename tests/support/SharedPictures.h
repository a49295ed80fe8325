#pragma once

#include "Decode.h"

#include <QByteArray>
#include <QDir>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QTest>

#include <functional>
#include <vector>

// The search with every pass, however busy the machine: the passes, not the clock, decide.
service::DecodeResult DecodedThoroughly(const QByteArray& file);
// The same for a picture sent as PNG.
service::DecodeResult DecodedThoroughly(const QImage& picture);

// The shared set beside the source tree, which a clean clone lacks.
QDir SharedPictureSet();

// Skips the test function, or from its _data() function every row, where the set is missing.
#define SKIP_WITHOUT_SHARED_PICTURES()                               \
  do {                                                               \
    if (!SharedPictureSet().exists())                                \
      QSKIP("the shared picture set is not beside the source tree"); \
  } while (false)

// The table of a test over the shared set, for its _data() function: the columns "picture"
// (its path in the set) and "expected" (the text read from it; empty for no code at all).
void SharedPictureColumns();
void SharedPictureRow(const char* name, const QString& picture, const QString& expected);
// With the text from NAME.txt beside the picture.
void SharedPictureRow(const char* name, const QString& picture);
// A row for each picture of the folders, named by its path, its text from NAME.txt beside it.
void SharedPictureRows(const QStringList& folders);
// A row for each of the set's pictures without any code, expecting none.
void PicturesWithoutCodesRows();

// How the current row's expected text stands among the codes read.
enum class Expect {
  Among,  // one of them, beside whatever else the picture holds
  Only,   // the only one
};

// The current row's picture through the whole search, as the service reads an upload, with
// every pass. Empty where the codes are as the row expects (and of `format` where one is
// named), else what was read.
QString SearchedAsExpected(Expect expect = Expect::Among, const QString& format = {});

// The current row's picture, as loaded, to one reader of a format, for a row expecting no code.
// Empty where the reader finds none, else what it read.
using PictureReader = std::function<std::vector<service::Code>(const QImage&)>;
QString ReadsNothing(const PictureReader& read);
// The reader on the picture in grey and on its negative.
PictureReader InBothPolarities(const PictureReader& readGrey);

// Fails the test with what a check above said.
#define VERIFY_SHARED_PICTURE(check)              \
  do {                                            \
    const QString wrong = (check);                \
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong)); \
  } while (false)
