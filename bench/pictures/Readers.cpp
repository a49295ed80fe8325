#include "Readers.h"

#include "Clock.h"
#include "DecoderHarness.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <chrono>
#include <cstdio>

using service::Clock;

namespace {

double MsSince(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

}  // namespace

Reading ByService(const DecoderProcess& service, const QByteArray& picture) {
  Reading r;
  const auto start = Clock::now();
  const HttpReply reply = Exchange(service.port(), ToolRequest(service.address(), picture));
  r.ms = MsSince(start);
  if (!reply.complete) r.failure = QStringLiteral("no whole reply");
  for (const QJsonValue& v : reply.json().value(QStringLiteral("results")).toArray()) {
    const QJsonObject o = v.toObject();
    Found f{o.value(QStringLiteral("format")).toString(),
            o.value(QStringLiteral("text")).toString(),
            QByteArray::fromBase64(o.value(QStringLiteral("bytes")).toString().toLatin1())};
    // A reply without bytes: a binary content's text holds its bytes as Latin-1.
    if (!o.contains(QStringLiteral("bytes"))) f.bytes = f.text.toLatin1();
    r.codes << f;
  }
  return r;
}

LinePeer::LinePeer(QString program, QStringList arguments, QString workingDirectory)
    : program_(std::move(program)),
      arguments_(std::move(arguments)),
      workingDirectory_(std::move(workingDirectory)) {
  // Its complaints (an assertion, a stack) go where the benchmark's own do.
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

LinePeer::~LinePeer() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.closeWriteChannel();
  if (!process_.waitForFinished(5000)) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}

QString LinePeer::start() {
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();
    process_.waitForFinished(5000);
  }
  if (!workingDirectory_.isEmpty()) process_.setWorkingDirectory(workingDirectory_);
  process_.start(program_, arguments_);
  if (!process_.waitForStarted(10000)) return program_ + QStringLiteral(" did not start");
  QString why;
  const auto hello = readLine(120000, why);
  if (!hello) return why;
  greeting_ = *hello;
  return {};
}

std::optional<QJsonObject> LinePeer::readLine(int timeoutMs, QString& why) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!process_.canReadLine()) {
    if (process_.state() == QProcess::NotRunning) {
      why = process_.exitStatus() == QProcess::CrashExit
                ? QStringLiteral("crashed")
                : QStringLiteral("ended with status %1").arg(process_.exitCode());
      return std::nullopt;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      why = QStringLiteral("no answer within %1 s").arg(timeoutMs / 1000);
      process_.kill();
      process_.waitForFinished(5000);
      return std::nullopt;
    }
    process_.waitForReadyRead(int(std::min<qint64>(left.count(), 1000)));
  }
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(process_.readLine(), &error);
  if (!doc.isObject()) {
    why = QStringLiteral("unreadable answer: ") + error.errorString();
    return std::nullopt;
  }
  return doc.object();
}

std::optional<QJsonObject> LinePeer::ask(const QByteArray& line, int timeoutMs, QString& why) {
  if (process_.state() == QProcess::NotRunning) {
    if (const QString failed = start(); !failed.isEmpty()) {
      why = failed;
      return std::nullopt;
    }
  }
  process_.write(line + '\n');
  return readLine(timeoutMs, why);
}

Reading ReadingFromJson(const QJsonObject& answer) {
  Reading r;
  r.ms = answer.value(QStringLiteral("ms")).toDouble();
  for (const QJsonValue& v : answer.value(QStringLiteral("codes")).toArray()) {
    const QJsonObject o = v.toObject();
    r.codes << Found{o.value(QStringLiteral("format")).toString(),
                     o.value(QStringLiteral("text")).toString(),
                     QByteArray::fromHex(o.value(QStringLiteral("bytes")).toString().toLatin1())};
  }
  return r;
}

ZXingAlone::ZXingAlone()
    : peer_(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kZXingHelperArgument)}) {}

Reading ZXingAlone::read(const QString& path, const ZXingOptions& options) {
  QByteArray line;
  if (options.codabarStartEnd) line += 'c';
  if (options.code39FullAscii) line += 'e';
  if (options.downscale) line += 'd';
  line += '\t' + path.toUtf8();
  QString why;
  const auto answer = peer_.ask(line, 120000, why);
  if (!answer) {
    Reading failed;
    failed.failure = QStringLiteral("ZXing-C++ 1.4 ") + why;
    return failed;
  }
  return ReadingFromJson(*answer);
}

ZXingWasm::ZXingWasm(const QString& peersDirectory) : peers_(peersDirectory) {}

QString ZXingWasm::start() {
  const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
  if (node.isEmpty()) return QStringLiteral("node not installed");
  if (!QFileInfo::exists(peers_ + QStringLiteral("/node_modules/zxing-wasm/package.json")))
    return QStringLiteral("zxing-wasm not installed in bench/peers (scripts/setup installs it)");
  peer_.emplace(node, QStringList{QStringLiteral("read-zxing-wasm.mjs")}, peers_);
  if (const QString failed = peer_->start(); !failed.isEmpty()) {
    peer_.reset();
    return QStringLiteral("read-zxing-wasm.mjs: ") + failed;
  }
  const QString version = peer_->greeting().value(QStringLiteral("zxingWasmVersion")).toString();
  const QString commit = peer_->greeting().value(QStringLiteral("zxingCppCommit")).toString();
  name_ = QStringLiteral("zxing-cpp 3.x development build %1 (npm zxing-wasm %2)")
              .arg(commit.isEmpty() ? QStringLiteral("of unknown commit") : commit.left(7),
                   version.isEmpty() ? QStringLiteral("of unknown version") : version);
  return {};
}

