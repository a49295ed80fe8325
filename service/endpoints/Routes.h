#pragma once

#include "Decode.h"
#include "HttpServer.h"
#include "JobQueue.h"
#include "Reply.h"

#include <QByteArray>

#include <cstdint>

#include <functional>
#include <string>

namespace service {

// Path of the upload endpoint the window posts to.
inline constexpr char kUploadPath[] = "/qrcode/deqrByImages.shtml";
inline constexpr char kHealthPath[] = "/healthz";

using Decoder = std::function<DecodeResult(const QByteArray& picture)>;

// Routing before the body is read: 404 and 405 with their JSON bodies, or nothing.
std::optional<HttpResponse> AdmitRequest(const HttpRequest& head);

// The whole answer to an admitted request: health check, or multipart form → picture →
// decode → JSON reply.
// The file itself may be as large as maxUploadBytes; the form around it may add a little.
HttpResponse HandleRequest(const HttpRequest& request, const Decoder& decode,
                           const ReplyTexts& texts, std::size_t maxUploadBytes = SIZE_MAX);

// Answers what needs no decoder at once. An upload is handled on a thread of `decodes`, or
// answered 503 at once when as many uploads already wait for a decoder as it allows.
void DispatchRequest(HttpRequest request, Responder respond, JobQueue& decodes,
                     const Decoder& decode, const ReplyTexts& texts, std::size_t maxUploadBytes);

// Room for the form's own lines and other fields beside the largest file.
inline constexpr std::size_t kFormOverheadBytes = 64 * 1024;

// JSON error replies for the statuses the HTTP server finds itself; a 503 says when to
// try again.
HttpResponse ErrorResponse(int status, std::size_t maxUploadBytes);

// "2026-12-16T01:02:03.456Z 127.0.0.1:5000 POST /path 200 200 1234 42ms"
std::string AccessLogLine(const AccessRecord& record);

}  // namespace service
