// Detection and latency of velmarin-decoder on the shared set of real pictures, beside
// ZXing-C++ 1.4 alone, zbarimg and zxing-cpp 2.3 (zxing-wasm under node), and its time on
// large photos. Every figure is measured in this one run; asserts nothing.
#include "Clock.h"
#include "DecoderHarness.h"

#include <ZXing/ReadBarcode.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

using service::Clock;

namespace {

// What one reader found in a picture, and how long it took.
struct Reading {
  QStringList texts;
  QList<QByteArray> bytes;
  double ms = 0;
};

struct Sample {
  QString path;
  QString format;     // the folder's name without its number
  QString text;       // expected text, or
  QByteArray binary;  // expected bytes
  bool isBinary = false;
  bool readBy(const Reading& r) const {
    if (!isBinary) return r.texts.contains(text);
    return std::any_of(r.bytes.begin(), r.bytes.end(),
                       [&](const QByteArray& b) { return b == binary; });
  }
};

double Ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

std::vector<Sample> LoadSamples(const QString& root) {
  std::vector<Sample> samples;
  QDirIterator it(root, {QStringLiteral("*.png"), QStringLiteral("*.jpg")}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QFileInfo info(it.next());
    Sample s;
    s.path = info.filePath();
    s.format = info.dir().dirName().section(QLatin1Char('-'), 0, -2);
    const QString base = info.dir().filePath(info.completeBaseName());
    if (QFileInfo::exists(base + QStringLiteral(".txt"))) {
      s.text = QString::fromUtf8(ReadFileBytes(base + QStringLiteral(".txt")));
    } else if (QFileInfo::exists(base + QStringLiteral(".bin"))) {
      s.binary = ReadFileBytes(base + QStringLiteral(".bin"));
      s.isBinary = true;
    } else {
      continue;
    }
    samples.push_back(std::move(s));
  }
  std::sort(samples.begin(), samples.end(),
            [](const Sample& a, const Sample& b) { return a.path < b.path; });
  return samples;
}

// The service's reply carries texts only: bytes of a binary content compare as Latin-1.
Reading ByService(const DecoderProcess& service, const QByteArray& picture) {
  Reading r;
  const auto start = Clock::now();
  const HttpReply reply = Exchange(service.port(), ToolRequest(service.address(), picture));
  r.ms = Ms(start);
  for (const QJsonValue& v : reply.json().value(QStringLiteral("results")).toArray()) {
    const QString text = v.toObject().value(QStringLiteral("text")).toString();
    r.texts << text;
    r.bytes << text.toLatin1();
  }
  return r;
}

Reading ByZXingAlone(const QByteArray& picture) {
  Reading r;
  const auto start = Clock::now();
  const QImage image = QImage::fromData(picture).convertToFormat(QImage::Format_Grayscale8);
  if (image.isNull()) return r;
  const ZXing::ImageView view(image.constBits(), image.width(), image.height(),
                              ZXing::ImageFormat::Lum, int(image.bytesPerLine()));
  for (const ZXing::Result& found :
       ZXing::ReadBarcodes(view, ZXing::DecodeHints().setTryHarder(true).setTryRotate(true))) {
    r.texts << QString::fromStdString(found.text());
    r.bytes << QByteArray(reinterpret_cast<const char*>(found.bytes().data()),
                          qsizetype(found.bytes().size()));
  }
  r.ms = Ms(start);
  return r;
}

// zbarimg prints the texts one after another; a text with line breaks spans lines.
Reading ByZbarimg(const QString& zbarimg, const QString& path) {
  Reading r;
  QProcess p;
  const auto start = Clock::now();
  p.start(zbarimg, {QStringLiteral("--raw"), QStringLiteral("-q"), path});
  p.waitForFinished(60000);
  r.ms = Ms(start);
  QByteArray out = p.readAllStandardOutput();
  if (out.endsWith('\n')) out.chop(1);
  r.bytes << out;
  r.texts << QString::fromUtf8(out);
  for (const QByteArray& line : out.split('\n')) {
    r.bytes << line;
    r.texts << QString::fromUtf8(line);
  }
  return r;
}

// All pictures through one node process; empty when node or the package is missing.
QMap<QString, Reading> ByZXingWasm(const QString& peers, const std::vector<Sample>& samples,
                                   QString& why) {
  QMap<QString, Reading> readings;
  const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
  if (node.isEmpty()) {
    why = QStringLiteral("node not installed");
    return readings;
  }
  if (!QFileInfo::exists(peers + QStringLiteral("/node_modules/zxing-wasm/package.json"))) {
    why = QStringLiteral("zxing-wasm not installed in bench/peers (scripts/setup installs it)");
    return readings;
  }
  QProcess p;
  p.setWorkingDirectory(peers);
  p.start(node, {QStringLiteral("read-zxing-wasm.mjs")});
  QByteArray paths;
  for (const Sample& s : samples) paths += s.path.toUtf8() + '\n';
  p.write(paths);
  p.closeWriteChannel();
  p.waitForFinished(30 * 60 * 1000);
  for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
    const QJsonObject o = QJsonDocument::fromJson(line).object();
    if (o.isEmpty()) continue;
    Reading r;
    r.ms = o.value(QStringLiteral("ms")).toDouble();
    for (const QJsonValue& t : o.value(QStringLiteral("texts")).toArray()) r.texts << t.toString();
    for (const QJsonValue& b : o.value(QStringLiteral("bytes")).toArray())
      r.bytes << QByteArray::fromHex(b.toString().toLatin1());
    readings.insert(o.value(QStringLiteral("path")).toString(), r);
  }
  if (readings.isEmpty()) why = QString::fromUtf8(p.readAllStandardError()).left(300);
  return readings;
}

