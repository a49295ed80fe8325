/*
 * Moves length-prefixed frames over pipe descriptors and converts settings and decode results to
 * and from their QDataStream form. Every frame read or write goes through ReadFrameImpl or
 * WriteFrameImpl, which use TransferAll for the header and then the body. The worker side passes
 * no deadline and blocks; the service side passes one and gets TimedOut when it passes. Each
 * encoder writes its fields in exactly the order its decoder reads them, so a field added to one
 * must go into the other at the same place.
 */
#include "WorkerProtocol.h"

#include <poll.h>
#include <unistd.h>

#include <QDataStream>
#include <QIODevice>
#include <QList>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace service {
namespace {

// Waits until fd is ready for events; false when the deadline passed first.
bool WaitFor(int fd, short events, std::optional<Clock::time_point> deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    // With no deadline, -1 makes poll wait until the descriptor is ready.
    const int n = ::poll(&p, 1, deadline ? RemainingMs(*deadline) : -1);
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return true;  // let the read or write report the error
  }
}

// Moves all `size` bytes with `call` (read or write), waiting for `events` before each.
template <typename Bytes, typename Call>
IoStatus TransferAll(int fd, Bytes* data, std::size_t size, short events, Call call,
                     std::optional<Clock::time_point> deadline) {
  // Pipes may move fewer bytes than asked, so it loops until size reaches zero: a 100-byte write
  // that moves 60 goes on with the last 40.
  while (size > 0) {
    if (!WaitFor(fd, events, deadline)) return IoStatus::TimedOut;
    const ssize_t n = call(fd, data, size);
    if (n == 0) return IoStatus::Closed;
    if (n < 0) {
      // Interrupted or would-block calls wait and retry; any other error is reported as Closed, a
      // lost peer.
      if (errno == EINTR || errno == EAGAIN) continue;
      return IoStatus::Closed;
    }
    data += n;
    size -= std::size_t(n);
  }
  return IoStatus::Done;
}

IoStatus WriteAll(int fd, const char* data, std::size_t size,
                  std::optional<Clock::time_point> deadline) {
  return TransferAll(fd, data, size, POLLOUT, ::write, deadline);
}

IoStatus ReadAll(int fd, char* data, std::size_t size, std::optional<Clock::time_point> deadline) {
  return TransferAll(fd, data, size, POLLIN, ::read, deadline);
}

IoStatus WriteFrameImpl(int fd, const QByteArray& frame,
                        std::optional<Clock::time_point> deadline) {
  const std::uint32_t length = std::uint32_t(frame.size());
  char header[4];
  // The length is copied in host byte order, which both ends share since they are processes on the
  // same machine.
  std::memcpy(header, &length, 4);
  const IoStatus s = WriteAll(fd, header, 4, deadline);
  if (s != IoStatus::Done) return s;
  return WriteAll(fd, frame.constData(), std::size_t(frame.size()), deadline);
}

IoStatus ReadFrameImpl(int fd, QByteArray& frame, std::size_t maxBytes,
                       std::optional<Clock::time_point> deadline) {
  char header[4];
  const IoStatus s = ReadAll(fd, header, 4, deadline);
  if (s != IoStatus::Done) return s;
  std::uint32_t length = 0;
  std::memcpy(&length, header, 4);
  // An oversize length is refused before anything is allocated. The body stays unread in the pipe,
  // so the next read would start mid-body.
  if (length > maxBytes) return IoStatus::Closed;
  frame.resize(qsizetype(length));
  return ReadAll(fd, frame.data(), length, deadline);
}

}  // namespace

QByteArray EncodeSettings(const WorkerSettings& s) {
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  out << quint64(s.limits.maxUploadBytes) << qint64(s.limits.maxPixels)
      << qint64(s.limits.decodeTimeout.count()) << quint64(s.limits.workerMemoryMib)
      << qint64(s.holdDecode.count()) << s.forbiddenCalls;
  return bytes;
}

