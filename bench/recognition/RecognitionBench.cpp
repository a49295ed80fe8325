// Times the reply interpretation and the body composition on inputs far beyond real replies
// and pictures. Prints one line per case; not a test, nothing is asserted.
#include "InterpretReply.h"
#include "UploadRequest.h"

#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <functional>

namespace {

void Time(const char* name, const std::function<void()>& work) {
  constexpr int kRounds = 3;
  double best = 1e300;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  std::printf("%-44s %9.1f ms\n", name, best);
}

QString Reply200(const QString& txt) {
  return QStringLiteral(R"({"status":200,"txt":%1,"message":"ok"})").arg(txt);
}

}  // namespace

int main() {
  constexpr int kMiB = 1024 * 1024;
  const QString longString = Reply200('"' + QString(16 * kMiB - 64, 'x') + '"');
  Time("InterpretReply, 16 MiB string", [&] { recognition::InterpretReply(longString); });

  QString lines = QStringLiteral("\"");
  while (lines.size() < 16 * kMiB - 64) lines += QStringLiteral("line<br />");
  const QString manyLines = Reply200(lines + '"');
  Time("InterpretReply, 16 MiB of <br /> lines", [&] { recognition::InterpretReply(manyLines); });

  constexpr int kDepth = 4 * kMiB;
  const QString deep = Reply200(QString(kDepth, '[') + QString(kDepth, ']'));
  Time("InterpretReply, arrays 4 Mi levels deep", [&] { recognition::InterpretReply(deep); });

  QString numbers = QStringLiteral("[0");
  while (numbers.size() < 16 * kMiB - 64) numbers += QStringLiteral(",1.5");
  const QString wide = Reply200(numbers + ']');
  Time("InterpretReply, 16 MiB array of numbers", [&] { recognition::InterpretReply(wide); });

  const QString unclosed = QStringLiteral(R"({"status":200,"txt":)") + QString(16 * kMiB, '{');
  Time("InterpretReply, 16 MiB unclosed braces", [&] { recognition::InterpretReply(unclosed); });

  QTemporaryDir dir;
  const QDateTime time(QDate(2018, 1, 5), QTime(9, 3, 7, 45));
  const QByteArray boundary = recognition::TimeBoundary(time);
  const auto write = [&](const QString& name, const QByteArray& bytes) {
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly)) std::abort();
    file.write(bytes);
    return file.fileName();
  };
  const QString plain = write("plain.bin", QByteArray(32 * kMiB, '\xA5'));
  Time("ComposeUploadBody, 32 MiB file", [&] { recognition::ComposeUploadBody(plain, time); });

  QByteArray hostile;
  while (hostile.size() < 32 * kMiB) {
    for (const char c : QByteArray("0123456789")) hostile += "--" + boundary + c;
  }
  const QString colliding = write("colliding.bin", hostile);
  Time("ComposeUploadBody, 32 MiB of boundaries",
       [&] { recognition::ComposeUploadBody(colliding, time); });
  return 0;
}
