#include "UploadBody.h"

#include "PictureTypes.h"

#include <QFile>
#include <QFileInfo>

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

MultipartBody ComposeUploadBody(const QString& path, const QDateTime& localTime) {
  QFile file(path);
  QByteArray content;
  errno = 0;
  if (file.open(QIODevice::ReadOnly)) content = file.readAll();
  if (!file.isOpen() || file.error() != QFileDevice::NoError) {
    throw UploadError(QStringLiteral("无法读取图片文件“%1”：%2。请重新选择图片.")
                          .arg(path, ReadFailureReason(path, errno))
                          .toStdString());
  }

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
