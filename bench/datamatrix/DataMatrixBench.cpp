// The Data Matrix pass: read rates on generated symbols under each kind of harm, for the
// service's search without the pass and with it, beside zxing-cpp 3.x; and the processor
// time the pass adds to pictures without a code. Every figure is measured in this one run;
// asserts nothing.
#include "Decode.h"
#include "Harm.h"
#include "Readers.h"
#include "SearchedWithout.h"
#include "SharedPictures.h"
#include "datamatrix/ReadDataMatrix.h"
#include "picture/Images.h"
#include "search/CodeList.h"
#include "search/Passes.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr char kPassName[] = "Data Matrix from its finder";

std::vector<service::Code> Searched(const QImage& picture, bool withPass) {
  return SearchedWithout(picture, withPass ? nullptr : kPassName);
}

// A symbol's modules as zint draws them, one pixel each; null where zint fails.
QImage Zint(const QString& path, int version, const QString& text) {
  QProcess zint;
  zint.start(QStringLiteral("zint"),
             {QStringLiteral("-b"), QStringLiteral("71"), QStringLiteral("--vers=%1").arg(version),
              QStringLiteral("--dmre"), QStringLiteral("--scale=0.5"), QStringLiteral("-d"), text,
              QStringLiteral("-o"), path});
  if (!zint.waitForFinished(30'000) || zint.exitCode() != 0) return {};
  return QImage(path).convertToFormat(QImage::Format_Grayscale8);
}

QImage Picture(const QImage& modules, const Harm& harm, QRandomGenerator& random) {
  const int quiet = 3;
  const int dark = harm.printed ? 60 : 0, light = harm.printed ? 205 : 255;
  QImage flat(modules.width() + 2 * quiet, modules.height() + 2 * quiet, QImage::Format_Grayscale8);
  flat.fill(light);
  for (int y = 0; y < modules.height(); ++y)
    for (int x = 0; x < modules.width(); ++x)
      if (modules.constScanLine(y)[x] < 128) flat.scanLine(y + quiet)[x + quiet] = uchar(dark);
  // Modules drawn sharp at their size first, so that only the harm blurs them.
  const int whole = int(std::ceil(harm.module));
  const QImage sharp = flat.scaled(flat.size() * whole);
  const double w = sharp.width(), h = sharp.height();
  QTransform toPhoto;
  QTransform::quadToQuad(
      QPolygonF{{0, 0}, {w, 0}, {w, h}, {0, h}},
      QPolygonF{{0, 0}, {w, h * harm.shrink / 2}, {w, h * (1 - harm.shrink / 2)}, {0, h}}, toPhoto);
  toPhoto *= QTransform::fromScale(harm.module / whole, harm.module / whole) *
             QTransform().rotate(harm.angle);
  const QRectF box = toPhoto.mapRect(QRectF(0, 0, w, h));
  toPhoto *= QTransform::fromTranslate(24 - box.left(), 24 - box.top());
  QImage photo(box.size().toSize() + QSize(48, 48), QImage::Format_Grayscale8);
  photo.fill(harm.printed ? 150 : light);  // a printed label lies on a darker table
  QPainter painter(&photo);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setTransform(toPhoto);
  painter.drawImage(0, 0, sharp);
  painter.end();
  Blur(photo, harm.blur * harm.module);
  const double noise = harm.noise;
  for (int y = 0; y < photo.height(); ++y) {
    uchar* line = photo.scanLine(y);
    for (int x = 0; x < photo.width(); ++x) {
      double v = line[x];
      if (harm.printed) v *= 0.65 + 0.35 * (x + y) / (photo.width() + photo.height());
      if (noise > 0) {
        const double u1 = std::max(1e-12, random.generateDouble()), u2 = random.generateDouble();
        v += noise * std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
      }
      line[x] = uchar(std::clamp(std::lround(v), 0L, 255L));
    }
  }
  return photo;
}

struct Size {
  int version;  // zint's numbering
  const char* name;
  int characters;  // of content, about half of what the symbol holds
};

void ReadRates(ZXingWasm* wasm) {
  const Size sizes[] = {{1, "10x10", 3},   {4, "16x16", 10},  {8, "24x24", 26},
                        {10, "32x32", 40}, {14, "48x48", 90}, {25, "8x18", 4},
                        {28, "12x36", 14}, {30, "16x48", 36}, {32, "8x64", 16}};
  const Harm harms[] = {
      {"upright, 4 px", 4},
      {"upright, 2.5 px", 2.5},
      {"turned 30", 4, 30},
      {"turned 135", 4, 135},
      {"at an angle 25%", 5, 20, 0.25},
      {"at an angle 45%", 6, 200, 0.45},
      {"blurred 0.3 module", 5, 10, 0, 0.3},
      {"blurred 0.45 module", 6, 10, 0, 0.45},
      {"noisy sigma 50", 4, 10, 0, 0, 50},
      {"printed and photographed", 5, 15, 0.2, 0.2, 6, true},
  };
  constexpr int kContents = 3;
  std::printf(
      "== Data Matrix read rates on generated symbols (zint), %d contents of each of %zu sizes "
      "(square, rectangular, longer rectangles); exact text\n",
      kContents, std::size(sizes));
  if (wasm) std::printf("zxing-cpp 3.x: %s\n", qPrintable(wasm->name()));
  std::printf("%-26s %8s %15s %15s %14s %12s %12s\n", "harm", "symbols", "service before",
              "service after", "zxing-cpp 3.x", "before ms", "after ms");
  QTemporaryDir dir;
  // DATAMATRIX_BENCH_KEEP=1 keeps the pictures for a closer look.
  if (qEnvironmentVariableIsSet("DATAMATRIX_BENCH_KEEP")) {
    dir.setAutoRemove(false);
    std::printf("pictures kept in %s\n", qPrintable(dir.path()));
  }
  QRandomGenerator random(23);
  const QString characters = QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZ0123456789-./ ");
  std::vector<std::array<int, 3>> bySize(std::size(sizes), {0, 0, 0});
  std::array<int, 3> all{};
  int allSymbols = 0;
  int n = 0;
  for (const Harm& harm : harms) {
    int symbols = 0;
    std::array<int, 3> read{};
    double beforeMs = 0, afterMs = 0;
    for (size_t s = 0; s < std::size(sizes); ++s) {
      for (int c = 0; c < kContents; ++c) {
        QString text;
        for (int i = 0; i < sizes[s].characters; ++i)
          text += characters[qsizetype(random.bounded(int(characters.size())))];
        text = text.trimmed();
        const QImage modules =
            Zint(dir.filePath(QStringLiteral("zint.png")), sizes[s].version, text);
        if (modules.isNull()) continue;
        const QImage picture = Picture(modules, harm, random);
        const QString path =
            dir.filePath(QStringLiteral("picture-%1.%2")
                             .arg(++n)
                             .arg(harm.printed ? QStringLiteral("jpg") : QStringLiteral("png")));
        if (!picture.save(path, nullptr, harm.printed ? 75 : -1)) continue;
        const QImage saved(path);  // what the readers get, JPEG artefacts and all
        ++symbols;
        const auto has = [&](const auto& codes) {
          return std::any_of(codes.begin(), codes.end(),
                             [&](const auto& code) { return code.text == text; });
        };
        double start = ThreadCpuMs();
        const bool before = has(Searched(saved, false));
        beforeMs += ThreadCpuMs() - start;
        start = ThreadCpuMs();
        const bool after = has(Searched(saved, true));
        afterMs += ThreadCpuMs() - start;
        const bool peer = wasm && has(wasm->read(path).codes);
        const std::array<bool, 3> hits{before, after, peer};
        for (size_t r = 0; r < 3; ++r) {
          read[r] += hits[r];
          bySize[s][r] += hits[r];
          all[r] += hits[r];
        }
      }
    }
    allSymbols += symbols;
    std::printf("%-26s %8d %15d %15d %14s %12.1f %12.1f\n", harm.name, symbols, read[0], read[1],
                wasm ? qPrintable(QString::number(read[2])) : "-",
                symbols ? beforeMs / symbols : 0.0, symbols ? afterMs / symbols : 0.0);
  }
  std::printf("%-26s %8d %15d %15d %14s\n", "all", allSymbols, all[0], all[1],
              wasm ? qPrintable(QString::number(all[2])) : "-");
  std::printf("\nby size, over every harm\n%-26s %8s %15s %15s %14s\n", "size", "symbols",
              "service before", "service after", "zxing-cpp 3.x");
  for (size_t s = 0; s < std::size(sizes); ++s)
    std::printf("%-26s %8d %15d %15d %14s\n", sizes[s].name, int(std::size(harms)) * kContents,
                bySize[s][0], bySize[s][1], wasm ? qPrintable(QString::number(bySize[s][2])) : "-");
}

// The processor time the pass adds to pictures without any code, and to large photos, where
// it runs after every other pass: the pass alone against the whole search.
void Cost(const QString& pictures) {
  std::printf(
      "\n== processor time of the Data Matrix pass on pictures without a code, best of 3\n");
  std::printf("%-36s %10s %14s %12s %7s\n", "picture", "pixels", "whole search", "the pass",
              "share");
  QStringList files;
  for (const char* folder : {"falsepositives-1", "falsepositives-2"}) {
    QDirIterator it(QDir(pictures).filePath(QString::fromLatin1(folder)),
                    {QStringLiteral("*.png"), QStringLiteral("*.jpg")}, QDir::Files);
    while (it.hasNext()) files << it.next();
  }
  std::sort(files.begin(), files.end());
  std::vector<std::pair<QString, QImage>> inputs;
  for (const QString& f : files) inputs.emplace_back(QDir(pictures).relativeFilePath(f), QImage(f));
  // Large photos reach the later passes at half size: that of a 12-megapixel photo.
  QRandomGenerator random(5);
  QImage photo(2000, 1500, QImage::Format_Grayscale8);
  for (int y = 0; y < photo.height(); ++y)
    for (int x = 0; x < photo.width(); ++x)
      photo.scanLine(y)[x] =
          uchar(std::clamp(160 + (x * 60) / photo.width() + int(random.bounded(40)) - 20, 0, 255));
  inputs.emplace_back(QStringLiteral("textured photo 2000x1500"), photo);
  double totalWhole = 0, totalPass = 0;
  for (const auto& [name, picture] : inputs) {
    if (picture.isNull()) continue;
    const QImage grey = service::decode::ToGrey(picture);
    double whole = 1e300, pass = 1e300;
    for (int i = 0; i < 3; ++i) {
      double start = ThreadCpuMs();
      Searched(picture, true);
      whole = std::min(whole, ThreadCpuMs() - start);
      start = ThreadCpuMs();
      service::decode::ReadDataMatrix(grey, {}, service::ReadMode::AllCodes);
      pass = std::min(pass, ThreadCpuMs() - start);
    }
    totalWhole += whole;
    totalPass += pass;
    std::printf("%-36s %10lld %11.1f ms %9.2f ms %6.1f%%\n", qPrintable(name),
                (long long)grey.width() * grey.height(), whole, pass, 100 * pass / whole);
  }
  std::printf("%-36s %10s %11.1f ms %9.2f ms %6.1f%%\n", "all", "", totalWhole, totalPass,
              100 * totalPass / totalWhole);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  service::ConfigurePictureReading({});
  service::PreloadDecoders();
  const QStringList sections = app.arguments().mid(1);
  const auto wanted = [&](const char* s) {
    return sections.isEmpty() || sections.contains(QLatin1String(s));
  };
  if (wanted("rates")) {
    const std::unique_ptr<ZXingWasm> wasm = StartedZXingWasm();
    ReadRates(wasm.get());
  }
  const QString pictures = SharedPictureSet().path();
  if (wanted("cost") && QDir(pictures).exists()) Cost(pictures);
  return 0;
}
