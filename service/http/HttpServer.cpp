// The only translation unit that includes Boost.Beast: it is slow to compile.
#include "HttpServer.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace service {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = beast::error_code;
using Clock = std::chrono::steady_clock;
using Parser = http::request_parser<http::string_body>;

namespace {

// What a connection reads at a time while it waits for a request: an idle connection keeps
// a buffer of about this size.
constexpr std::size_t kIdleReadBytes = 1024;
// What one read may add to a body: a body of unknown length holds this much of the
// memory budget beyond its size.
constexpr std::size_t kReadAheadBytes = 64 * 1024;
// After the reply, what a client may still send before the connection closes anyway.
constexpr std::chrono::seconds kDrainTime{10};
constexpr std::size_t kDrainBytes = 256u << 20;

std::string_view View(beast::string_view s) {
  return {s.data(), s.size()};
}

std::string PathOf(std::string_view target) {
  // absolute-form: http://host/path
  if (target.starts_with("http://") || target.starts_with("https://")) {
    const size_t slash = target.find('/', target.find("//") + 2);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  return std::string(target.substr(0, target.find_first_of("?#")));
}

std::string EndpointText(const tcp::endpoint& endpoint) {
  const net::ip::address address = endpoint.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(endpoint.port());
}

HttpRequest FromHead(const http::request_header<>& head) {
  HttpRequest request;
  request.method = View(head.method_string());
  request.target = View(head.target());
  request.path = PathOf(request.target);
  request.version = head.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
  for (const auto& field : head)
    request.headers.emplace_back(ToLower(View(field.name_string())), View(field.value()));
  return request;
}

// The status for a head the parser took but the server does not; 0 when it is served.
int HeadError(const http::request_header<>& head) {
  const std::string_view target = View(head.target());
  if (!target.starts_with('/') && !target.starts_with("http://") &&
      !target.starts_with("https://") && target != "*")
    return 400;
  return 0;
}

// The status to answer a request the parser gave up on, given the bytes it did not take;
// 0 when the client went away.
int StatusFor(const error_code& ec, std::string_view unparsed) {
  if (ec == http::error::bad_version) {
    // A well-formed version other than 1.0 and 1.1 is one we do not speak.
    const std::string_view line = unparsed.substr(0, unparsed.find('\r'));
    const std::string_view version = line.substr(line.size() < 8 ? 0 : line.size() - 8);
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return version.size() == 8 && version.starts_with("HTTP/") && digit(version[5]) &&
                   version[6] == '.' && digit(version[7])
               ? 505
               : 400;
  }
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::body_limit) return 413;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return 0;
  if (ec.category() == make_error_code(http::error::bad_method).category()) return 400;
  return 0;
}

bool TooLong(const Parser& parser, std::size_t maxBodyBytes) {
  const auto length = parser.content_length();
  return length && *length > maxBodyBytes;
}

// Leading empty lines before a request line are ignored.
std::size_t EmptyLinesAt(std::string_view bytes) {
  const size_t start = bytes.find_first_not_of("\r\n");
  return start == std::string_view::npos ? bytes.size() : start;
}

}  // namespace

ParsedRequest ParseRequest(std::string_view bytes, std::size_t maxBodyBytes,
                           std::size_t maxHeadBytes) {
  ParsedRequest out;
  out.error = 400;
  bytes.remove_prefix(EmptyLinesAt(bytes));
  Parser parser;
  parser.header_limit(std::uint32_t(std::min<std::size_t>(maxHeadBytes, UINT32_MAX)));
  parser.body_limit(boost::none);
  bool headChecked = false;
  while (!parser.is_done()) {
    error_code ec;
    const std::size_t used = parser.put(net::buffer(bytes.data(), bytes.size()), ec);
    if (ec) {
      if (ec != http::error::need_more) out.error = std::max(400, StatusFor(ec, bytes));
      return out;
    }
    if (used == 0) return out;  // the bytes end before the request does
    bytes.remove_prefix(used);
    if (parser.is_header_done() && !headChecked) {
      headChecked = true;
      if (const int status = HeadError(parser.get().base())) {
        out.error = status;
        return out;
      }
      if (TooLong(parser, maxBodyBytes)) {
        out.error = 413;
        return out;
      }
      parser.body_limit(maxBodyBytes);
    }
  }
  out.request = FromHead(parser.get().base());
  out.request->body = std::move(parser.get().body());
  out.error = 0;
  return out;
}

