#include "ServiceHelpers.h"

#include "DecoderHarness.h"

#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <QString>

namespace {

quint32 Crc32(const QByteArray& data) {
  quint32 crc = 0xffffffffu;
  for (char c : data) {
    crc ^= uchar(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG chunk: length, type, data and its CRC.
QByteArray Chunk(const QByteArray& type, const QByteArray& data) {
  QByteArray out;
  const quint32 n = quint32(data.size());
  out.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
  const quint32 crc = Crc32(type + data);
  out += type + data;
  out.append(char(crc >> 24)).append(char(crc >> 16)).append(char(crc >> 8)).append(char(crc));
  return out;
}

}  // namespace

QString StartOnCorpus(Corpus& corpus, DecoderProcess& service, QByteArray& qr) {
  if (const QString made = corpus.make(); !made.isEmpty()) return made;
  if (const QString started = service.start(); !started.isEmpty()) return started;
  qr = ReadFileBytes(corpus.picture(QStringLiteral("qr-ascii")));
  return qr.isEmpty() ? QStringLiteral("the corpus has no qr-ascii picture") : QString();
}

QByteArray Form(const QByteArray& field, const QByteArray& content, const QByteArray& boundary) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field +
         "\"; filename=\"a.png\"\r\nContent-Type: image/png\r\n\r\n" + content + "\r\n--" +
         boundary + "--\r\n";
}

QByteArray Post(const QByteArray& contentType, const QByteArray& body, const QByteArray& path) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + contentType +
         "\r\nContent-Length: " + QByteArray::number(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

QByteArray Upload(const QByteArray& picture) {
  return Post("multipart/form-data; boundary=XyZ", Form("upload", picture, "XyZ"));
}

QByteArray ChunkedUpload(const QByteArray& picture, qsizetype chunkBytes,
                         const QByteArray& connection) {
  const QByteArray body = Form("upload", picture, "XyZ");
  QByteArray out =
      "POST /qrcode/deqrByImages.shtml HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
      "multipart/form-data; boundary=XyZ\r\nTransfer-Encoding: chunked\r\nConnection: " +
      connection + "\r\n\r\n";
  for (qsizetype at = 0; at < body.size(); at += chunkBytes) {
    const QByteArray chunk = body.mid(at, chunkBytes);
    out += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
  }
  return out + "0\r\n\r\n";
}

QByteArray PixelBomb() {
  QByteArray ihdr;
  for (int i = 0; i < 2; ++i)
    ihdr.append(char(0)).append(char(0x01)).append(char(0x86)).append(char(0xa0));
  ihdr.append(char(8)).append(char(0)).append(char(0)).append(char(0)).append(char(0));
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr) +
         Chunk("IDAT", QByteArray(16, 0)) + Chunk("IEND", {});
}

QByteArray LargeGreyPicture() {
  QImage image(6000, 6000, QImage::Format_Grayscale8);
  for (int y = 0; y < image.height(); ++y) {
    uchar* line = image.scanLine(y);
    for (int x = 0; x < image.width(); ++x) line[x] = ((x / 16 + y / 16) % 2) ? 40 : 220;
  }
  return EncodeImage(image, "PNG");
}

QList<pid_t> WorkerPids(qint64 service) {
  QList<pid_t> pids;
  const QDir tasks(QStringLiteral("/proc/%1/task").arg(service));
  for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    const QByteArray children = ReadFileBytes(tasks.filePath(task + QStringLiteral("/children")));
    for (const QByteArray& pid : children.split(' '))
      if (pid.toInt() > 0) pids << pid_t(pid.toInt());
  }
  return pids;
}

QList<pid_t> HoldingWorkers(const QByteArray& log) {
  static const QRegularExpression line(QStringLiteral("^decoder worker (\\d+) holds the decode"),
                                       QRegularExpression::MultilineOption);
  QList<pid_t> pids;
  for (const auto& match : line.globalMatch(QString::fromUtf8(log)))
    pids << pid_t(match.captured(1).toInt());
  return pids;
}

bool IsZombie(pid_t pid) {
  const QByteArray stat = ReadFileBytes(QStringLiteral("/proc/%1/stat").arg(pid));
  return stat.isEmpty() || stat.contains(") Z ");
}

bool IsRunning(qint64 pid) {
  return !IsZombie(pid_t(pid));
}
