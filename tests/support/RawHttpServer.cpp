#include "RawHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace {

constexpr int kPollMs = 20;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The listening socket on 127.0.0.1 with a port the system picks.
int ListenOnLoopback(quint16& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot listen on loopback");
  }
  port = ntohs(address.sin_port);
  return fd;
}

// Bytes still to come after the head, from its Content-Length.
qsizetype BodyLength(const QByteArray& head) {
  for (const QByteArray& line : head.split('\n')) {
    const qsizetype colon = line.indexOf(':');
    if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length") {
      return line.mid(colon + 1).trimmed().toLongLong();
    }
  }
  return 0;
}

}  // namespace

RawHttpServer::RawHttpServer(QByteArray reply, Behaviour behaviour,
                             std::chrono::milliseconds replyDelay)
    : reply_(std::move(reply)), behaviour_(behaviour), replyDelay_(replyDelay) {
  listener_ = ListenOnLoopback(port_);
  thread_ = std::thread([this] { Serve(); });
}

RawHttpServer::~RawHttpServer() {
  stopping_ = true;
  thread_.join();
  ::close(listener_);
}

QString RawHttpServer::host() const {
  return QStringLiteral("127.0.0.1:%1").arg(port_);
}

QByteArray RawHttpServer::lastRequest() const {
  const std::lock_guard lock(mutex_);
  return lastRequest_;
}

int RawHttpServer::requestCount() const {
  const std::lock_guard lock(mutex_);
  return requestCount_;
}

quint16 RawHttpServer::ClosedPort() {
  quint16 port = 0;
  ::close(ListenOnLoopback(port));
  return port;
}

bool RawHttpServer::WaitFor(int fd, short events) const {
  while (!stopping_) {
    pollfd entry{fd, events, 0};
    if (::poll(&entry, 1, kPollMs) > 0) return true;
  }
  return false;
}

void RawHttpServer::Serve() {
  while (WaitFor(listener_, POLLIN)) {
    const Fd connection(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.get() >= 0) Handle(connection.get());
  }
}

void RawHttpServer::Handle(int connection) {
  QByteArray request;
  qsizetype expected = -1;
  char buffer[64 * 1024];
  while (expected < 0 || request.size() < expected) {
    if (!WaitFor(connection, POLLIN)) return;
    const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    request.append(buffer, got);
    const qsizetype headEnd = request.indexOf("\r\n\r\n");
    if (expected < 0 && headEnd >= 0) expected = headEnd + 4 + BodyLength(request.left(headEnd));
  }
  {
    const std::lock_guard lock(mutex_);
    lastRequest_ = request;
    ++requestCount_;
  }

  for (auto until = std::chrono::steady_clock::now() + replyDelay_;
       !stopping_ && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }

  auto sendAll = [&](QByteArrayView bytes) {
    for (qsizetype sent = 0; sent < bytes.size();) {
      if (!WaitFor(connection, POLLOUT)) return false;
      const ssize_t n = ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += n;
    }
    return true;
  };

  switch (behaviour_) {
    case Behaviour::Reply:
      sendAll(reply_);
      break;
    case Behaviour::Flood: {
      const QByteArray chunk(64 * 1024, 'x');
      if (sendAll(reply_)) {
        while (sendAll(chunk)) {
        }
      }
      return;
    }
    case Behaviour::Silent:
      break;
    case Behaviour::HangUp:
      return;
  }
  // Wait for the client to leave, so it reads everything before the socket goes.
  if (behaviour_ != Behaviour::Silent) ::shutdown(connection, SHUT_WR);
  while (WaitFor(connection, POLLIN) && ::recv(connection, buffer, sizeof buffer, 0) > 0) {
  }
}