const char* ReasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Unknown";
  }
}

class Session;

class HttpServer::Impl {
 public:
  Impl(ServerLimits limits, HttpCallbacks callbacks)
      : ioc(std::max(1, limits.ioThreads)),
        limits(limits),
        callbacks(std::move(callbacks)),
        strand(net::make_strand(ioc)),
        idleTimer(strand) {}

  void AddListener(tcp::acceptor acceptor) {
    if (address.empty()) address = EndpointText(acceptor.local_endpoint());
    listeners.push_back(std::make_unique<Listener>(std::move(acceptor), strand));
  }

  // The rest runs on the strand.
  void Start() {
    for (std::size_t i = 0; i < listeners.size(); ++i) Accept(i);
    ArmIdleTimer();
  }
  void Accept(std::size_t i);
  void OnAccept(std::size_t i, const error_code& ec, tcp::socket socket);
  void OnSessionEnded();
  void ArmIdleTimer();
  void DoStop();

  // Any thread.
  bool Lease(std::size_t& held, std::size_t wanted) {
    if (wanted <= held) return true;
    std::size_t used = bodyBytes.load();
    do {
      if (used + (wanted - held) > limits.maxBodyMemoryBytes) return false;
    } while (!bodyBytes.compare_exchange_weak(used, used + (wanted - held)));
    held = wanted;
    return true;
  }
  void Release(std::size_t& held) { bodyBytes -= std::exchange(held, 0); }
  void Forget(Session* session) {
    std::lock_guard lock(liveMutex);
    live.erase(session);
  }

  struct Listener {
    Listener(tcp::acceptor a, const net::strand<net::io_context::executor_type>& s)
        : acceptor(std::move(a)), retry(s) {}
    tcp::acceptor acceptor;
    net::steady_timer retry;
    bool accepting = false;
  };

  net::io_context ioc;  // first: the others hold on to it
  ServerLimits limits;
  HttpCallbacks callbacks;
  net::strand<net::io_context::executor_type> strand;  // listeners, counts, idle timer
  std::vector<std::unique_ptr<Listener>> listeners;
  net::steady_timer idleTimer;
  std::size_t sessions = 0;
  std::string address;
  std::atomic<bool> stopping{false};
  std::atomic<bool> idleExited{false};
  std::atomic<std::size_t> bodyBytes{0};
  std::mutex liveMutex;
  std::unordered_map<Session*, std::weak_ptr<Session>> live;
};

