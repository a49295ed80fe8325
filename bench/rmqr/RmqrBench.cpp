// The rMQR pass: its read rate on generated symbols under each kind of harm beside zxing-cpp
// 3.x (the zxing-wasm peer under node), and what it adds to the time of a picture it finds
// nothing in. Every figure is measured in this one
// run; asserts nothing.
#include "Decode.h"
#include "Readers.h"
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
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTransform>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

ZXing::BitMatrix Zint(int version, const QString& text) {
  QProcess zint;
  zint.start(QStringLiteral("zint"),
             {QStringLiteral("-b"), QStringLiteral("RMQR"), QStringLiteral("--dump"),
              QStringLiteral("--vers=%1").arg(version), QStringLiteral("-d"), text});
  if (!zint.waitForFinished(30'000) || zint.exitCode() != 0) return {};
  const QList<QByteArray> rows = zint.readAllStandardOutput().trimmed().split('\n');
  const auto& v = service::decode::rmqr::Versions()[size_t(version - 1)];
  ZXing::BitMatrix modules(v.width, v.height);
  for (int y = 0; y < v.height && y < rows.size(); ++y) {
    const QByteArray hex = QByteArray(rows[y]).replace(' ', "");
    for (int x = 0; x < v.width && x / 4 < hex.size(); ++x)
      if (QByteArray(1, hex[x / 4]).toInt(nullptr, 16) & (8 >> (x % 4))) modules.set(x, y);
  }
  return modules;
}

struct Harm {
  const char* name;
  double module = 4;     // pixels a module
  double angle = 0;      // degrees
  double shrink = 0;     // the far end this much shorter: seen at an angle
  double blur = 0;       // Gaussian sigma in modules
  double noise = 0;      // Gaussian sigma in grey levels
  bool printed = false;  // low contrast, uneven light, grain: a print photographed
};

void Blur(QImage& grey, double sigma) {
  if (sigma <= 0) return;
  const int radius = int(std::ceil(sigma * 3));
  std::vector<double> kernel(size_t(2 * radius + 1));
  double sum = 0;
  for (int i = -radius; i <= radius; ++i)
    sum += kernel[size_t(i + radius)] = std::exp(-i * i / (2 * sigma * sigma));
  for (double& k : kernel) k /= sum;
  const int w = grey.width(), h = grey.height();
  std::vector<double> line(size_t(std::max(w, h)));
  for (int pass = 0; pass < 2; ++pass) {
    const int length = pass ? h : w, lines = pass ? w : h;
    for (int l = 0; l < lines; ++l) {
      const auto at = [&](int i) -> uchar& {
        return pass ? grey.scanLine(i)[l] : grey.scanLine(l)[i];
      };
      for (int i = 0; i < length; ++i) {
        double v = 0;
        for (int k = -radius; k <= radius; ++k)
          v += kernel[size_t(k + radius)] * at(std::clamp(i + k, 0, length - 1));
        line[size_t(i)] = v;
      }
      for (int i = 0; i < length; ++i)
        at(i) = uchar(std::clamp(std::lround(line[size_t(i)]), 0L, 255L));
    }
  }
}

QImage Picture(const ZXing::BitMatrix& modules, const Harm& harm, QRandomGenerator& random) {
  const int quiet = 4;
  QImage flat(modules.width() + 2 * quiet, modules.height() + 2 * quiet, QImage::Format_Grayscale8);
  const int dark = harm.printed ? 70 : 0, light = harm.printed ? 200 : 255;
  flat.fill(light);
  for (int y = 0; y < modules.height(); ++y)
    for (int x = 0; x < modules.width(); ++x)
      if (modules.get(x, y)) flat.scanLine(y + quiet)[x + quiet] = uchar(dark);
  // Modules drawn sharp at their size first, so that only the harm blurs them.
  const QImage sharp = flat.scaled(flat.width() * int(std::ceil(harm.module)),
                                   flat.height() * int(std::ceil(harm.module)));
  const double scale = harm.module / std::ceil(harm.module);
  const double w = sharp.width(), h = sharp.height();
  QTransform toPhoto;
  QTransform::quadToQuad(
      QPolygonF{{0, 0}, {w, 0}, {w, h}, {0, h}},
      QPolygonF{{0, 0}, {w, h * harm.shrink / 2}, {w, h * (1 - harm.shrink / 2)}, {0, h}}, toPhoto);
  toPhoto *= QTransform::fromScale(scale, scale) * QTransform().rotate(harm.angle);
  const QRectF box = toPhoto.mapRect(QRectF(0, 0, w, h));
  toPhoto *= QTransform::fromTranslate(16 - box.left(), 16 - box.top());
  QImage photo(box.size().toSize() + QSize(32, 32), QImage::Format_Grayscale8);
  photo.fill(light);
  QPainter painter(&photo);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setTransform(toPhoto);
  painter.drawImage(0, 0, sharp);
  painter.end();
  Blur(photo, harm.blur * harm.module);
  const double noise = harm.noise + (harm.printed ? 12 : 0);
  for (int y = 0; y < photo.height(); ++y) {
    uchar* line = photo.scanLine(y);
    for (int x = 0; x < photo.width(); ++x) {
      double v = line[x];
      if (harm.printed) v *= 0.75 + 0.25 * x / photo.width();  // light falling off to one side
      if (noise > 0) {
        const double u1 = std::max(1e-12, random.generateDouble()), u2 = random.generateDouble();
        v += noise * std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
      }
      line[x] = uchar(std::clamp(std::lround(v), 0L, 255L));
    }
  }
  return photo;
}

void ReadRates(ZXingWasm* peer) {
  std::printf("== rMQR read rates on generated symbols (zint), 6 contents each: ours / %s\n",
              peer ? qPrintable(peer->name()) : "(peer skipped)");
  const int versions[] = {1, 11, 5, 20, 32};
  const Harm harms[] = {
      {"straight, 4 px", 4},
      {"straight, 2 px", 2},
      {"turned 90", 4, 90},
      {"turned 180", 4, 180},
      {"turned 270", 4, 270},
      {"tilted 5", 4, 5},
      {"tilted 15", 5, 15},
      {"tilted 30", 6, 30},
      {"at an angle 10%", 5, 0, 0.10},
      {"at an angle 25%", 5, 0, 0.25},
      {"blurred 0.3 module", 5, 0, 0, 0.3},
      {"blurred 0.5 module", 5, 0, 0, 0.5},
      {"noisy sigma 40", 4, 0, 0, 0, 40},
      {"noisy sigma 70", 4, 0, 0, 0, 70},
      {"printed and photographed", 5, 8, 0.1, 0.35, 15, true},
  };
  std::printf("%-26s", "harm");
  for (const int v : versions) {
    const auto& version = service::decode::rmqr::Versions()[size_t(v - 1)];
    std::printf(" %15s",
                qPrintable(QStringLiteral("R%1x%2").arg(version.height).arg(version.width)));
  }
  std::printf("\n");
  QTemporaryDir dir;
  int file = 0;
  QRandomGenerator random(19);
  for (const Harm& harm : harms) {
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
          const QString path = dir.filePath(QStringLiteral("%1.png").arg(file++));
          picture.save(path);
          const QList<Found> found = peer->read(path).codes;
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

// The pass as the search runs it: the picture, then white on black.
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
    std::optional<ZXingWasm> peer;
    peer.emplace(QStringLiteral(VELMARIN_BENCH_PEERS));
    if (const QString why = peer->start(); !why.isEmpty()) {
      std::printf("zxing-cpp 3.x peer skipped: %s\n", qPrintable(why));
      peer.reset();
    }
    ReadRates(peer ? &*peer : nullptr);
  }
  const QString pictures = QStringLiteral(VELMARIN_SHARED_PICTURES);
  if ((sections.isEmpty() || sections.contains(QStringLiteral("cost"))) && QDir(pictures).exists())
    Cost(pictures);
  return 0;
}
