// Times the reply interpretation and the body composition on inputs far beyond real replies
// and pictures, each beside the least work the same input needs: for a reply, turning it into
// UTF-8 and running RapidJSON's reader over it with a handler that keeps nothing; for a body,
// reading the file. Prints each ratio; not a test, nothing is asserted.
#include "InterpretReply.h"
#include "UploadBody.h"

#include <QFile>
#include <QTemporaryDir>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <chrono>
#include <cstdio>
#include <functional>

namespace {

double BestMs(const std::function<void()>& work) {
  constexpr int kRounds = 3;
  double best = 1e300;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

// The two are timed in alternating rounds, so a busy neighbour slows both alike.
void Compare(const char* name, const std::function<void()>& work,
             const std::function<void()>& baseline) {
  double ours = 1e300;
  double floor = 1e300;
  for (int turn = 0; turn < 2; ++turn) {
    ours = std::min(ours, BestMs(work));
    floor = std::min(floor, BestMs(baseline));
  }
  std::printf("%-44s %9.1f ms  baseline %9.1f ms  ratio %5.2f\n", name, ours, floor, ours / floor);
}

// Reads a reply the way the interpretation must at the least, keeping nothing.
void ReadOnly(const QString& reply) {
  const QByteArray utf8 = reply.toUtf8();
  rapidjson::MemoryStream stream(utf8.constData(), size_t(utf8.size()));
  rapidjson::BaseReaderHandler<> nothing;
  rapidjson::Reader reader;
  reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag |
               rapidjson::kParseValidateEncodingFlag>(stream, nothing);
}

void CompareReply(const char* name, const QString& reply) {
  Compare(
      name, [&] { recognition::InterpretReply(reply); }, [&] { ReadOnly(reply); });
}

QString Reply200(const QString& txt) {
  return QStringLiteral(R"({"status":200,"txt":%1,"message":"ok"})").arg(txt);
}

}  // namespace

int main() {
  constexpr int kMiB = 1024 * 1024;
  const QString longString = Reply200('"' + QString(16 * kMiB - 64, 'x') + '"');
  CompareReply("InterpretReply, 16 MiB string", longString);

  QString lines = QStringLiteral("\"");
  while (lines.size() < 16 * kMiB - 64) lines += QStringLiteral("line<br />");
  const QString manyLines = Reply200(lines + '"');
  CompareReply("InterpretReply, 16 MiB of <br /> lines", manyLines);

  constexpr int kDepth = 4 * kMiB;
  const QString deep = Reply200(QString(kDepth, '[') + QString(kDepth, ']'));
  CompareReply("InterpretReply, arrays 4 Mi levels deep", deep);

  QString numbers = QStringLiteral("[0");
  while (numbers.size() < 16 * kMiB - 64) numbers += QStringLiteral(",1.5");
  const QString wide = Reply200(numbers + ']');
  CompareReply("InterpretReply, 16 MiB array of numbers", wide);

  const QString unclosed = QStringLiteral(R"({"status":200,"txt":)") + QString(16 * kMiB, '{');
  CompareReply("InterpretReply, 16 MiB unclosed braces", unclosed);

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
  // Above the upload limit, as the composition is measured, not the limit.
  constexpr std::int64_t kLimit = 64 * kMiB;
  const auto readFile = [](const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) std::abort();
    return file.readAll();
  };
  Compare(
      "ComposeUploadBody, 32 MiB file",
      [&] { recognition::ComposeUploadBody(plain, time, kLimit); }, [&] { readFile(plain); });

  QByteArray hostile;
  while (hostile.size() < 32 * kMiB) {
    for (const char c : QByteArray("0123456789")) hostile += "--" + boundary + c;
  }
  const QString colliding = write("colliding.bin", hostile);
  Compare(
      "ComposeUploadBody, 32 MiB of boundaries",
      [&] { recognition::ComposeUploadBody(colliding, time, kLimit); },
      [&] { readFile(colliding); });
  return 0;
}
