#include "ReaderInput.h"

#include "UniqueFd.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace reader {
namespace {

QString SystemError(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

QString TooLarge(qint64 maxBytes) {
  return QStringLiteral("larger than %1 MiB").arg(maxBytes >> 20);
}

// Why a file of this kind is not read; empty for a regular file and a pipe.
QString NotReadAs(mode_t mode) {
  if (S_ISDIR(mode)) return QStringLiteral("a folder, not a file");
  if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("a device, not a file");
  if (S_ISSOCK(mode)) return QStringLiteral("a socket, not a file");
  if (!S_ISREG(mode) && !S_ISFIFO(mode)) return QStringLiteral("not a regular file");
  return {};
}

// Appends what fd gives up to its end, or up to one byte past maxBytes; false on a read error
// (errno says which).
bool ReadUpTo(int fd, qint64 maxBytes, QByteArray& bytes) {
  std::array<char, 1 << 16> buffer;
  while (bytes.size() <= maxBytes) {
    const auto wanted = std::min<qint64>(qint64(buffer.size()), maxBytes + 1 - bytes.size());
    const ssize_t got = ::read(fd, buffer.data(), std::size_t(wanted));
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.append(buffer.data(), qsizetype(got));
  }
  return true;
}

// Whether a program writes to the pipe, told without waiting: a read without a writer ends at
// once, one with a writer that has not written yet would wait. What it read is kept.
bool HasWriter(int fd, QByteArray& bytes) {
  char first = 0;
  ssize_t got;
  do {
    got = ::read(fd, &first, 1);
  } while (got < 0 && errno == EINTR);
  if (got == 1) bytes.append(first);
  return got == 1 || (got < 0 && errno == EAGAIN);
}

}  // namespace

std::optional<QByteArray> ReadInputFile(const QString& path, qint64 maxBytes, QString& why) {
  const QByteArray name = QFile::encodeName(path);
  // Asked before opening: opening a device may already do something (a tape rewinds).
  struct stat info {};
  if (::stat(name.constData(), &info) != 0) {
    why = SystemError(errno);
    return std::nullopt;
  }
  if (why = NotReadAs(info.st_mode); !why.isEmpty()) return std::nullopt;
  // Without O_NONBLOCK, opening a FIFO waits for a writer, possibly for ever.
  const service::UniqueFd fd(
      ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd || ::fstat(fd.get(), &info) != 0) {
    why = SystemError(errno);
    return std::nullopt;
  }
  // What was opened may not be what was asked about.
  if (why = NotReadAs(info.st_mode); !why.isEmpty()) return std::nullopt;
  if (S_ISREG(info.st_mode) && info.st_size > maxBytes) {
    why = TooLarge(maxBytes);
    return std::nullopt;
  }
  QByteArray bytes;
  if (S_ISREG(info.st_mode)) bytes.reserve(qsizetype(info.st_size));
  if (S_ISFIFO(info.st_mode) && !HasWriter(fd.get(), bytes)) {
    why = QStringLiteral("a pipe that no program writes to");
    return std::nullopt;
  }
  // From here a read waits for the writer.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0 ||
      !ReadUpTo(fd.get(), maxBytes, bytes)) {
    why = SystemError(errno);
    return std::nullopt;
  }
  // A pipe's size is known only now, and a file may have grown since.
  if (bytes.size() > maxBytes) {
    why = TooLarge(maxBytes);
    return std::nullopt;
  }
  return bytes;
}

}  // namespace reader
