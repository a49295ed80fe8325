// The MicroPDF417 pass: its read rate on generated symbols under each kind of harm beside
// zxing-cpp 3.x (the zxing-wasm peer under node), and the processor time it adds to pictures
// without any code, beside one ZXing pass and the whole search. Every figure is measured in
// this one run; asserts nothing.
#include "Decode.h"
#include "FormatSamples.h"
#include "Harm.h"
#include "Readers.h"
#include "SharedPictures.h"
#include "engines/ZXingEngine.h"
#include "micropdf417/MicroPdf417Layout.h"
#include "micropdf417/ReadMicroPdf417.h"
#include "picture/Images.h"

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
  QList<QByteArray> rows =
      ZintDump({QStringLiteral("-b"), QStringLiteral("MICROPDF417"),
                QStringLiteral("--cols=%1").arg(columns), QStringLiteral("-d"), text});
  for (QByteArray& row : rows) row.truncate(decode::micropdf417::ModulesAcross(columns));
  return rows;
}

// Rows two modules high, as zint draws them, in a quiet zone of two modules.
QImage Picture(const QList<QByteArray>& rows, const Harm& harm, QRandomGenerator& random) {
  const int quiet = 2, rowHeight = 2;
  const int width = int(rows.value(0).size());
  QImage flat(width + 2 * quiet, int(rows.size()) * rowHeight + 2 * quiet,
              QImage::Format_Grayscale8);
  flat.fill(255);
  for (int y = 0; y < int(rows.size()); ++y)
    for (int x = 0; x < width; ++x)
      if (rows[y][x] == '1')
        for (int r = 0; r < rowHeight; ++r) flat.scanLine(quiet + y * rowHeight + r)[quiet + x] = 0;
  return Photographed(flat, harm, random);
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
  std::printf("%-26s", "harm");
  for (const auto& [columns, length] : kinds) std::printf("   %d col: ours  peer", columns);
  std::printf("\n");
  // MICROPDF417_BENCH_KEEP=DIR keeps the pictures our pass misses there.
  const QString keep = qEnvironmentVariable("MICROPDF417_BENCH_KEEP");
  QRandomGenerator random(417);
  std::vector<int> oursAll(std::size(kinds)), peerAll(std::size(kinds)), totalAll(std::size(kinds));
  for (const Harm& harm : CommonHarms()) {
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
          theirs += Holds(peer->read(picture).codes, text);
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
    const std::unique_ptr<ZXingWasm> peer = StartedZXingWasm();
    ReadRates(peer.get());
  }
  const QDir shared = SharedPictureSet();
  if (wanted("cost") && shared.exists()) Cost(shared);
  return 0;
}
