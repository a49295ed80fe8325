// The rMQR pass: its read rate on generated symbols under each kind of harm beside zxing-cpp
// 3.x (the zxing-wasm peer under node), and what it adds to the time of a picture it finds
// nothing in. Every figure is measured in this one
// run; asserts nothing.
#include "Decode.h"
#include "FormatSamples.h"
#include "Harm.h"
#include "Readers.h"
#include "SharedPictures.h"
#include "rmqr/ReadRmqr.h"
#include "rmqr/RmqrLayout.h"

#include <ZXing/BitMatrix.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTransform>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

ZXing::BitMatrix Zint(int version, const QString& text) {
  const QList<QByteArray> rows =
      ZintDump({QStringLiteral("-b"), QStringLiteral("RMQR"),
                QStringLiteral("--vers=%1").arg(version), QStringLiteral("-d"), text});
  if (rows.isEmpty()) return {};
  const auto& v = service::decode::rmqr::Versions()[size_t(version - 1)];
  ZXing::BitMatrix modules(v.width, v.height);
  for (int y = 0; y < v.height && y < rows.size(); ++y)
    for (int x = 0; x < v.width && x < rows[y].size(); ++x)
      if (rows[y][x] == '1') modules.set(x, y);
  return modules;
}

QImage Picture(const ZXing::BitMatrix& modules, const Harm& harm, QRandomGenerator& random) {
  const int quiet = 4;
  QImage flat(modules.width() + 2 * quiet, modules.height() + 2 * quiet, QImage::Format_Grayscale8);
  flat.fill(255);
  for (int y = 0; y < modules.height(); ++y)
    for (int x = 0; x < modules.width(); ++x)
      if (modules.get(x, y)) flat.scanLine(y + quiet)[x + quiet] = 0;
  return Photographed(flat, harm, random);
}

void ReadRates(ZXingWasm* peer) {
  std::printf("== rMQR read rates on generated symbols (zint), 6 contents each: ours / %s\n",
              peer ? qPrintable(peer->name()) : "(peer skipped)");
  const int versions[] = {1, 11, 5, 20, 32};
  std::printf("%-26s", "harm");
  for (const int v : versions) {
    const auto& version = service::decode::rmqr::Versions()[size_t(v - 1)];
    std::printf(" %15s",
                qPrintable(QStringLiteral("R%1x%2").arg(version.height).arg(version.width)));
  }
  std::printf("\n");
  QRandomGenerator random(19);
  for (const Harm& harm : CommonHarms()) {
    std::printf("%-26s", harm.name);
    for (const int v : versions) {
      int read = 0, theirs = 0, total = 0;
      for (int i = 0; i < 6; ++i) {
        const QString text = QStringLiteral("%1").arg(random.bounded(1000000));
        const ZXing::BitMatrix modules = Zint(v, text);
        if (modules.empty()) continue;
        ++total;
        const QImage picture = Picture(modules, harm, random);
        const std::vector<service::Code> codes = service::decode::ReadRmqr(picture);
        read += std::any_of(codes.begin(), codes.end(),
                            [&](const service::Code& c) { return c.text == text; });
        if (peer) {
          const QList<Found> found = peer->read(picture).codes;
          theirs += std::any_of(found.begin(), found.end(),
                                [&](const Found& f) { return f.text == text; });
        }
      }
      std::printf(" %5d/%-3d %3d/%-3d", read, total, theirs, total);
    }
    std::printf("\n");
  }
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// The pass as the search runs it: the picture, then light on dark.
double PassMs(const QImage& grey) {
  QImage inverted = grey;
  inverted.invertPixels();
  const auto start = Clock::now();
  service::decode::ReadRmqr(grey);
  service::decode::ReadRmqr(inverted);
  return Ms(start);
}

void Cost(const QString& pictures) {
  std::printf("\n== time the rMQR pass adds to a picture without any rMQR symbol, median of 3\n");
  std::printf("%-34s %10s %12s %12s %7s\n", "picture", "pixels", "whole search", "rMQR pass",
              "ratio");
  QStringList files;
  for (const char* folder : {"falsepositives-1", "falsepositives-2"}) {
    QDirIterator it(QDir(pictures).filePath(QString::fromLatin1(folder)), {"*.png", "*.jpg"},
                    QDir::Files);
    while (it.hasNext()) files << it.next();
  }
  std::sort(files.begin(), files.end());
  std::vector<std::pair<QString, QImage>> inputs;
  for (const QString& f : files)
    inputs.emplace_back(QDir(pictures).relativeFilePath(f),
                        QImage(f).convertToFormat(QImage::Format_Grayscale8));
  // Large photos reach the later passes at half size: 2000 x 1500 of a 12-megapixel photo.
  QRandomGenerator random(5);
  for (const QSize size : {QSize(2000, 1500), QSize(3000, 2000)}) {
    QImage photo(size, QImage::Format_Grayscale8);
    for (int y = 0; y < size.height(); ++y)
      for (int x = 0; x < size.width(); ++x)
        photo.scanLine(y)[x] = uchar(std::clamp(190 + int(random.bounded(60)) - 30, 0, 255));
    inputs.emplace_back(QStringLiteral("noise photo %1x%2").arg(size.width()).arg(size.height()),
                        photo);
  }
  double totalWhole = 0, totalPass = 0;
  for (const auto& [name, grey] : inputs) {
    if (grey.isNull()) continue;
    QByteArray png;
    {
      QBuffer buffer(&png);
      buffer.open(QIODevice::WriteOnly);
      grey.save(&buffer, "PNG");
    }
    std::vector<double> whole, pass;
    for (int i = 0; i < 3; ++i) {
      const auto start = Clock::now();
      service::DecodePicture(png, {});
      whole.push_back(Ms(start));
      pass.push_back(PassMs(grey));
    }
    totalWhole += Median(whole);
    totalPass += Median(pass);
    std::printf("%-34s %10lld %9.1f ms %9.2f ms %6.1f%%\n", qPrintable(name),
                (long long)grey.width() * grey.height(), Median(whole), Median(pass),
                100 * Median(pass) / Median(whole));
  }
  std::printf("%-34s %10s %9.1f ms %9.2f ms %6.1f%%\n", "all", "", totalWhole, totalPass,
              100 * totalPass / totalWhole);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  service::ConfigurePictureReading({});
  const QStringList sections = app.arguments().mid(1);
  if (sections.isEmpty() || sections.contains(QStringLiteral("rates"))) {
    const std::unique_ptr<ZXingWasm> peer = StartedZXingWasm();
    ReadRates(peer.get());
  }
  const QString pictures = SharedPictureSet().path();
  if ((sections.isEmpty() || sections.contains(QStringLiteral("cost"))) && QDir(pictures).exists())
    Cost(pictures);
  return 0;
}
