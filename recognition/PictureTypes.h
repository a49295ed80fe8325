#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace recognition {

// File name patterns of every type the decoding service reads: the window's ten dialog types
// (GIF, PNG, JPEG, BMP) and WebP, TIFF, HEIC/HEIF, AVIF and PDF.
QStringList ServiceFilePatterns();

// The part type the upload of that file carries: image/png for the dialog's types, as the
// service has always been sent, and the file's own type for the others.
QByteArray UploadContentType(const QString& path);

}  // namespace recognition
