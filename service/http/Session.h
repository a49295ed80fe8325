#pragma once

#include "Clock.h"
#include "HttpServerImpl.h"
#include "RequestReader.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace service {

// One connection: reads a request, hands it on, writes the reply, and again while the
// client keeps the connection. Everything it does runs on its own strand.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(HttpServer::Impl& server, tcp::socket socket);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Start();
  net::any_io_executor executor() { return stream_.get_executor(); }
  // The server stops: a connection between requests or after its last reply closes now,
  // one in a request after its reply.
  void OnStop();
  // A new connection takes its place: it closes, unless a request has begun meanwhile, which
  // it tells the server.
  void OnEvict();
  // Any thread: it is told to give way, and tells the server when it ends.
  void MarkEvicted() { evicted_ = true; }

  // Under the server's liveMutex: its place among the idle sessions while it is listed.
  std::optional<HttpServer::Impl::IdleList::iterator> idleEntry;

 private:
  enum class State { Idle, Reading, Handling, Writing, Draining };
  using error_code = boost::system::error_code;

  const ServerLimits& limits() const { return server_.limits; }
  bool stopping() const { return server_.stopping; }
  bool RequestBegun();
  std::string_view Buffered() const;

  void AwaitRequest();
  void BeginRequest();
  void ReadMore();
  void Parse();
  void OnHead();
  void Dispatch();
  void Fail(int status);
  void Send(HttpResponse response, bool keepAlive);
  void OnSent(const error_code& ec, bool keepAlive);
  void Drain();
  void DrainMore();
  void Close();

  HttpServer::Impl& server_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  net::steady_timer deadline_;
  RequestReader reader_;
  boost::beast::http::response<boost::beast::http::string_body> response_;
  std::string peer_;
  State state_ = State::Idle;
  bool keepAlive_ = false;
  bool timedOut_ = false;
  Clock::time_point idleUntil_;
  Clock::time_point started_;
  AccessRecord record_;
  std::size_t drained_ = 0;
  std::atomic<bool> evicted_{false};
  std::optional<net::executor_work_guard<net::io_context::executor_type>> busy_;
};

}  // namespace service
