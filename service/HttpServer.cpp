/*
 * A small HTTP/1.x server over POSIX sockets. Run accepts connections and queues them for a pool
 * of worker threads, and each worker serves one connection at a time in Serve. Serve reads a
 * request head, parses it with ParseRequestHead and checks the framing headers. Then
 * callbacks_.admit may answer at once, or the body is read and callbacks_.handle answers. The
 * queue, accepting_ and stopping_ are shared by the accept loop and the workers under mutex_ and
 * queued_. Stop wakes every poll that watches the read end of the stop pipe.
 */
#include "HttpServer.h"

#include "Deadline.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace service {
namespace {

// The characters allowed in a method or header name.
bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits a comma-separated header value and compares each trimmed, lowercased item with token,
// which must itself be lowercase. For example, "Keep-Alive, Upgrade" holds "keep-alive". A missing
// header holds no token.
bool HasToken(const std::string* value, std::string_view token) {
  if (!value) return false;
  std::string_view rest = *value;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    if (ToLower(Trim(rest.substr(0, comma))) == token) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

// Strips the query and fragment and reduces absolute form to its path. "/a?x=1#f" gives "/a", an
// absolute target with nothing after the host gives "/", and "*" stays "*".
std::string PathOf(std::string_view target) {
  // absolute-form: http://host/path
  if (target.substr(0, 7) == "http://" || target.substr(0, 8) == "https://") {
    // The search starts past the scheme's "//", so the first slash found is the one that begins
    // the path.
    const size_t slash = target.find('/', target.find("//") + 2);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  return std::string(target.substr(0, target.find_first_of("?#")));
}

// End of the head: after the first empty line, taking CR LF and bare LF alike as the
// parser does, so that both agree on where the body begins.
size_t HeadEnd(std::string_view buffer) {
  // Example: "GET / HTTP/1.1\r\n\r\n" has its first LF at 15, followed by "\r\n", so the head ends
  // at 18, which is the whole buffer.
  for (size_t lf = buffer.find('\n'); lf != std::string_view::npos;
       lf = buffer.find('\n', lf + 1)) {
    if (buffer.substr(lf + 1, 1) == "\n") return lf + 2;
    if (buffer.substr(lf + 1, 2) == "\r\n") return lf + 3;
  }
  return std::string_view::npos;
}

// Gives "a.b.c.d:port" for IPv4, "[addr]:port" for IPv6, and "?" for any other family.
std::string PeerOf(const sockaddr_storage& addr) {
  char host[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (addr.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    port = ntohs(a->sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    port = ntohs(a->sin6_port);
    return "[" + std::string(host) + "]:" + std::to_string(port);
  }
  return "?";
}

// Data means bytes were appended; Closed covers EOF and errors; Stopped means only the stop pipe
// woke the wait.
enum class ReadStatus { Data, Closed, TimedOut, Stopped };

// Uses a descriptor it does not own; the Pending's UniqueFd closes it. buffer holds received bytes
// not yet consumed, which may include the start of a pipelined next request.
class Connection {
 public:
  Connection(int fd, int stopFd) : fd_(fd), stopFd_(stopFd) {}

  std::string buffer;

  // Appends what arrives before the deadline. With stoppable, a stop of the server ends
  // the wait too.
  ReadStatus ReadMore(Clock::time_point deadline, bool stoppable) {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
      // The stop pipe is watched only when stoppable is set, so a request already under way is not
      // cut short by Stop.
      const int n = ::poll(fds, stoppable ? 2 : 1, RemainingMs(deadline));
      if (n < 0) {
        if (errno == EINTR) continue;
        return ReadStatus::Closed;
      }
      if (n == 0) return ReadStatus::TimedOut;
      // When the socket shows no event, only the stop pipe can have ended the wait. A hangup on
      // the socket does set revents, and recv then reports Closed.
      if (fds[0].revents == 0) return ReadStatus::Stopped;
      char chunk[64 * 1024];
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      // Each call appends at most one chunk, so callers can recheck their limits after every read.
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) return ReadStatus::Closed;
      buffer.append(chunk, size_t(got));
      return ReadStatus::Data;
    }
  }

  // Sends until all of data is gone. It returns false on timeout or error; MSG_NOSIGNAL turns a
  // closed peer into an error instead of SIGPIPE.
  bool WriteAll(std::string_view data, Clock::time_point deadline) {
    while (!data.empty()) {
      pollfd p{fd_, POLLOUT, 0};
      const int n = ::poll(&p, 1, RemainingMs(deadline));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      const ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (sent <= 0) return false;
      data.remove_prefix(size_t(sent));
    }
    return true;
  }

  // Closes our side but reads on for a while, so that a client still sending its body
  // gets our answer rather than a reset.
  void LingeringClose() {
    ::shutdown(fd_, SHUT_WR);
    // Draining is bounded to 10 seconds and 256 MiB, with each poll waiting at most one second. It
    // ends early when the peer closes or recv fails.
    const auto until = Clock::now() + std::chrono::seconds(10);
    std::size_t drained = 0;
    char chunk[64 * 1024];
    while (drained < (256u << 20)) {
      pollfd p{fd_, POLLIN, 0};
      const int n = ::poll(&p, 1, std::min(1000, RemainingMs(until)));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      if (got <= 0) return;
      drained += size_t(got);
    }
  }

 private:
  int fd_;
  int stopFd_;
};

// Content-Length is always the body's size, even when withBody is false, so a HEAD reply announces
// the length a GET would get.
std::string Serialize(const HttpResponse& response, bool keepAlive, bool withBody) {
  std::string out =
      "HTTP/1.1 " + std::to_string(response.status) + " " + ReasonPhrase(response.status) + "\r\n";
  if (!response.contentType.empty()) out += "Content-Type: " + response.contentType + "\r\n";
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  out += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
  if (withBody) out += response.body;
  return out;
}

}  // namespace

// Statuses not listed give "Unknown".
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
    case 411:
      return "Length Required";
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

// error starts as 400, so every early return reports Bad Request except an unsupported version
// (505). Success clears error to 0 and fills request. Header names are lowercased and values
// trimmed; duplicate headers are kept in order.
RequestHead ParseRequestHead(std::string_view head) {
  RequestHead result;
  result.error = 400;
  HttpRequest request;
  bool firstLine = true;
  while (!head.empty()) {
    size_t eol = head.find('\n');
    std::string_view line = head.substr(0, eol);
    head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      if (firstLine) continue;  // stray line breaks before a request
      break;
    }
    if (firstLine) {
      firstLine = false;
      const size_t sp1 = line.find(' ');
      // The request line must have exactly two spaces. "GET / HTTP/1.1" passes, while "GET /a b
      // HTTP/1.1" fails on the third space.
      const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
      if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
        return result;
      request.method = line.substr(0, sp1);
      request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      request.version = line.substr(sp2 + 1);
      if (request.method.empty() || request.target.empty()) return result;
      for (char c : request.method)
        if (!IsTokenChar(c)) return result;
      for (char c : request.target)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return result;
      // "HTTX/1.1" is malformed (400), whereas "HTTP/2.0" is well formed but unsupported (505).
      if (request.version.substr(0, 5) != "HTTP/") return result;
      if (request.version != "HTTP/1.0" && request.version != "HTTP/1.1") {
        result.error = 505;
        return result;
      }
      // Only origin form, absolute form with http or https, and asterisk form are accepted.
      if (request.target.front() != '/' && request.target.substr(0, 7) != "http://" &&
          request.target.substr(0, 8) != "https://" && request.target != "*")
        return result;
      request.path = PathOf(request.target);
      continue;
    }
    // A continuation line is joined to the previous header's value with one space. Before any
    // header it is an error.
    if ((line.front() == ' ' || line.front() == '\t')) {  // obsolete line folding
      if (request.headers.empty()) return result;
      request.headers.back().second += ' ';
      request.headers.back().second += Trim(line);
      continue;
    }
    const size_t colon = line.find(':');
    // A missing colon, or one at position 0 (an empty name), is rejected.
    if (colon == std::string_view::npos || colon == 0) return result;
    const std::string_view name = line.substr(0, colon);
    for (char c : name)
      if (!IsTokenChar(c)) return result;
    request.headers.emplace_back(ToLower(name), std::string(Trim(line.substr(colon + 1))));
  }
  // A head made only of blank lines has no request line.
  if (firstLine) return result;
  result.request = std::move(request);
  result.error = 0;
  return result;
}

// Throws std::runtime_error if the stop pipe cannot be made. Both pipe ends are close-on-exec.
HttpServer::HttpServer(ServerLimits limits, HttpCallbacks callbacks)
    : limits_(limits), callbacks_(std::move(callbacks)) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe: " + std::string(strerror(errno)));
  stopRead_.reset(fds[0]);
  stopWrite_.reset(fds[1]);
}

