#pragma once

#include "UploadError.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>

namespace recognition {

// The decoding service's upload limit as it runs unless told otherwise: a larger file is not
// read, it would only be refused.
inline constexpr std::int64_t kMaxUploadBytes = std::int64_t(20) << 20;

struct MultipartBody {
  QByteArray boundary;  // as it stands in the Content-Type header, without the leading "--"
  QByteArray bytes;     // the whole body, ready to send
};

// Eight hyphens and the local time as MMddyyHHmmss followed by milliseconds.
QByteArray TimeBoundary(const QDateTime& localTime);

// The one-part form body "upload" holding the file's bytes unchanged.
// Throws UploadError when the file cannot be read: also when it is no regular file (a pipe or
// a device would never end, or block), or larger than maxBytes (told before it is read).
MultipartBody ComposeUploadBody(const QString& path,
                                const QDateTime& localTime = QDateTime::currentDateTime(),
                                std::int64_t maxBytes = kMaxUploadBytes);

// "有 21.3 MiB，超过识别服务 20 MiB 的上传上限": why a file of that size is not sent.
QString TooLargeReason(std::int64_t bytes, std::int64_t maxBytes);

}  // namespace recognition
