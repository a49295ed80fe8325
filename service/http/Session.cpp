#include "Session.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <mutex>

namespace service {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// What a connection reads at a time while it waits for a request: an idle connection keeps
// a buffer of about this size.
constexpr std::size_t kIdleReadBytes = 1024;
// What one read of a request may add to the buffer.
constexpr std::size_t kReadBytes = 64 * 1024;
// After the reply, what a client may still send before the connection closes anyway.
constexpr std::chrono::seconds kDrainTime{10};
constexpr std::size_t kDrainBytes = 256u << 20;

}  // namespace

Session::Session(HttpServer::Impl& server, tcp::socket socket)
    : server_(server),
      stream_(std::move(socket)),
      deadline_(stream_.get_executor()),
      reader_({server.limits.maxBodyBytes, server.limits.maxHeadBytes}, server.bodyBudget) {
  error_code ec;
  const tcp::endpoint peer = stream_.socket().remote_endpoint(ec);
  peer_ = ec ? "?" : EndpointText(peer);
}

Session::~Session() {
  reader_.Release();
  server_.LeaveIdle(*this);
  server_.Forget(this);
  net::post(server_.strand,
            [&server = server_, evicted = evicted_.load()] { server.OnSessionEnded(evicted); });
}

void Session::Start() {
  net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
    self->idleUntil_ = Clock::now() + self->limits().firstByteTimeout;
    self->AwaitRequest();
  });
}

void Session::OnStop() {
  if ((state_ == State::Idle && !RequestBegun()) || state_ == State::Draining) stream_.cancel();
}

void Session::OnEvict() {
  if (state_ == State::Idle && !RequestBegun()) return stream_.cancel();
  evicted_ = false;
  net::post(server_.strand, [&server = server_] { server.OnEvictDeclined(); });
}

// Bytes of a next request have come, read or not.
bool Session::RequestBegun() {
  error_code ec;
  return buffer_.size() > 0 || (stream_.socket().available(ec) > 0 && !ec);
}

std::string_view Session::Buffered() const {
  return {static_cast<const char*>(buffer_.data().data()), buffer_.size()};
}

void Session::AwaitRequest() {
  state_ = State::Idle;
  reader_.Release();
  buffer_.consume(RequestReader::EmptyLinesAt(Buffered()));
  if (buffer_.size() > 0) return BeginRequest();
  if (stopping() && !RequestBegun()) return Close();
  buffer_.shrink_to_fit();  // what the last request needed is not kept while idle
  stream_.expires_at(idleUntil_);
  server_.EnterIdle(*this);
  stream_.async_read_some(buffer_.prepare(kIdleReadBytes),
                          [self = shared_from_this()](const error_code& ec, std::size_t n) {
                            self->server_.LeaveIdle(*self);
                            self->buffer_.commit(n);
                            if (ec) return self->Close();
                            self->AwaitRequest();
                          });
}

void Session::BeginRequest() {
  state_ = State::Reading;
  timedOut_ = false;
  started_ = Clock::now();
  record_ = {};
  record_.peer = peer_;
  // One deadline for the whole request, however it trickles in. Not the stream's own
  // timeout: that closes the socket, and the client is owed a 408.
  deadline_.expires_after(limits().readTimeout);
  deadline_.async_wait([self = shared_from_this()](const error_code& ec) {
    if (ec || self->state_ != State::Reading) return;
    self->timedOut_ = true;
    self->stream_.cancel();
  });
  reader_.Begin();
  stream_.expires_never();
  Parse();
}

void Session::ReadMore() {
  stream_.async_read_some(buffer_.prepare(beast::read_size(buffer_, kReadBytes)),
                          [self = shared_from_this()](const error_code& ec, std::size_t n) {
                            self->buffer_.commit(n);
                            if (self->timedOut_) return self->Fail(408);
                            if (ec) return self->Close();  // the client went away
                            self->Parse();
                          });
}

void Session::Parse() {
  std::size_t used = 0;
  const RequestReader::Step step = reader_.Feed(Buffered(), used);
  buffer_.consume(used);
  record_.bytesReceived += used;
  switch (step) {
    case RequestReader::Step::NeedMore:
      return ReadMore();
    case RequestReader::Step::Head:
      return OnHead();
    case RequestReader::Step::Done:
      return Dispatch();
    case RequestReader::Step::Failed:
      if (reader_.error()) return Fail(reader_.error());
      return Close();
  }
}

