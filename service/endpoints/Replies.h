#pragma once

#include "Decode.h"

#include <cstdint>
#include <string>

namespace service {

struct ReplyTexts {
  std::int64_t maxPixels = 50'000'000;
  int decodeTimeoutMs = 10'000;
  std::size_t workerMemoryMib = 2048;
};

// The decode reply: "status" 200 or 500, "txt", "message" and "results".
std::string DecodeReplyJson(const DecodeResult& result, const ReplyTexts& texts);

// The reply to a faulty request: {"status": <httpStatus>, "message": ...}.
std::string ErrorReplyJson(int httpStatus, const std::string& message);

// The codes' texts one after another, every line break written as "<br />".
std::string JoinedText(const DecodeResult& result);

// The "status" the decode reply carries.
int ReplyStatus(const DecodeResult& result);

}  // namespace service