std::optional<WorkerSettings> SettingsFrom(const QByteArray& bytes) {
  QDataStream in(bytes);
  quint64 maxUploadBytes = 0, workerMemoryMib = 0;
  qint64 maxPixels = 0, decodeTimeoutMs = 0, holdDecodeMs = 0;
  WorkerSettings s;
  in >> maxUploadBytes >> maxPixels >> decodeTimeoutMs >> workerMemoryMib >> holdDecodeMs >>
      s.forbiddenCalls;
  // Settings are accepted only when every field was read and nothing trails; a short or long frame
  // gives nullopt.
  if (in.status() != QDataStream::Ok || !in.atEnd()) return std::nullopt;
  s.limits.maxUploadBytes = std::size_t(maxUploadBytes);
  s.limits.maxPixels = maxPixels;
  s.limits.decodeTimeout = std::chrono::milliseconds(decodeTimeoutMs);
  s.limits.workerMemoryMib = std::size_t(workerMemoryMib);
  s.holdDecode = std::chrono::milliseconds(holdDecodeMs);
  return s;
}

QByteArray EncodeResult(const DecodeResult& result) {
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  out << quint8(result.outcome) << qint32(result.width) << qint32(result.height)
      << qint32(result.pages) << qint32(result.pagesSearched) << result.frames << result.encrypted
      << QList<qint32>(result.pagesGivenUp.begin(), result.pagesGivenUp.end())
      << quint32(result.codes.size());
  // DecodeResultFrom reads as many points as a default-constructed Code's position holds, so the
  // two counts must agree.
  for (const Code& c : result.codes) {
    out << c.format << c.text << c.bytes << qint32(c.page);
    for (const Point& p : c.position) out << qint32(p.x) << qint32(p.y);
    out << c.symbologyIdentifier << c.hri << qint32(c.eci) << qint32(c.sequence.index)
        << qint32(c.sequence.count) << c.sequence.id;
  }
  return bytes;
}

std::optional<DecodeResult> DecodeResultFrom(const QByteArray& bytes) {
  QDataStream in(bytes);
  DecodeResult result;
  quint8 outcome = 0;
  qint32 width = 0, height = 0, pages = 0, pagesSearched = 0;
  quint32 count = 0;
  QList<qint32> givenUp;
  in >> outcome >> width >> height >> pages >> pagesSearched >> result.frames >> result.encrypted >>
      givenUp >> count;
  // An outcome above Outcome::OutOfMemory is refused, and so is a count over 10000 before any code
  // is read, which bounds the work a garbled reply causes.
  if (in.status() != QDataStream::Ok || outcome > quint8(Outcome::OutOfMemory) || count > 10000)
    return std::nullopt;
  result.pagesGivenUp.assign(givenUp.begin(), givenUp.end());
  result.outcome = Outcome(outcome);
  result.width = width;
  result.height = height;
  result.pages = pages;
  result.pagesSearched = pagesSearched;
  // A read past the end sets the stream status, so a short frame is caught once, after the loop,
  // and not per field.
  for (quint32 i = 0; i < count; ++i) {
    Code c;
    qint32 page = 0;
    in >> c.format >> c.text >> c.bytes >> page;
    c.page = page;
    for (Point& p : c.position) {
      qint32 x = 0, y = 0;
      in >> x >> y;
      p = {x, y};
    }
    qint32 eci = -1, index = -1, parts = -1;
    in >> c.symbologyIdentifier >> c.hri >> eci >> index >> parts >> c.sequence.id;
    c.eci = eci;
    c.sequence.index = index;
    c.sequence.count = parts;
    result.codes.push_back(std::move(c));
  }
  if (in.status() != QDataStream::Ok) return std::nullopt;
  return result;
}

// With no deadline TimedOut cannot occur; Closed, from end of input, an error or an oversize
// length, becomes false.
bool ReadFrame(int fd, QByteArray& frame, std::size_t maxBytes) {
  return ReadFrameImpl(fd, frame, maxBytes, std::nullopt) == IoStatus::Done;
}

bool WriteFrame(int fd, const QByteArray& frame) {
  return WriteFrameImpl(fd, frame, std::nullopt) == IoStatus::Done;
}

IoStatus WriteFrameUntil(int fd, const QByteArray& frame, Clock::time_point deadline) {
  return WriteFrameImpl(fd, frame, deadline);
}

IoStatus ReadFrameUntil(int fd, QByteArray& frame, std::size_t maxBytes,
                        Clock::time_point deadline) {
  return ReadFrameImpl(fd, frame, maxBytes, deadline);
}

}  // namespace service
