#pragma once

#include "HttpMessage.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace service {

struct ServerLimits {
  int ioThreads = 2;  // threads that run every connection's reads and writes
  std::size_t maxConnections = 1024;
  std::size_t maxBodyBytes = 20u << 20;
  std::size_t maxHeadBytes = 64u << 10;
  // Request bodies held in memory across all connections.
  std::size_t maxBodyMemoryBytes = 256u << 20;
  // Time for a whole request to arrive, head and body, from its first byte.
  std::chrono::milliseconds readTimeout{30'000};
  std::chrono::milliseconds keepAliveTimeout{5'000};
  // A new connection that sends nothing for this long is closed: it holds a socket others
  // may need.
  std::chrono::milliseconds firstByteTimeout{5'000};
  std::chrono::milliseconds writeTimeout{30'000};
  // Run() returns after this long without any connection; zero: never.
  std::chrono::milliseconds idleExit{0};
};

struct HttpCallbacks {
  // Sees the request before its body is read; a response returned here is sent at once.
  std::function<std::optional<HttpResponse>(const HttpRequest&)> admit;
  // Runs on a network thread once the whole request is in, so it must not block: it answers
  // through the responder, at once or later from a thread of its own.
  std::function<void(HttpRequest, Responder)> handle;
  // The response for an error the server finds itself (400, 408, 413, 431, 503, 505).
  std::function<HttpResponse(int status)> error;
  std::function<void(const AccessRecord&)> log;
  // Once, when the server begins to stop (Stop(), a stop signal or the idle exit); runs on a
  // network thread and must not block.
  std::function<void()> stopping;
};

class BindError : public std::runtime_error {
 public:
  BindError(const std::string& what, bool addressInUse)
      : std::runtime_error(what), addressInUse_(addressInUse) {}
  bool addressInUse() const { return addressInUse_; }

 private:
  bool addressInUse_;
};

// An HTTP/1.1 server on a few threads: a connection costs a socket and a buffer, and waits
// for its bytes without holding a thread.
class HttpServer {
 public:
  HttpServer(ServerLimits limits, HttpCallbacks callbacks);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Port 0 picks a free port. Throws BindError.
  void Bind(const std::string& host, int port);
  // Serves on a socket that is listening already, such as one handed over by the service
  // manager; takes ownership of it. Throws BindError.
  void Adopt(int listeningFd);
  // Any of these signals stops the server as Stop() does; call before Run().
  void StopOnSignals(std::initializer_list<int> signalNumbers);
  // "127.0.0.1:41234", "[::1]:41234": the first address served.
  std::string address() const;
  // Serves until Stop(), a stop signal or the idle time; then finishes the requests in
  // flight and returns.
  void Run();
  // Thread-safe; may be called before or during Run().
  void Stop();
  // Run() returned because no connection came for the idle time.
  bool idleExited() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace service