void DetectionAndLatency(const QString& root, const QString& peers, const DecoderProcess& service) {
  const std::vector<Sample> samples = LoadSamples(root);
  const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
  QString wasmMissing;
  const QMap<QString, Reading> wasm = ByZXingWasm(peers, samples, wasmMissing);

  struct Tally {
    int pictures = 0, service = 0, zxing = 0, zbar = 0, wasm = 0;
  };
  QMap<QString, Tally> byFormat;
  Tally all;
  std::vector<double> served, peer;
  for (const Sample& s : samples) {
    const QByteArray picture = ReadFileBytes(s.path);
    const Reading ours = ByService(service, picture);
    served.push_back(ours.ms);
    Tally& t = byFormat[s.format];
    const int hits[] = {s.readBy(ours), s.readBy(ByZXingAlone(picture)),
                        !zbarimg.isEmpty() && s.readBy(ByZbarimg(zbarimg, s.path)),
                        wasm.contains(s.path) && s.readBy(wasm.value(s.path))};
    for (Tally* x : {&t, &all}) {
      ++x->pictures;
      x->service += hits[0];
      x->zxing += hits[1];
      x->zbar += hits[2];
      x->wasm += hits[3];
    }
    if (wasm.contains(s.path)) peer.push_back(wasm.value(s.path).ms);
  }
  std::printf("== detection on %zu real pictures (%s)\n", samples.size(), qPrintable(root));
  if (zbarimg.isEmpty()) std::printf("zbarimg not installed: its column stays 0\n");
  if (!wasmMissing.isEmpty()) std::printf("zxing-cpp 2.3 skipped: %s\n", qPrintable(wasmMissing));
  const QMap<QString, int> goals{
      {QStringLiteral("qrcode"), 67},         {QStringLiteral("ean13"), 32},
      {QStringLiteral("ean13-extension"), 3}, {QStringLiteral("code128"), 11},
      {QStringLiteral("pdf417"), 30},         {QStringLiteral("datamatrix"), 44},
      {QStringLiteral("aztec"), 16},          {QStringLiteral("all"), 203}};
  std::printf("%-16s %8s %8s %10s %8s %12s %6s\n", "format", "pictures", "service", "zxing 1.4",
              "zbarimg", "zxing-cpp 2.3", "goal");
  const auto print = [&](const QString& name, const Tally& t) {
    std::printf("%-16s %8d %8d %10d %8d %12d %6d\n", qPrintable(name), t.pictures, t.service,
                t.zxing, t.zbar, t.wasm, goals.value(name));
  };
  for (auto it = byFormat.cbegin(); it != byFormat.cend(); ++it) print(it.key(), it.value());
  print(QStringLiteral("all"), all);

  std::printf(
      "\n== latency per picture, one client: the service over HTTP, zxing-cpp 2.3 in process\n");
  std::printf("service        p50 %7.1f ms  p90 %7.1f ms\n", Percentile(served, 0.5),
              Percentile(served, 0.9));
  if (!peer.empty()) {
    std::printf("zxing-cpp 2.3  p50 %7.1f ms  p90 %7.1f ms\n", Percentile(peer, 0.5),
                Percentile(peer, 0.9));
    std::printf("ratio          p50 %7.2f (goal <= 1.5)  p90 %7.2f (goal <= 2)\n",
                Percentile(served, 0.5) / Percentile(peer, 0.5),
                Percentile(served, 0.9) / Percentile(peer, 0.9));
  }
}

