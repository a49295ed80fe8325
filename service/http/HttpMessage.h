#pragma once

#include "Headers.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace service {

struct HttpRequest {
  std::string method;
  std::string target;   // as sent
  std::string path;     // without query, authority or scheme
  std::string version;  // "HTTP/1.0" or "HTTP/1.1"
  HeaderList headers;   // lower-case names
  std::string body;     // decoded when it came in chunks
  std::string peer;     // "address:port"

  const std::string* header(std::string_view name) const { return FindHeader(headers, name); }
};

struct HttpResponse {
  int status = 200;
  std::string contentType;
  std::string body;
  HeaderList headers;    // extra headers
  int replyStatus = -1;  // the reply's own "status", for the access log; -1 when none
};

// Answers a request; callable once, from any thread.
using Responder = std::function<void(HttpResponse)>;

// The reason phrase of a status code.
const char* ReasonPhrase(int status);

// One request as the access log records it.
struct AccessRecord {
  std::string peer;
  std::string method;
  std::string path;
  int httpStatus = 0;
  int replyStatus = -1;
  std::size_t bytesReceived = 0;
  std::chrono::milliseconds elapsed{0};
};

}  // namespace service
