#pragma once

#include "Decode.h"
#include "Limits.h"
#include "Routes.h"

#include <QByteArray>

#include <cstddef>
#include <functional>
#include <vector>

namespace service {

// Path of the upload endpoint the window posts to.
inline constexpr char kUploadPath[] = "/qrcode/deqrByImages.shtml";
inline constexpr char kHealthPath[] = "/healthz";

// Room for the form's own lines and other fields beside the largest file.
inline constexpr std::size_t kFormOverheadBytes = 64 * 1024;

using Decoder = std::function<DecodeResult(const QByteArray& picture)>;
// Runs a blocking job on a thread of its own; false when too many wait already.
using JobRunner = std::function<bool(std::function<void()> job)>;
// Answers whether the service can decode now: true when a decoder answers. Blocks, bounded.
using ReadinessCheck = std::function<bool()>;

// The multipart form → picture → decode → JSON reply of one upload, on the calling thread.
HttpResponse HandleUpload(const HttpRequest& request, const Decoder& decode,
                          const DecodeLimits& limits);

// The decoding service's routes: the upload, decoded through `runJob` (503 when it refuses),
// and the health check, which answers ok only where `ready` says so, run through `runCheck`
// (without them, ok at once). The decoder and the limits must outlive them.
std::vector<Route> DecoderRoutes(const Decoder& decode, JobRunner runJob,
                                 const DecodeLimits& limits, ReadinessCheck ready = {},
                                 JobRunner runCheck = {});

}  // namespace service
