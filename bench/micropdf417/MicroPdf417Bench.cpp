// The MicroPDF417 pass: its read rate on generated symbols under each kind of harm beside
// zxing-cpp 3.x (the zxing-wasm peer under node), and the processor time it adds to pictures
// without any code, beside one ZXing pass and the whole search. Every figure is measured in
// this one run; asserts nothing.
#include "Decode.h"
#include "Images.h"
#include "Readers.h"
#include "ZXingEngine.h"
#include "micropdf417/MicroPdf417Layout.h"
#include "micropdf417/ReadMicroPdf417.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <vector>

namespace {

namespace decode = service::decode;

// This thread's processor time: the machine is shared, and waiting for a core is no cost of
// the work.
double ThreadMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double Ms(const std::function<void()>& work, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const double start = ThreadMs();
    work();
    times.push_back(ThreadMs() - start);
  }
  return Median(times);
}

// A symbol as zint writes it, one string of '0' and '1' a row (`--dump`, hex digits that
// round each row up to four modules).
QList<QByteArray> Zint(int columns, const QString& text) {
  QProcess zint;
  zint.start(QStringLiteral("zint"),
             {QStringLiteral("-b"), QStringLiteral("MICROPDF417"), QStringLiteral("--dump"),
              QStringLiteral("--cols=%1").arg(columns), QStringLiteral("-d"), text});
  if (!zint.waitForFinished(30'000) || zint.exitCode() != 0) return {};
  QList<QByteArray> rows;
  for (const QByteArray& line : zint.readAllStandardOutput().trimmed().split('\n')) {
    const QByteArray hex = QByteArray(line).replace(' ', "");
    QByteArray bits;
    for (const char digit : hex)
      bits += QByteArray::number(QByteArray(1, digit).toInt(nullptr, 16) | 16, 2).mid(1);
    rows << bits.left(decode::micropdf417::ModulesAcross(columns));
  }
  return rows;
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

// Rows two modules high, as zint draws them, in a quiet zone of two modules.
QImage Picture(const QList<QByteArray>& rows, const Harm& harm, QRandomGenerator& random) {
  const int quiet = 2, rowHeight = 2;
  const int width = int(rows.value(0).size());
  QImage flat(width + 2 * quiet, int(rows.size()) * rowHeight + 2 * quiet,
              QImage::Format_Grayscale8);
  const int dark = harm.printed ? 70 : 0, light = harm.printed ? 200 : 255;
  flat.fill(light);
  for (int y = 0; y < int(rows.size()); ++y)
    for (int x = 0; x < width; ++x)
      if (rows[y][x] == '1')
        for (int r = 0; r < rowHeight; ++r)
          flat.scanLine(quiet + y * rowHeight + r)[quiet + x] = uchar(dark);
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

QString RandomText(QRandomGenerator& random, int length) {
  static const QString kCharacters =
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 -./:");
  QString text;
  for (int i = 0; i < length; ++i) text += kCharacters[int(random.bounded(kCharacters.size()))];
  return text;
}

bool Holds(const QList<Found>& codes, const QString& text) {
  return std::any_of(codes.begin(), codes.end(), [&](const Found& f) { return f.text == text; });
}

void ReadRates(ZXingWasm* peer) {
  constexpr int kSymbols = 6;
  std::printf(
      "== MicroPDF417 read rates on generated symbols (zint), %d contents each: ours / %s\n",
      kSymbols, peer ? qPrintable(peer->name()) : "(peer skipped)");
  // Columns and text length: 1x14, 2x11, 3x15, 4x20 or so.
  const std::pair<int, int> kinds[] = {{1, 10}, {2, 24}, {3, 60}, {4, 110}};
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
  for (const auto& [columns, length] : kinds) std::printf("   %d col: ours  peer", columns);
  std::printf("\n");
  QTemporaryDir dir;
  // MICROPDF417_BENCH_KEEP=DIR keeps the pictures our pass misses there.
  const QString keep = qEnvironmentVariable("MICROPDF417_BENCH_KEEP");
  QRandomGenerator random(417);
  std::vector<int> oursAll(std::size(kinds)), peerAll(std::size(kinds)), totalAll(std::size(kinds));
  int file = 0;
  for (const Harm& harm : harms) {
    std::printf("%-26s", harm.name);
    for (size_t k = 0; k < std::size(kinds); ++k) {
      int ours = 0, theirs = 0, total = 0;
      for (int i = 0; i < kSymbols; ++i) {
        const QString text = RandomText(random, kinds[k].second);
        const QList<QByteArray> rows = Zint(kinds[k].first, text);
        if (rows.isEmpty()) continue;
        ++total;
        const QImage picture = Picture(rows, harm, random);
        std::vector<service::Code> codes = decode::ReadMicroPdf417(picture);
        const bool read = std::any_of(codes.begin(), codes.end(),
                                      [&](const service::Code& c) { return c.text == text; });
        ours += read;
        if (!read && !keep.isEmpty())
          picture.save(QDir(keep).filePath(QStringLiteral("%1-%2col-%3.png")
                                               .arg(QString::fromLatin1(harm.name))
                                               .arg(kinds[k].first)
                                               .arg(i)
                                               .replace(' ', '_')));
        if (peer) {
          const QString path = dir.filePath(QStringLiteral("%1.png").arg(file++));
          picture.save(path);
          theirs += Holds(peer->read(path).codes, text);
        }
      }
      std::printf("   %8d/%-2d %3d/%-2d", ours, total, theirs, total);
      oursAll[k] += ours, peerAll[k] += theirs, totalAll[k] += total;
    }
    std::printf("\n");
  }
  std::printf("%-26s", "all");
  for (size_t k = 0; k < std::size(kinds); ++k)
    std::printf("   %7d/%-3d %3d/%-3d", oursAll[k], totalAll[k], peerAll[k], totalAll[k]);
  std::printf("\n");
}

QByteArray Png(const QImage& grey) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  grey.save(&buffer, "PNG");
  return png;
}

void Cost(const QDir& shared) {
  std::printf(
      "\n== processor time the pass adds to pictures without any code (both polarities, the "
      "binary picture shared with the rMQR pass, as the search runs it), median of 3\n");
  std::printf("%-34s %11s %11s %11s %13s %8s %8s\n", "picture", "size", "our pass", "ZXing pass",
              "whole search", "/ ZXing", "/ whole");
  double sumOurs = 0, sumZXing = 0, sumWhole = 0;
  const auto measure = [&](const QString& name, const QImage& grey, bool whole) {
    // The search makes the picture dark and light once, for the rMQR pass before this one.
    const decode::BinaryPicture binary(grey);
    const double ours = Ms([&] { decode::ReadMicroPdf417(grey, binary); }, 3);
    const double zxing = Ms(
        [&] {
          decode::ReadWithZXing(decode::ViewOf(grey), decode::ThoroughHints(),
                                service::ReadMode::AllCodes);
        },
        3);
    const QByteArray png = whole ? Png(grey) : QByteArray();
    const double search = whole ? Ms([&] { service::DecodePicture(png, {}); }, 3) : 0;
    std::printf("%-34s %5dx%-5d %8.2f ms %8.2f ms", qPrintable(name), grey.width(), grey.height(),
                ours, zxing);
    if (whole)
      std::printf(" %10.1f ms %8.3f %8.3f\n", search, ours / zxing, ours / search);
    else
      std::printf(" %13s %8.3f\n", "", ours / zxing);
    return std::array<double, 3>{ours, zxing, search};
  };
  for (const char* folder : {"falsepositives-1", "falsepositives-2"}) {
    const QDir dir(shared.filePath(QString::fromLatin1(folder)));
    for (const QString& name : dir.entryList(QDir::Files)) {
      const QImage grey = decode::ToGrey(QImage(dir.filePath(name)));
      if (grey.isNull()) continue;
      const auto [ours, zxing, whole] =
          measure(QString::fromLatin1(folder) + u'/' + name, grey, true);
      sumOurs += ours, sumZXing += zxing, sumWhole += whole;
    }
  }
  if (sumWhole > 0)
    std::printf("%-34s %11s %8.2f ms %8.2f ms %10.1f ms %8.3f %8.3f   (sums)\n", "all", "", sumOurs,
                sumZXing, sumWhole, sumOurs / sumZXing, sumOurs / sumWhole);
  // Photos of 12 megapixels: the search runs this pass on their half-size copy.
  QTemporaryDir dir;
  const auto made = [&](const char* name, const QStringList& args) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    QProcess convert;
    convert.start(QStringLiteral("convert"), args + QStringList{path});
    return convert.waitForFinished(300000) && convert.exitCode() == 0 ? path : QString();
  };
  const QStringList size{QStringLiteral("-size"), QStringLiteral("4000x3000")};
  const std::pair<const char*, QString> photos[] = {
      {"paper with noise, half size",
       made("noise.jpg", size + QStringList{"xc:#cfcabd", "-seed", "5", "-attenuate", "1.2",
                                            "+noise", "Gaussian"})},
      {"textured scene, half size",
       made("scene.jpg", size + QStringList{"-seed", "7", "plasma:", "-blur", "0x2"})},
      {"stripes (a fence), half size",
       made("stripes.jpg",
            size + QStringList{"pattern:verticalsaw", "-seed", "3", "+noise", "Gaussian"})},
  };
  for (const auto& [name, path] : photos) {
    if (path.isEmpty()) {
      std::printf("%-34s skipped: ImageMagick's convert failed\n", name);
      continue;
    }
    measure(QString::fromLatin1(name), decode::Halved(decode::ToGrey(QImage(path))), false);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  service::ConfigurePictureReading({});
  const QStringList sections = app.arguments().mid(1);
  const auto wanted = [&](const char* s) {
    return sections.isEmpty() || sections.contains(QString::fromLatin1(s));
  };
  if (wanted("rates")) {
    std::optional<ZXingWasm> peer;
    peer.emplace(QStringLiteral(VELMARIN_BENCH_PEERS));
    if (const QString why = peer->start(); !why.isEmpty()) {
      std::printf("zxing-cpp 3.x peer skipped: %s\n", qPrintable(why));
      peer.reset();
    }
    ReadRates(peer ? &*peer : nullptr);
  }
  const QDir shared(QStringLiteral(VELMARIN_SHARED_PICTURES));
  if (wanted("cost") && shared.exists()) Cost(shared);
  return 0;
}
