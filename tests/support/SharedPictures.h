#pragma once

#include "Decode.h"

#include <QByteArray>
#include <QDir>
#include <QImage>
#include <QString>

#include <utility>
#include <vector>

// The search with every pass, however busy the machine: the passes, not the clock, decide.
service::DecodeResult DecodedThoroughly(const QByteArray& file);
// The same for a picture sent as PNG.
service::DecodeResult DecodedThoroughly(const QImage& picture);

// A picture of the shared set beside the source tree and the text expected of it (NAME.txt
// beside it); empty where the set or the picture is missing.
struct SharedPicture {
  QByteArray bytes;
  QString expected;
};
SharedPicture LoadSharedPicture(const QDir& pictures, const QString& relative);

// The shared set's pictures without any code, in grey, each with its folder and name.
std::vector<std::pair<QString, QImage>> PicturesWithoutCodes(const QDir& pictures);
