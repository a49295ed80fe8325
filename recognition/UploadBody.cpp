#include "UploadBody.h"

#include "PictureTypes.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

namespace recognition {
namespace {

// Characters that may lengthen a boundary, in order of preference.
constexpr QByteArrayView kBoundaryChars =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// The boundary, lengthened until the delimiter no longer occurs in the content. Each round
// appends the character that fewest occurrences continue with, so the rounds stay few.
QByteArray UniqueBoundary(QByteArray boundary, const QByteArray& content) {
  for (;;) {
    const QByteArray delimiter = "--" + boundary;
    std::array<qsizetype, kBoundaryChars.size()> followers{};
    bool found = false;
    for (qsizetype at = content.indexOf(delimiter); at >= 0;
         at = content.indexOf(delimiter, at + 1)) {
      found = true;
      const qsizetype next = at + delimiter.size();
      if (next < content.size()) {
        const qsizetype which = kBoundaryChars.indexOf(content[next]);
        if (which >= 0) ++followers[which];
      }
    }
    if (!found) return boundary;
    qsizetype best = 0;
    for (qsizetype i = 1; i < kBoundaryChars.size(); ++i) {
      if (followers[i] < followers[best]) best = i;
    }
    boundary += kBoundaryChars[best];
  }
}

// RFC 2047 encoded words of at most 75 characters, split between characters, never inside one.
QByteArray EncodedWords(const QByteArray& utf8) {
  constexpr qsizetype kMaxChunk = 45;  // 60 base64 characters plus "=?UTF-8?B?" and "?="
  QByteArray words;
  for (qsizetype from = 0; from < utf8.size();) {
    qsizetype to = std::min(from + kMaxChunk, utf8.size());
    while (to < utf8.size() && to > from + 1 && (static_cast<uchar>(utf8[to]) & 0xC0) == 0x80) {
      --to;
    }
    if (!words.isEmpty()) words += ' ';
    words += "=?UTF-8?B?" + utf8.mid(from, to - from).toBase64() + "?=";
    from = to;
  }
  return words;
}

// The filename parameter's value, safe inside its double quotes.
QByteArray FileNameValue(const QString& fileName) {
  const QByteArray utf8 = fileName.toUtf8();
  const bool ascii =
      std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<uchar>(c) < 0x80; });
  if (!ascii) return EncodedWords(utf8);
  QByteArray value;
  for (const char c : utf8) {
    switch (c) {
      case '"':
        value += "%22";
        break;
      case '\r':
        value += "%0D";
        break;
      case '\n':
        value += "%0A";
        break;
      default:
        value += c;
    }
  }
  return value;
}

// Why a file could not be read, in the user's words rather than the system's English ones.
QString ReadFailureReason(const QString& path, int error) {
  const QFileInfo info(path);
  if (!info.exists()) return QStringLiteral("文件不存在");
  if (info.isDir()) return QStringLiteral("这是一个文件夹，不是文件");
  if (!info.isFile()) return QStringLiteral("这不是普通文件，而是管道、设备或套接字");
  switch (error) {
    case EACCES:
    case EPERM:
      return QStringLiteral("没有读取它的权限");
    case EMFILE:
    case ENFILE:
      return QStringLiteral("打开的文件过多");
    case ENOMEM:
      return QStringLiteral("内存不足");
    default:
      return info.isReadable() ? QStringLiteral("读取时出错") : QStringLiteral("没有读取它的权限");
  }
}

[[noreturn]] void ThrowUnreadable(const QString& path, int error) {
  throw UploadError(QStringLiteral("无法读取图片文件“%1”：%2。请重新选择图片.")
                        .arg(path, ReadFailureReason(path, error))
                        .toStdString());
}

[[noreturn]] void ThrowTooLarge(const QString& path, std::int64_t bytes, std::int64_t maxBytes) {
  throw UploadError(QStringLiteral("图片文件“%1”%2。请缩小或压缩图片后再试.")
                        .arg(path, TooLargeReason(bytes, maxBytes))
                        .toStdString());
}

// The file's bytes, when it is a regular file of at most maxBytes. A pipe or a device is
// never opened for reading as a picture: it may never end, or wait for ever for a writer.
QByteArray ReadPicture(const QString& path, std::int64_t maxBytes) {
  const QByteArray name = QFile::encodeName(path);
  struct stat info {};
  if (::stat(name.constData(), &info) != 0) ThrowUnreadable(path, errno);
  if (!S_ISREG(info.st_mode)) ThrowUnreadable(path, 0);
  // Without O_NONBLOCK a FIFO put in the file's place meanwhile would block the open.
  const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) ThrowUnreadable(path, errno);
  QFile file;
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    ThrowUnreadable(path, 0);
  }
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) ThrowUnreadable(path, 0);
  if (info.st_size > maxBytes) ThrowTooLarge(path, info.st_size, maxBytes);
  // In one read as a rule; past the stated size only for a file that grew since, and up to one
  // byte past the limit, which tells it is too large.
  QByteArray content(qsizetype(std::min<std::int64_t>(info.st_size, maxBytes) + 1),
                     Qt::Uninitialized);
  qsizetype have = 0;
  for (;;) {
    errno = 0;
    const qint64 got = file.read(content.data() + have, content.size() - have);
    if (got < 0) ThrowUnreadable(path, errno);
    if (got == 0) break;
    have += qsizetype(got);
    if (have < content.size()) continue;
    if (have > maxBytes) break;
    content.resize(qsizetype(std::min<std::int64_t>(2 * std::int64_t(have), maxBytes + 1)));
  }
  content.resize(have);
  if (content.size() > maxBytes) ThrowTooLarge(path, content.size(), maxBytes);
  return content;
}

}  // namespace

QByteArray TimeBoundary(const QDateTime& localTime) {
  const QDate date = localTime.date();
  const QTime time = localTime.time();
  std::array<char, 32> digits{};
  std::snprintf(digits.data(), digits.size(), "%02d%02d%02d%02d%02d%02d%03d", date.month(),
                date.day(), date.year() % 100, time.hour(), time.minute(), time.second(),
                time.msec());
  return QByteArray("--------") + digits.data();
}

QString TooLargeReason(std::int64_t bytes, std::int64_t maxBytes) {
  constexpr double kMiB = 1024.0 * 1024.0;
  return QStringLiteral("有 %1 MiB，超过识别服务 %2 MiB 的上传上限")
      .arg(double(bytes) / kMiB, 0, 'f', 1)
      .arg(double(maxBytes) / kMiB);
}

MultipartBody ComposeUploadBody(const QString& path, const QDateTime& localTime,
                                std::int64_t maxBytes) {
  const QByteArray content = ReadPicture(path, maxBytes);

  MultipartBody body;
  body.boundary = UniqueBoundary(TimeBoundary(localTime), content);
  const QByteArray fileName = FileNameValue(QFileInfo(path).fileName());
  body.bytes.reserve(content.size() + 2 * body.boundary.size() + fileName.size() + 200);
  body.bytes += "--" + body.boundary + "\r\n";
  body.bytes +=
      "Content-Disposition: form-data; name=\"upload\"; filename=\"" + fileName + "\"\r\n";
  body.bytes += "Content-Type: " + UploadContentType(path) + "\r\n";
  body.bytes += "Content-Transfer-Encoding: binary\r\n";
  body.bytes += "\r\n";
  body.bytes += content;
  body.bytes += "\r\n";
  body.bytes += "--" + body.boundary + "--\r\n";
  return body;
}

}  // namespace recognition
