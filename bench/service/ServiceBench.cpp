// Throughput, detection and latency of velmarin-decoder, each against a reference measured
// in the same run. Prints ratios; asserts nothing.
#include "Decode.h"
#include "DecoderHarness.h"

#include <ZXing/ReadBarcode.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

struct Sample {
  QString name;
  QByteArray bytes;
  QString txt;
  QStringList formats;
};

const service::PictureLimits kLimits;
const std::chrono::seconds kRun{3};

int Cores() {
  return int(std::max(1u, std::thread::hardware_concurrency()));
}

// Pictures per second when `work` runs on `threads` threads for the run's time.
template <typename Work>
double Rate(int threads, Work work) {
  std::atomic<long> done{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> pool;
  const auto start = Clock::now();
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (long i = t; !stop; i += threads) {
        work(i);
        ++done;
      }
    });
  std::this_thread::sleep_for(kRun);
  stop = true;
  for (auto& th : pool) th.join();
  return double(done) / std::chrono::duration<double>(Clock::now() - start).count();
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

QString TxtOf(const service::DecodeResult& r) {
  QStringList parts;
  for (const auto& c : r.codes) {
    QString t = c.text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));
    parts << t.replace(QLatin1Char('\n'), QStringLiteral("<br />"));
  }
  return parts.join(QStringLiteral("<br />"));
}

QString ZXingDefaultTxt(const QByteArray& bytes) {
  QImage image = QImage::fromData(bytes).convertToFormat(QImage::Format_Grayscale8);
  if (image.isNull()) return {};
  const ZXing::ImageView view(image.constBits(), image.width(), image.height(),
                              ZXing::ImageFormat::Lum, int(image.bytesPerLine()));
  service::DecodeResult r;
  for (auto& found : ZXing::ReadBarcodes(view))
    r.codes.push_back({{}, QString::fromStdString(found.text()), {}});
  return TxtOf(r);
}

QString ZbarTxt(const QString& zbarimg, const QString& path) {
  if (zbarimg.isEmpty()) return QStringLiteral("\x01");
  QProcess p;
  p.start(zbarimg, {QStringLiteral("--raw"), QStringLiteral("-q"), path});
  p.waitForFinished(60000);
  QString out = QString::fromUtf8(p.readAllStandardOutput());
  if (out.endsWith(QLatin1Char('\n'))) out.chop(1);
  return out.replace(QLatin1Char('\n'), QStringLiteral("<br />"));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  service::ConfigurePictureReading(kLimits);
  Corpus corpus;
  if (const QString made = corpus.make(); !made.isEmpty()) {
    std::fprintf(stderr, "%s\n", qPrintable(made));
    return 1;
  }
  std::vector<Sample> samples;
  const QDir dir(corpus.dir());
  for (const QString& file : dir.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name)) {
    const QString name = QFileInfo(file).completeBaseName();
    samples.push_back(
        {name, ReadFileBytes(corpus.picture(name)),
         QString::fromUtf8(ReadFileBytes(dir.filePath(file))),
         QString::fromUtf8(ReadFileBytes(dir.filePath(name + QStringLiteral(".format"))))
             .split(QLatin1Char('\n'), Qt::SkipEmptyParts)});
  }

  DecoderProcess service({QStringLiteral("--threads"), QString::number(Cores())});
  if (const QString started = service.start(); !started.isEmpty()) {
    std::fprintf(stderr, "%s\n", qPrintable(started));
    return 1;
  }
  const auto upload = [&](const QByteArray& picture) {
    return Exchange(service.port(), ToolRequest(service.address(), picture));
  };

  // Throughput: the service under load against decoding in this process on every core.
  std::printf("== throughput (%d cores, 3 turns of %lld s each side)\n", Cores(),
              (long long)kRun.count());
  QImage clean = QImage::fromData(ReadFileBytes(corpus.picture(QStringLiteral("qr-ascii"))))
                     .scaled(600, 600, Qt::KeepAspectRatio, Qt::FastTransformation);
  QByteArray cleanPng;
  {
    QBuffer b(&cleanPng);
    b.open(QIODevice::WriteOnly);
    clean.save(&b, "PNG");
  }
  const struct {
    const char* label;
    QByteArray bytes;
  } loads[] = {
      {"clean 600x600 QR PNG", cleanPng},
      {"photo-like 2000x1500 JPEG", ReadFileBytes(corpus.picture(QStringLiteral("qr-photo")))}};
  for (const auto& load : loads) {
    // Short turns taken in alternation, so that load from elsewhere on the machine falls on
    // both sides alike.
    double ceiling = 0, served = 0;
    for (int turn = 0; turn < 3; ++turn) {
      ceiling += Rate(Cores(), [&](long) { service::DecodePicture(load.bytes, kLimits); }) / 3;
      served += Rate(Cores() * 2, [&](long) { upload(load.bytes); }) / 3;
    }
    std::printf("%-28s in-process %7.1f/s  service %7.1f/s  ratio %.2f (goal >= 0.85)\n",
                load.label, ceiling, served, served / ceiling);
  }

  // Detection per format: the service, zbarimg, ZXing-C++ with its default hints.
  const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
  std::printf("\n== detection (share of pictures read right)%s\n",
              zbarimg.isEmpty() ? " — zbarimg not installed" : "");
  struct Tally {
    int pictures = 0, service = 0, zbar = 0, zxing = 0;
  };
  QMap<QString, Tally> byFormat;
  for (const Sample& s : samples) {
    const QString key =
        s.formats.isEmpty() ? QStringLiteral("(none)") : s.formats.join(QLatin1Char('+'));
    Tally& t = byFormat[key];
    ++t.pictures;
    const HttpReply reply = upload(s.bytes);
    t.service += reply.json().value(QStringLiteral("txt")).toString() == s.txt;
    t.zbar += ZbarTxt(zbarimg, corpus.picture(s.name)) == s.txt;
    t.zxing += ZXingDefaultTxt(s.bytes) == s.txt;
  }
  std::printf("%-32s %8s %8s %8s %8s\n", "format", "pictures", "service", "zbarimg", "zxing");
  for (auto it = byFormat.cbegin(); it != byFormat.cend(); ++it) {
    const Tally& t = it.value();
    std::printf("%-32s %8d %8.2f %8.2f %8.2f\n", qPrintable(it.key()), t.pictures,
                double(t.service) / t.pictures, double(t.zbar) / t.pictures,
                double(t.zxing) / t.pictures);
  }

  // Latency: one client, one upload at a time, against decoding the same pictures here.
  std::vector<double> served, local;
  for (int round = 0; round < 5; ++round)
    for (const Sample& s : samples) {
      auto t0 = Clock::now();
      upload(s.bytes);
      served.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      t0 = Clock::now();
      service::DecodePicture(s.bytes, kLimits);
      local.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
  std::printf("\n== latency over %zu uploads of the corpus\n", served.size());
  std::printf("service     p50 %7.1f ms  p99 %7.1f ms\n", Percentile(served, 0.5),
              Percentile(served, 0.99));
  std::printf("in-process  p50 %7.1f ms  p99 %7.1f ms\n", Percentile(local, 0.5),
              Percentile(local, 0.99));
  std::printf("ratio       p50 %7.2f     p99 %7.2f\n",
              Percentile(served, 0.5) / Percentile(local, 0.5),
              Percentile(served, 0.99) / Percentile(local, 0.99));
  return service.stop() == 0 ? 0 : 1;
}