// One connection: reads a request, hands it on, writes the reply, and again while the
// client keeps the connection. Everything it does runs on its own strand.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(HttpServer::Impl& server, tcp::socket socket)
      : server_(server), stream_(std::move(socket)), deadline_(stream_.get_executor()) {
    error_code ec;
    const tcp::endpoint peer = stream_.socket().remote_endpoint(ec);
    peer_ = ec ? "?" : EndpointText(peer);
  }
  ~Session() {
    server_.Release(leased_);
    server_.Forget(this);
    net::post(server_.strand, [&server = server_] { server.OnSessionEnded(); });
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      self->idleUntil_ = Clock::now() + self->limits().readTimeout;
      self->AwaitRequest();
    });
  }

  net::any_io_executor executor() { return stream_.get_executor(); }

  // The server stops: a connection between requests or after its last reply closes now,
  // one in a request after its reply.
  void OnStop() {
    if ((state_ == State::Idle && !RequestBegun()) || state_ == State::Draining) stream_.cancel();
  }

 private:
  enum class State { Idle, Reading, Handling, Writing, Draining };

  const ServerLimits& limits() const { return server_.limits; }
  bool stopping() const { return server_.stopping; }
  // Bytes of a next request have come, read or not.
  bool RequestBegun() {
    error_code ec;
    return buffer_.size() > 0 || (stream_.socket().available(ec) > 0 && !ec);
  }
  std::string_view Buffered() const {
    return {static_cast<const char*>(buffer_.data().data()), buffer_.size()};
  }

  void AwaitRequest() {
    state_ = State::Idle;
    parser_.reset();
    server_.Release(leased_);
    buffer_.consume(EmptyLinesAt(Buffered()));
    if (buffer_.size() > 0) return BeginRequest();
    if (stopping() && !RequestBegun()) return Close();
    buffer_.shrink_to_fit();  // what the last request needed is not kept while idle
    stream_.expires_at(idleUntil_);
    stream_.async_read_some(buffer_.prepare(kIdleReadBytes),
                            [self = shared_from_this()](const error_code& ec, std::size_t n) {
                              self->buffer_.commit(n);
                              if (ec) return self->Close();
                              self->AwaitRequest();
                            });
  }

  void BeginRequest() {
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
    parser_.emplace();
    parser_->header_limit(std::uint32_t(std::min<std::size_t>(limits().maxHeadBytes, UINT32_MAX)));
    parser_->body_limit(boost::none);  // checked against Content-Length after routing
    stream_.expires_never();
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](const error_code& ec, std::size_t n) { self->OnHead(ec, n); });
  }

  void OnHead(const error_code& ec, std::size_t n) {
    record_.bytesReceived += n;
    if (timedOut_) return Fail(408);
    if (ec) return FailRead(ec);
    const http::request_header<>& head = parser_->get().base();
    request_ = FromHead(head);
    request_.peer = peer_;
    record_.method = request_.method;
    record_.path = request_.path;
    if (const int status = HeadError(head)) return Fail(status);
    keepAlive_ = parser_->get().keep_alive();

    if (auto early = server_.callbacks.admit(request_)) {
      // The body, if any, is not wanted: answer and close rather than read it.
      return Send(std::move(*early), parser_->is_done() && keepAlive_);
    }
    if (TooLong(*parser_, limits().maxBodyBytes)) return Fail(413);
    if (parser_->is_done()) return Dispatch();
    const auto length = parser_->content_length();
    if (length && !server_.Lease(leased_, std::size_t(*length))) return Fail(503);
    parser_->body_limit(limits().maxBodyBytes);

    const bool bodyHere = length ? buffer_.size() >= *length : buffer_.size() > 0;
    const auto expect = head[http::field::expect];
    if (head.version() == 11 && !bodyHere && http::token_list(expect).exists("100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()),
                       [self = shared_from_this()](const error_code& ec, std::size_t) {
                         if (self->timedOut_) return self->Fail(408);
                         if (ec) return self->Close();
                         self->ReadBody();
                       });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    http::async_read_some(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](const error_code& ec, std::size_t n) { self->OnBody(ec, n); });
  }

  void OnBody(const error_code& ec, std::size_t n) {
    record_.bytesReceived += n;
    if (timedOut_) return Fail(408);
    if (ec) return FailRead(ec);
    if (!parser_->content_length()) {
      // Chunks: the body grows, doubling, by what the budget grants and no further.
      std::string& body = parser_->get().body();
      const std::size_t needed = body.size() + kReadAheadBytes;
      if (needed > leased_) {
        if (!server_.Lease(leased_, std::max(needed, std::min(2 * leased_, limits().maxBodyBytes))))
          return Fail(503);
        body.reserve(leased_);
      }
    }
    if (!parser_->is_done()) return ReadBody();
    Dispatch();
  }

  void Dispatch() {
    deadline_.cancel();
    state_ = State::Handling;
    request_.body = std::move(parser_->get().body());
    // The reply may come from another thread; until then the server has work to wait for.
    busy_.emplace(server_.ioc.get_executor());
    // Copies of the responder may outlive the server; only the call holds on to the session.
    struct Slot {
      std::mutex mutex;
      std::shared_ptr<Session> session;
    };
    auto slot = std::make_shared<Slot>();
    slot->session = shared_from_this();
    server_.callbacks.handle(std::move(request_), [slot](HttpResponse r) {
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

  void FailRead(const error_code& ec) {
    if (const int status = StatusFor(ec, Buffered())) return Fail(status);
    Close();
  }

  void Fail(int status) { Send(server_.callbacks.error(status), false); }

  void Send(HttpResponse response, bool keepAlive) {
    deadline_.cancel();
    state_ = State::Writing;
    // The body is handled or not wanted: its memory goes back before the client can see
    // the reply and try again.
    parser_.reset();
    server_.Release(leased_);
    keepAlive = keepAlive && !stopping();
    record_.httpStatus = response.status;
    record_.replyStatus = response.replyStatus;
    response_ = {};
    response_.version(11);
    response_.result(unsigned(response.status));
    response_.reason(ReasonPhrase(response.status));
    if (!response.contentType.empty())
      response_.set(http::field::content_type, response.contentType);
    response_.content_length(response.body.size());
    response_.set(http::field::connection, keepAlive ? "keep-alive" : "close");
    for (const auto& [name, value] : response.headers) response_.insert(name, value);
    if (record_.method != "HEAD") response_.body() = std::move(response.body);
    stream_.expires_after(limits().writeTimeout);
    http::async_write(stream_, response_,
                      [self = shared_from_this(), keepAlive](const error_code& ec, std::size_t) {
                        self->OnSent(ec, keepAlive);
                      });
  }

  void OnSent(const error_code& ec, bool keepAlive) {
    record_.elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_);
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
  void Drain() {
    state_ = State::Draining;
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kDrainTime);
    DrainMore();
  }

  void DrainMore() {
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(64 * 1024),
                            [self = shared_from_this()](const error_code& ec, std::size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > kDrainBytes) return self->Close();
                              self->DrainMore();
                            });
  }

  void Close() {
    deadline_.cancel();
    busy_.reset();
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  HttpServer::Impl& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  net::steady_timer deadline_;
  std::optional<Parser> parser_;
  HttpRequest request_;
  http::response<http::string_body> response_;
  std::string peer_;
  State state_ = State::Idle;
  bool keepAlive_ = false;
  bool timedOut_ = false;
  Clock::time_point idleUntil_;
  Clock::time_point started_;
  AccessRecord record_;
  std::size_t leased_ = 0;  // bytes of the body budget this request holds
  std::size_t drained_ = 0;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> busy_;
};

