#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>

namespace recognition {

// Path of the decoding service's upload endpoint.
inline constexpr char kUploadPath[] = "/qrcode/deqrByImages.shtml";

// "host:port" of the decoding service, set when the program is built.
QString DefaultServiceHost();

// A failed upload. what() is the UTF-8 text shown to the user as it stands.
class UploadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The wait hook asked to give the exchange up (e.g. the window is closing).
class UploadAbandoned : public std::exception {
 public:
  const char* what() const noexcept override { return "upload abandoned"; }
};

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

struct UploadOptions {
  QString host;  // "host" or "host:port" of the decoding service
  QByteArray userAgent;
  std::chrono::milliseconds connectTimeout{30000};
  // Give up when no byte of the reply has arrived for this long once connected.
  std::chrono::milliseconds replyIdleTimeout{60000};
  std::int64_t maxReplyBytes = 16 * 1024 * 1024;
  // Called between short slices of the exchange, so a window can keep painting.
  // Returning false abandons the exchange with UploadAbandoned.
  std::function<bool()> waitHook;
};

// Uploads the picture at path and returns the reply body decoded as UTF-8 (invalid bytes
// become U+FFFD) for any 2xx status. Throws UploadError on any failure: the HTTP client's
// own text, or the reply's status line for a status outside 2xx.
QString PostPicture(const QString& path, const UploadOptions& options);

}  // namespace recognition
