#pragma once

#include "Decode.h"
#include "JobQueue.h"
#include "Limits.h"
#include "Routes.h"

#include <QByteArray>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace service {

// Path of the upload endpoint the window posts to.
inline constexpr char kUploadPath[] = "/qrcode/deqrByImages.shtml";
inline constexpr char kHealthPath[] = "/healthz";

// Room for the form's own lines and other fields beside the largest file.
inline constexpr std::size_t kFormOverheadBytes = 64 * 1024;

using Decoder = std::function<DecodeResult(const QByteArray& picture)>;
// Runs a blocking job of a cost for a client on a thread of its own, or refuses it: at once,
// by the reason returned, or later through the refusal (as JobQueue::Post does).
using JobRunner = std::function<std::optional<Refusal>(const std::string& client, std::int64_t cost,
                                                       JobQueue::Job, JobQueue::Refuse)>;

// Where uploads wait for a decoder.
struct UploadQueue {
  JobRunner run;
  std::chrono::milliseconds maxWait{0};     // named in the reply to one that waited too long
  std::vector<std::string> trustedProxies;  // whose X-Forwarded-For names the client
};
// How many of the decoders can decode now, of how many there are.
struct Readiness {
  int serving = 0;
  int decoders = 0;
};
// Answers whether the service can decode now. Blocks, bounded.
using ReadinessCheck = std::function<Readiness()>;

// The multipart form → picture → decode → JSON reply of one upload, on the calling thread.
HttpResponse HandleUpload(const HttpRequest& request, const Decoder& decode,
                          const DecodeLimits& limits);

// The decoding service's routes: the upload, decoded through the queue (503 with Retry-After
// when it refuses), and the health check, run through `runCheck`, which answers ok where every
// decoder `ready` counts can serve, names those that cannot where some can, and 503 where none
// can (without them, ok at once). The decoder and the limits must outlive them.
std::vector<Route> DecoderRoutes(const Decoder& decode, UploadQueue uploads,
                                 const DecodeLimits& limits, ReadinessCheck ready = {},
                                 JobRunner runCheck = {});

}  // namespace service