Reading ZXingWasm::read(const QString& path) {
  QString why;
  const auto answer = peer_ ? peer_->ask(path.toUtf8(), 120000, why) : std::nullopt;
  if (!answer) {
    Reading failed;
    failed.failure = QStringLiteral("zxing-wasm ") + (peer_ ? why : QStringLiteral("not running"));
    return failed;
  }
  return ReadingFromJson(*answer);
}

Reading ZXingWasm::read(const QImage& picture) {
  const QString path = written_.filePath(QStringLiteral("%1.png").arg(count_++));
  if (!picture.save(path)) {
    Reading failed;
    failed.failure = QStringLiteral("zxing-wasm: the picture could not be written");
    return failed;
  }
  return read(path);
}

std::unique_ptr<ZXingWasm> StartedZXingWasm() {
  auto peer = std::make_unique<ZXingWasm>(QStringLiteral(VELMARIN_BENCH_PEERS));
  if (const QString why = peer->start(); !why.isEmpty()) {
    std::printf("zxing-cpp 3.x peer skipped: %s\n", qPrintable(why));
    return nullptr;
  }
  return peer;
}

Zbarimg::Zbarimg() : program_(QStandardPaths::findExecutable(QStringLiteral("zbarimg"))) {}

QByteArray Zbarimg::RawOutput(const QString& path, bool addOns, bool binary) const {
  QStringList arguments{QStringLiteral("--raw"), QStringLiteral("-q")};
  if (addOns) arguments << QStringLiteral("-Sean2.enable") << QStringLiteral("-Sean5.enable");
  if (binary) arguments << QStringLiteral("-Sbinary");
  QProcess p;
  p.setStandardErrorFile(QProcess::nullDevice());
  p.start(program_, arguments << path);
  return p.waitForFinished(60000) ? p.readAllStandardOutput() : QByteArray();
}

// The raw output is every symbol's content followed by a line break, in the XML's order.
void Zbarimg::RawContentInto(Reading& r, const QList<qsizetype>& mangledLengths,
                             const QString& path, bool addOns) const {
  const QByteArray raw = RawOutput(path, addOns, false);
  qsizetype at = 0;
  QList<QByteArray> contents;
  for (int i = 0; i < r.codes.size(); ++i) {
    const qsizetype length = mangledLengths[i] >= 0 ? mangledLengths[i] : r.codes[i].bytes.size();
    const QByteArray content = raw.mid(at, length);
    if (content.size() != length || raw.mid(at + length, 1) != "\n" ||
        (mangledLengths[i] < 0 && content != r.codes[i].bytes))
      return;  // not the same reading: keep what the XML said
    contents << content;
    at += length + 1;
  }
  for (int i = 0; i < r.codes.size(); ++i) {
    r.codes[i].bytes = contents[i];
    r.codes[i].text = QString::fromUtf8(contents[i]);
  }
}

Reading Zbarimg::read(const QString& path, bool addOns, bool rawBytes) const {
  Reading r;
  if (program_.isEmpty()) return r;
  QStringList arguments{QStringLiteral("--xml"), QStringLiteral("-q")};
  if (addOns) arguments << QStringLiteral("-Sean2.enable") << QStringLiteral("-Sean5.enable");
  QProcess p;
  p.setStandardErrorFile(QProcess::nullDevice());
  const auto start = Clock::now();
  p.start(program_, arguments << path);
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished();
    r.failure = QStringLiteral("zbarimg took over 60 s");
    return r;
  }
  r.ms = MsSince(start);
  // An XML reader turns CR LF into LF even in CDATA: carriage returns cross it in disguise.
  const QString carriageReturn(QChar(0xE000));
  QXmlStreamReader xml(p.readAllStandardOutput().replace('\r', carriageReturn.toUtf8()));
  QString format;
  // Its XML writes content that is not plain text in base64, but with every byte of 0x80 or
  // above sign-extended over its neighbours: such content is taken from its raw output.
  QList<qsizetype> mangledLengths;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == QLatin1String("symbol")) {
      format = xml.attributes().value(QLatin1String("type")).toString();
    } else if (xml.name() == QLatin1String("data")) {
      const bool base64 =
          xml.attributes().value(QLatin1String("format")) == QLatin1String("base64");
      const qsizetype length = xml.attributes().value(QLatin1String("length")).toLongLong();
      const QString data = xml.readElementText().replace(carriageReturn, QStringLiteral("\r"));
      const QByteArray bytes = base64 ? QByteArray::fromBase64(data.toLatin1()) : data.toUtf8();
      r.codes << Found{format, QString::fromUtf8(bytes), bytes};
      mangledLengths << (base64 ? length : -1);
    }
  }
  if (std::any_of(mangledLengths.begin(), mangledLengths.end(), [](qsizetype n) { return n >= 0; }))
    RawContentInto(r, mangledLengths, path, addOns);
  if (rawBytes && !r.codes.isEmpty()) {
    // Its binary mode writes the symbols' bytes unconverted, one after another.
    const QByteArray raw = RawOutput(path, addOns, true);
    r.codes << Found{QStringLiteral("raw bytes"), QString(), raw};
  }
  return r;
}