void HttpServer::Impl::Accept(std::size_t i) {
  Listener& listener = *listeners[i];
  // At the cap, new connections wait in the listen backlog until one closes.
  if (stopping || listener.accepting || sessions >= limits.maxConnections) return;
  listener.accepting = true;
  listener.acceptor.async_accept(
      net::make_strand(ioc),
      [this, i](const error_code& ec, tcp::socket socket) { OnAccept(i, ec, std::move(socket)); });
}

void HttpServer::Impl::OnAccept(std::size_t i, const error_code& ec, tcp::socket socket) {
  Listener& listener = *listeners[i];
  listener.accepting = false;
  if (stopping || ec == net::error::operation_aborted) return;
  if (ec) {
    // Out of descriptors or memory: the connection stays queued until some are freed.
    listener.retry.expires_after(std::chrono::milliseconds(50));
    listener.retry.async_wait([this, i](const error_code& e) {
      if (!e) Accept(i);
    });
    return;
  }
  ++sessions;
  idleTimer.cancel();
  auto session = std::make_shared<Session>(*this, std::move(socket));
  {
    std::lock_guard lock(liveMutex);
    live.emplace(session.get(), session);
  }
  session->Start();
  Accept(i);
}

void HttpServer::Impl::OnSessionEnded() {
  --sessions;
  if (sessions == 0) ArmIdleTimer();
  for (std::size_t i = 0; i < listeners.size(); ++i) Accept(i);
}

