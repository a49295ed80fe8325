#pragma once

#include "UploadBody.h"
#include "UploadError.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>

namespace recognition {

// Path of the decoding service's upload endpoint.
inline constexpr char kUploadPath[] = "/qrcode/deqrByImages.shtml";

// "host:port" of the decoding service, set when the program is built.
QString DefaultServiceHost();

// The wait hook asked to give the exchange up (e.g. the window is closing).
class UploadAbandoned : public std::exception {
 public:
  const char* what() const noexcept override { return "upload abandoned"; }
};

struct UploadOptions {
  QString host;  // "host" or "host:port" of the decoding service
  QByteArray userAgent;
  std::chrono::milliseconds connectTimeout{30000};
  // Give up when no byte of the reply has arrived for this long once connected.
  std::chrono::milliseconds replyIdleTimeout{60000};
  std::int64_t maxReplyBytes = 16 * 1024 * 1024;
  // A larger picture is not read (see ComposeUploadBody).
  std::int64_t maxUploadBytes = kMaxUploadBytes;
  // Called between short slices of the exchange, so a window can keep painting.
  // Returning false abandons the exchange with UploadAbandoned.
  std::function<bool()> waitHook;
};

// Uploads the picture at path and returns the reply body decoded as UTF-8 (invalid bytes
// become U+FFFD) for any 2xx status. Throws UploadError on any failure: the HTTP client's
// own text, or the reply's status line for a status outside 2xx.
// Failures are worded for the user, in Chinese, with what to do; a refused connection is
// UploadError::Kind::Refused.
QString PostPicture(const QString& path, const UploadOptions& options);

// Whether the decoding service at host answers GET /healthz with "ok" within timeout. The wait
// hook runs as for an upload; UploadAbandoned when it gives up.
bool ServiceAnswers(const QString& host, std::chrono::milliseconds timeout,
                    const std::function<bool()>& waitHook = {});

}  // namespace recognition