void Session::OnHead() {
  HttpRequest& head = reader_.head();
  head.peer = peer_;
  record_.method = head.method;
  record_.path = head.path;
  keepAlive_ = reader_.keepAlive();
  if (auto early = server_.callbacks.admit(head)) {
    // The body, if any, is not wanted: answer and close rather than read it.
    return Send(std::move(*early), reader_.done() && keepAlive_);
  }
  if (const int status = reader_.BeginBody()) return Fail(status);
  if (reader_.done()) return Dispatch();
  if (reader_.WantsContinue(buffer_.size())) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()),
                     [self = shared_from_this()](const error_code& ec, std::size_t) {
                       if (self->timedOut_) return self->Fail(408);
                       if (ec) return self->Close();
                       self->Parse();
                     });
    return;
  }
  Parse();
}

void Session::Dispatch() {
  deadline_.cancel();
  state_ = State::Handling;
  HttpRequest request = reader_.TakeRequest();
  // The reply may come from another thread; until then the server has work to wait for.
  busy_.emplace(server_.ioc.get_executor());
  // Copies of the responder may outlive the server; only the call holds on to the session.
  struct Slot {
    std::mutex mutex;
    std::shared_ptr<Session> session;
  };
  auto slot = std::make_shared<Slot>();
  slot->session = shared_from_this();
  server_.callbacks.handle(std::move(request), [slot](HttpResponse r) {
    std::shared_ptr<Session> self;
    {
      std::lock_guard lock(slot->mutex);
      self = std::move(slot->session);
    }
    if (!self) return;
    const auto executor = self->stream_.get_executor();
    net::post(executor, [self = std::move(self), r = std::move(r)]() mutable {
      self->busy_.reset();
      self->Send(std::move(r), self->keepAlive_);
    });
  });
}

void Session::Fail(int status) {
  Send(server_.callbacks.error(status), false);
}

void Session::Send(HttpResponse response, bool keepAlive) {
  deadline_.cancel();
  state_ = State::Writing;
  // The body is handled or not wanted: its memory goes back before the client can see
  // the reply and try again.
  reader_.Release();
  keepAlive = keepAlive && !stopping();
  record_.httpStatus = response.status;
  record_.replyStatus = response.replyStatus;
  response_ = {};
  response_.version(11);
  response_.result(unsigned(response.status));
  response_.reason(ReasonPhrase(response.status));
  if (!response.contentType.empty()) response_.set(http::field::content_type, response.contentType);
  // A 304 has no body and must not claim the length of the one it stands for.
  if (response.status != 304) response_.content_length(response.body.size());
  response_.set(http::field::connection, keepAlive ? "keep-alive" : "close");
  for (const auto& [name, value] : response.headers) response_.insert(name, value);
  if (record_.method != "HEAD") response_.body() = std::move(response.body);
  stream_.expires_after(limits().writeTimeout);
  http::async_write(stream_, response_,
                    [self = shared_from_this(), keepAlive](const error_code& ec, std::size_t) {
                      self->OnSent(ec, keepAlive);
                    });
}

void Session::OnSent(const error_code& ec, bool keepAlive) {
  record_.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_);
  if (server_.callbacks.log) server_.callbacks.log(record_);
  response_ = {};
  if (ec) return Close();
  if (keepAlive) {
    idleUntil_ = Clock::now() + limits().keepAliveTimeout;
    return AwaitRequest();
  }
  Drain();
}

// Closes our side but reads on for a while, so that a client still sending gets our
// reply rather than a reset.
void Session::Drain() {
  state_ = State::Draining;
  error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.expires_after(kDrainTime);
  DrainMore();
}

void Session::DrainMore() {
  buffer_.clear();
  stream_.async_read_some(buffer_.prepare(64 * 1024),
                          [self = shared_from_this()](const error_code& ec, std::size_t n) {
                            self->drained_ += n;
                            if (ec || self->drained_ > kDrainBytes) return self->Close();
                            self->DrainMore();
                          });
}

void Session::Close() {
  deadline_.cancel();
  busy_.reset();
  error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream_.close();
}

}  // namespace service
