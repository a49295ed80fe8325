#pragma once

#include "UploadError.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace recognition {

struct MultipartBody {
  QByteArray boundary;  // as it stands in the Content-Type header, without the leading "--"
  QByteArray bytes;     // the whole body, ready to send
};

// Eight hyphens and the local time as MMddyyHHmmss followed by milliseconds.
QByteArray TimeBoundary(const QDateTime& localTime);

// The one-part form body "upload" holding the file's bytes unchanged.
// Throws UploadError when the file cannot be read.
MultipartBody ComposeUploadBody(const QString& path,
                                const QDateTime& localTime = QDateTime::currentDateTime());

}  // namespace recognition
