#pragma once

#include "Decode.h"
#include "HttpMessage.h"
#include "Limits.h"

#include <string>

namespace service {

// The decode reply: "status" 200 or 500, "txt", "message" and "results"; the message names
// the limit a picture ran into.
std::string DecodeReplyJson(const DecodeResult& result, const DecodeLimits& limits);

// The reply to a faulty request: {"status": <httpStatus>, "message": ...}.
std::string ErrorReplyJson(int httpStatus, const std::string& message);

// The codes' texts one after another as HTML: each text escaped (&, <, >, " and '), every
// line break written as "<br />".
std::string JoinedText(const DecodeResult& result);

// The "status" the decode reply carries.
int ReplyStatus(const DecodeResult& result);

HttpResponse JsonResponse(int status, std::string body, int replyStatus);
// A JSON error reply of that status and message.
HttpResponse ErrorResponse(int status, const std::string& message);
// The JSON replies for the statuses the HTTP server finds itself; a 503 says when to try
// again.
HttpResponse TransportErrorResponse(int status, const DecodeLimits& limits);

}  // namespace service