void HttpServer::Impl::ArmIdleTimer() {
  if (stopping || limits.idleExit.count() <= 0 || sessions > 0) return;
  idleTimer.expires_after(limits.idleExit);
  idleTimer.async_wait([this](const error_code& ec) {
    if (ec || sessions > 0 || stopping) return;
    idleExited = true;
    DoStop();
  });
}

void HttpServer::Impl::DoStop() {
  stopping = true;
  idleTimer.cancel();
  for (auto& listener : listeners) {
    error_code ignored;
    listener->acceptor.close(ignored);
    listener->retry.cancel();
  }
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard lock(liveMutex);
    for (auto& [raw, weak] : live)
      if (auto session = weak.lock()) open.push_back(std::move(session));
  }
  // Outside the lock: the last hold on a session may go here, and it unregisters itself.
  for (auto& session : open) net::post(session->executor(), [session] { session->OnStop(); });
}

HttpServer::HttpServer(ServerLimits limits, HttpCallbacks callbacks)
    : impl_(std::make_unique<Impl>(limits, std::move(callbacks))) {}

HttpServer::~HttpServer() = default;

void HttpServer::Bind(const std::string& host, int port) {
  const std::string service = std::to_string(port);
  tcp::resolver resolver(impl_->ioc);
  error_code ec;
  const auto found =
      resolver.resolve(host, service, tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec) throw BindError("cannot resolve " + host + ": " + ec.message(), false);
  for (const auto& entry : found) {
    tcp::acceptor acceptor(impl_->strand);
    const tcp::endpoint endpoint = entry.endpoint();
    if (acceptor.open(endpoint.protocol(), ec) ||
        acceptor.set_option(net::socket_base::reuse_address(true), ec) ||
        acceptor.bind(endpoint, ec) ||
        acceptor.listen(net::socket_base::max_listen_connections, ec))
      continue;
    impl_->AddListener(std::move(acceptor));
    return;
  }
  const std::string where =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + service;
  throw BindError("cannot listen on " + where + ": " + ec.message(),
                  ec == net::error::address_in_use);
}

void HttpServer::Adopt(int listeningFd) {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(listeningFd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      (local.ss_family != AF_INET && local.ss_family != AF_INET6))
    throw BindError("descriptor " + std::to_string(listeningFd) + " is no TCP socket", false);
  tcp::acceptor acceptor(impl_->strand);
  error_code ec;
  acceptor.assign(local.ss_family == AF_INET ? tcp::v4() : tcp::v6(), listeningFd, ec);
  if (ec)
    throw BindError(
        "cannot serve on descriptor " + std::to_string(listeningFd) + ": " + ec.message(), false);
  impl_->AddListener(std::move(acceptor));
}

std::string HttpServer::address() const {
  return impl_->address;
}

bool HttpServer::idleExited() const {
  return impl_->idleExited;
}

void HttpServer::Run() {
  Impl& impl = *impl_;
  net::post(impl.strand, [&impl] { impl.Start(); });
  const auto serve = [&impl] {
    for (;;) {
      try {
        impl.ioc.run();
        return;
      } catch (const std::exception& e) {
        // One connection's handler failed; the connection is gone, the others go on.
        std::fprintf(stderr, "velmarin-decoder: %s\n", e.what());
      }
    }
  };
  std::vector<std::thread> threads;
  for (int i = 1; i < impl.limits.ioThreads; ++i) threads.emplace_back(serve);
  serve();
  for (auto& t : threads) t.join();
}

void HttpServer::Stop() {
  Impl& impl = *impl_;
  net::post(impl.strand, [&impl] { impl.DoStop(); });
}

}  // namespace service