// One load and one ZXing search of the full picture: what each photo cost before the
// search began at half size.
double FullSizeOnePass(const QByteArray& picture) {
  const auto start = Clock::now();
  const QImage grey = QImage::fromData(picture).convertToFormat(QImage::Format_Grayscale8);
  const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(),
                              ZXing::ImageFormat::Lum, int(grey.bytesPerLine()));
  ZXing::ReadBarcodes(
      view, ZXing::DecodeHints().setTryHarder(true).setTryRotate(true).setTryDownscale(true));
  return Ms(start);
}

void LargePhotos(const DecoderProcess& service) {
  QTemporaryDir dir;
  const auto path = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
  const auto run = [](const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(120000) && p.exitCode() == 0;
  };
  const QString code = path("code.png");
  const QStringList photo{QStringLiteral("-size"),
                          QStringLiteral("4000x3000"),
                          QStringLiteral("xc:#cfcabd"),
                          QStringLiteral("("),
                          code,
                          QStringLiteral("-rotate"),
                          QStringLiteral("5"),
                          QStringLiteral(")"),
                          QStringLiteral("-geometry"),
                          QStringLiteral("+1500+1000"),
                          QStringLiteral("-composite")};
  const bool made =
      run(QStringLiteral("qrencode"),
          {QStringLiteral("-s"), QStringLiteral("12"), QStringLiteral("-o"), code,
           QStringLiteral("large photo of a code")}) &&
      run(QStringLiteral("convert"),
          photo + QStringList{QStringLiteral("-blur"), QStringLiteral("0x1"),
                              QStringLiteral("-quality"), QStringLiteral("90"),
                              path("clean.jpg")}) &&
      run(QStringLiteral("convert"),
          photo +
              QStringList{QStringLiteral("-blur"), QStringLiteral("0x1.5"), QStringLiteral("-seed"),
                          QStringLiteral("5"), QStringLiteral("-attenuate"), QStringLiteral("1.2"),
                          QStringLiteral("+noise"), QStringLiteral("Gaussian"),
                          QStringLiteral("-quality"), QStringLiteral("90"), path("noisy.jpg")}) &&
      run(QStringLiteral("convert"),
          {QStringLiteral("-size"), QStringLiteral("4000x3000"), QStringLiteral("xc:#cfcabd"),
           QStringLiteral("-seed"), QStringLiteral("5"), QStringLiteral("-attenuate"),
           QStringLiteral("1.2"), QStringLiteral("+noise"), QStringLiteral("Gaussian"),
           QStringLiteral("-quality"), QStringLiteral("90"), path("none.jpg")});
  std::printf("\n== 12-megapixel JPEG photos, p50 of 5\n");
  if (!made) {
    std::printf("skipped: qrencode or ImageMagick's convert missing\n");
    return;
  }
  const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
  std::printf("%-22s %9s %9s %18s %9s\n", "photo", "service", "found", "full size, 1 pass",
              "zbarimg");
  for (const char* name : {"clean.jpg", "noisy.jpg", "none.jpg"}) {
    const QByteArray picture = ReadFileBytes(path(name));
    std::vector<double> ours, before, zbar;
    bool found = false;
    for (int i = 0; i < 5; ++i) {
      const Reading r = ByService(service, picture);
      ours.push_back(r.ms);
      found = r.texts.contains(QStringLiteral("large photo of a code"));
      before.push_back(FullSizeOnePass(picture));
      if (!zbarimg.isEmpty()) zbar.push_back(ByZbarimg(zbarimg, path(name)).ms);
    }
    std::printf("%-22s %6.0f ms %9s %15.0f ms %6.0f ms\n", name, Percentile(ours, 0.5),
                found ? "yes" : "no", Percentile(before, 0.5), Percentile(zbar, 0.5));
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  DecoderProcess service({QStringLiteral("--threads"), QStringLiteral("1")});
  if (const QString started = service.start(); !started.isEmpty()) {
    std::fprintf(stderr, "%s\n", qPrintable(started));
    return 1;
  }
  const QString root = QStringLiteral(VELMARIN_SHARED_PICTURES);
  if (QDir(root).exists()) {
    DetectionAndLatency(root, QStringLiteral(VELMARIN_BENCH_PEERS), service);
  } else {
    std::printf("== detection and latency skipped: no picture set at %s\n", qPrintable(root));
  }
  LargePhotos(service);
  return service.stop() == 0 ? 0 : 1;
}
