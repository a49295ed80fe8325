#pragma once

#include "Multipart.h"
#include "UniqueFd.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace service {

struct HttpRequest {
  std::string method;
  std::string target;   // as sent
  std::string path;     // without query, authority or scheme
  std::string version;  // "HTTP/1.0" or "HTTP/1.1"
  HeaderList headers;   // lower-case names
  std::string body;
  std::string peer;  // "address:port"

  const std::string* header(std::string_view name) const { return FindHeader(headers, name); }
};

struct HttpResponse {
  int status = 200;
  std::string contentType;
  std::string body;
  HeaderList headers;    // extra headers
  int replyStatus = -1;  // the reply's own "status", for the access log; -1 when none
};

struct RequestHead {
  std::optional<HttpRequest> request;
  int error = 0;  // HTTP status to answer when request is empty
};

// Parses the request line and the header fields (the text before the empty line).
RequestHead ParseRequestHead(std::string_view head);

// The reason phrase of a status code.
const char* ReasonPhrase(int status);

struct AccessRecord {
  std::string peer;
  std::string method;
  std::string path;
  int httpStatus = 0;
  int replyStatus = -1;
  std::size_t bytesReceived = 0;
  std::chrono::milliseconds elapsed{0};
};

struct ServerLimits {
  int threads = 16;  // connections served at once
  std::size_t maxBodyBytes = 20u << 20;
  std::size_t maxHeadBytes = 64u << 10;
  // Time for a whole request to arrive, head and body, however it trickles in.
  std::chrono::milliseconds readTimeout{30'000};
  std::chrono::milliseconds keepAliveTimeout{5'000};
  std::chrono::milliseconds writeTimeout{30'000};
};

struct HttpCallbacks {
  // Sees the request before its body is read; a response returned here is sent at once.
  std::function<std::optional<HttpResponse>(const HttpRequest&)> admit;
  std::function<HttpResponse(const HttpRequest&)> handle;
  // The response for an error the server finds itself (400, 408, 411, 413, 431, 505).
  std::function<HttpResponse(int status)> error;
  std::function<void(const AccessRecord&)> log;
};

class BindError : public std::runtime_error {
 public:
  BindError(const std::string& what, bool addressInUse)
      : std::runtime_error(what), addressInUse_(addressInUse) {}
  bool addressInUse() const { return addressInUse_; }

 private:
  bool addressInUse_;
};

// A small HTTP/1.1 server: a thread that accepts, a fixed set of connection threads.
class HttpServer {
 public:
  HttpServer(ServerLimits limits, HttpCallbacks callbacks);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Port 0 picks a free port. Throws BindError.
  void Bind(const std::string& host, int port);
  // "127.0.0.1:41234", "[::1]:41234"
  std::string address() const { return address_; }
  // Serves until Stop(); then finishes the requests in flight and returns.
  void Run();
  // Thread-safe; may be called before or during Run().
  void Stop();

 private:
  struct Pending {
    UniqueFd fd;
    std::string peer;
    std::chrono::steady_clock::time_point accepted;
  };
  void ServeConnections();
  void Serve(Pending connection);

  ServerLimits limits_;
  HttpCallbacks callbacks_;
  UniqueFd listener_;
  std::string address_;
  UniqueFd stopRead_;
  UniqueFd stopWrite_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<Pending> queue_;
  bool accepting_ = true;
};

}  // namespace service
