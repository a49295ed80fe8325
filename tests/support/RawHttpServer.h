#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

// A one-thread HTTP server on 127.0.0.1 that records each request's raw bytes and answers
// with canned bytes, so tests see exactly what a client puts on the wire.
class RawHttpServer {
 public:
  enum class Behaviour {
    Reply,   // send the canned reply, then close
    Silent,  // read the request, then say nothing until the client leaves
    HangUp,  // read the request, then close without a word
    Flood,   // send the canned reply's head, then body bytes without end
  };

  explicit RawHttpServer(QByteArray reply, Behaviour behaviour = Behaviour::Reply,
                         std::chrono::milliseconds replyDelay = {});
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  QString host() const;  // "127.0.0.1:<port>"
  QByteArray lastRequest() const;
  int requestCount() const;

  // A loopback port nobody listens on: bound, then closed again.
  static quint16 ClosedPort();

 private:
  void Serve();
  void Handle(int connection);
  bool WaitFor(int fd, short events) const;  // false once stopping

  const QByteArray reply_;
  const Behaviour behaviour_;
  const std::chrono::milliseconds replyDelay_;
  int listener_ = -1;
  quint16 port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  QByteArray lastRequest_;
  int requestCount_ = 0;
  std::thread thread_;
};