HttpServer::~HttpServer() = default;

// An empty host binds the wildcard address (AI_PASSIVE). Each resolved address is tried until one
// binds and listens, with a backlog of 128. address_ is read back with getsockname, so port 0
// records the port the system chose.
void HttpServer::Bind(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc =
      ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) throw BindError("cannot resolve " + host + ": " + gai_strerror(rc), false);
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
  int lastError = 0;
  for (addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
    UniqueFd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol));
    if (!fd) {
      lastError = errno;
      continue;
    }
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd.get(), 128) != 0) {
      lastError = errno;
      continue;
    }
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &length);
    address_ = PeerOf(local);
    listener_ = std::move(fd);
    return;
  }
  // IPv6 literals get brackets, for example "::1" on port 8080 becomes "[::1]:8080". The flag
  // tells callers whether the address was in use.
  const std::string where =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + service;
  throw BindError("cannot listen on " + where + ": " + std::strerror(lastError),
                  lastError == EADDRINUSE);
}

void HttpServer::Stop() {
  // exchange makes Stop idempotent; later calls return at once.
  if (stopping_.exchange(true)) return;
  std::lock_guard lock(mutex_);
  stopWrite_.reset();  // every poll on the other end wakes up
}

// Starts at least one worker, then accepts until Stop or a failing poll. Afterwards it closes the
// listener, clears accepting_ and wakes all workers, then joins them.
void HttpServer::Run() {
  std::vector<std::thread> threads;
  for (int i = 0; i < std::max(1, limits_.threads); ++i)
    threads.emplace_back([this] { ServeConnections(); });

  while (!stopping_) {
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {stopRead_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    if (!(fds[0].revents & POLLIN)) continue;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    UniqueFd fd(
        ::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
    if (!fd) {
      // Out of descriptors: the connection stays queued; wait for some to be freed.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    {
      std::lock_guard lock(mutex_);
      // The accept time is recorded because the first request's read deadline counts from it, so
      // time spent queued uses up the client's readTimeout.
      queue_.push_back({std::move(fd), PeerOf(peer), Clock::now()});
    }
    queued_.notify_one();
  }
  listener_.reset();
  {
    std::lock_guard lock(mutex_);
    accepting_ = false;
  }
  queued_.notify_all();
  for (auto& t : threads) t.join();
}

// Returns only once the queue is empty and accepting_ is false, so connections queued before a
// stop are still handed to Serve.
void HttpServer::ServeConnections() {
  for (;;) {
    Pending next;
    {
      std::unique_lock lock(mutex_);
      queued_.wait(lock, [&] { return !queue_.empty() || !accepting_; });
      if (queue_.empty()) return;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    Serve(std::move(next));
  }
}

// Serves requests on one connection in a loop until a reply says close or a read or write fails.
void HttpServer::Serve(Pending pending) {
  Connection connection(pending.fd.get(), stopRead_.get());
  std::string& buffer = connection.buffer;
  bool first = true;
  for (;;) {
    // Wait for the next request to begin.
    const auto idleDeadline =
        (first ? pending.accepted : Clock::now()) +
        (first ? limits_.readTimeout : std::min(limits_.keepAliveTimeout, limits_.readTimeout));
    // A buffer holding only line breaks counts as idle. This wait is stoppable, so Stop ends idle
    // keep-alive connections.
    while (buffer.find_first_not_of("\r\n") == std::string::npos) {
      buffer.clear();
      if (connection.ReadMore(idleDeadline, true) != ReadStatus::Data) return;
    }
    // Empty lines before a request line are ignored, here as in the parser.
    buffer.erase(0, buffer.find_first_not_of("\r\n"));
    // One deadline covers both the head and the body of this request.
    const auto started = first ? pending.accepted : Clock::now();
    const auto deadline = started + limits_.readTimeout;
    first = false;

    AccessRecord record;
    record.peer = pending.peer;
    // Sends and logs the reply, then returns whether the connection may carry another request.
    // lingering drains unread input so the client sees the reply.
    const auto finish = [&](const HttpResponse& response, bool keepAlive, bool withBody,
                            bool lingering) {
      const std::string bytes = Serialize(response, keepAlive, withBody);
      const bool sent = connection.WriteAll(bytes, Clock::now() + limits_.writeTimeout);
      record.httpStatus = response.status;
      record.replyStatus = response.replyStatus;
      record.elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
      if (callbacks_.log) callbacks_.log(record);
      if (sent && lingering) connection.LingeringClose();
      return sent && keepAlive;
    };
    // Every failure closes the connection after a lingering drain; callbacks_.error builds the
    // reply.
    const auto fail = [&](int status) {
      record.bytesReceived = buffer.size();
      finish(callbacks_.error(status), false, true, true);
    };

    size_t headEnd;
    while ((headEnd = HeadEnd(buffer)) == std::string::npos) {
      // The size is checked before each read. The check after the loop catches a head whose end
      // arrived in a chunk that pushed it past the limit.
      if (buffer.size() > limits_.maxHeadBytes) return fail(431);
      const ReadStatus status = connection.ReadMore(deadline, false);
      if (status == ReadStatus::TimedOut) return fail(408);
      if (status != ReadStatus::Data) return;
    }
    if (headEnd > limits_.maxHeadBytes) return fail(431);
    RequestHead head = ParseRequestHead(std::string_view(buffer).substr(0, headEnd));
    if (!head.request) return fail(head.error);
    HttpRequest& request = *head.request;
    request.peer = pending.peer;
    record.method = request.method;
    record.path = request.path;

    const bool http11 = request.version == "HTTP/1.1";
    const std::string* connectionHeader = request.header("connection");
    // HTTP/1.1 stays open unless "close" is given; HTTP/1.0 stays open only with "keep-alive".
    bool keepAlive =
        http11 ? !HasToken(connectionHeader, "close") : HasToken(connectionHeader, "keep-alive");
    if (stopping_) keepAlive = false;
    const bool withBody = request.method != "HEAD";

    // Only Content-Length framing is read, so any Transfer-Encoding is refused.
    if (request.header("transfer-encoding")) return fail(411);
    std::size_t contentLength = 0;
    if (const std::string* value = request.header("content-length")) {
      const char* end = value->data() + value->size();
      // "12a" or an empty value gives 400, and a number beyond size_t gives 413. Repeated
      // Content-Length headers must match the first one exactly.
      const auto [ptr, ec] = std::from_chars(value->data(), end, contentLength);
      if (ec == std::errc::result_out_of_range) return fail(413);
      if (ec != std::errc() || ptr != end) return fail(400);
      for (const auto& [name, other] : request.headers)
        if (name == "content-length" && other != *value) return fail(400);
    }
    record.bytesReceived = headEnd;

    // When admit returns a reply, the connection stays open only if there is no body and
    // keep-alive holds. Otherwise the unread body is drained by a lingering close.
    if (auto early = callbacks_.admit(request)) {
      // The body, if any, is not wanted: answer and close rather than read it.
      const bool idle = contentLength == 0 && keepAlive;
      buffer.erase(0, headEnd);
      if (!finish(*early, idle, withBody, !idle)) return;
      continue;
    }
    // The size limit is checked after admit, so admit's own answer takes precedence.
    if (contentLength > limits_.maxBodyBytes) return fail(413);
    // 100 Continue is sent only while the body has not fully arrived.
    if (http11 && HasToken(request.header("expect"), "100-continue") &&
        buffer.size() < headEnd + contentLength) {
      if (!connection.WriteAll("HTTP/1.1 100 Continue\r\n\r\n",
                               Clock::now() + limits_.writeTimeout))
        return;
    }
    while (buffer.size() < headEnd + contentLength) {
      const ReadStatus status = connection.ReadMore(deadline, false);
      if (status == ReadStatus::TimedOut) return fail(408);
      if (status != ReadStatus::Data) return;
    }
    // Bytes past the body stay in buffer as the start of the next request.
    request.body = buffer.substr(headEnd, contentLength);
    buffer.erase(0, headEnd + contentLength);
    record.bytesReceived = headEnd + contentLength;

    HttpResponse response = callbacks_.handle(request);
    // The handler may run long, so stopping_ is checked again; a stop during it closes the
    // connection after this reply.
    if (stopping_) keepAlive = false;
    if (!finish(response, keepAlive, withBody, false)) return;
  }
}

}  // namespace service
