#include "SeveralCodes.h"

#include "DecoderHarness.h"
#include "Readers.h"
#include "Samples.h"

#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <array>
#include <cmath>
#include <cstdio>

namespace {

enum class Kind { QRCode, Ean13, Code128, DataMatrix };

// One code on the page: its content, top-left corner, outer width in pixels and turn.
struct Placed {
  Kind kind;
  QString content;
  int x, y;
  int width;
  double degrees = 0;
};

// How the page is photographed.
struct Camera {
  double tilt;   // how far the page's corners move, as a fraction of its size
  double blur;   // Gaussian sigma in pixels
  double noise;  // ImageMagick's -attenuate for Gaussian noise
  int light;     // the darkest corner's light in percent of the brightest
  int quality;   // JPEG quality
};

struct Scene {
  const char* name;
  QSize page;
  QList<Placed> codes;
  Camera camera;
};

// An EAN-13 number from its first twelve digits.
QString Ean13(const QString& twelve) {
  int sum = 0;
  for (int i = 0; i < 12; ++i) sum += (twelve[i].unicode() - '0') * (i % 2 ? 3 : 1);
  return twelve + QChar('0' + (10 - sum % 10) % 10);
}

QList<Scene> Scenes() {
  const auto qr = [](QString text, int x, int y, int width, double degrees = 0) {
    return Placed{Kind::QRCode, std::move(text), x, y, width, degrees};
  };
  const auto ean = [](const char* twelve, int x, int y, int width, double degrees = 0) {
    return Placed{Kind::Ean13, Ean13(QString::fromLatin1(twelve)), x, y, width, degrees};
  };
  const auto c128 = [](QString text, int x, int y, int width, double degrees = 0) {
    return Placed{Kind::Code128, std::move(text), x, y, width, degrees};
  };
  const auto dm = [](QString text, int x, int y, int width, double degrees = 0) {
    return Placed{Kind::DataMatrix, std::move(text), x, y, width, degrees};
  };
  const auto s = [](const char* utf8) { return QString::fromUtf8(utf8); };
  return {
      {"six-qr-two-rows",
       {1100, 760},
       {qr(s("https://velmarin.example/shelf/A-101"), 110, 130, 170),
        qr(s("https://velmarin.example/shelf/A-102"), 460, 130, 170),
        qr(s("https://velmarin.example/shelf/A-103"), 810, 130, 170),
        qr(s("https://velmarin.example/shelf/B-201"), 110, 470, 170),
        qr(s("https://velmarin.example/shelf/B-202"), 460, 470, 170),
        qr(s("https://velmarin.example/shelf/B-203"), 810, 470, 170)},
       {0.04, 0.5, 0.3, 95, 92}},
      {"nine-qr-grid",
       {1000, 1000},
       {qr(s("座位 01 排 07 号"), 100, 100, 125), qr(s("座位 01 排 08 号"), 430, 100, 125),
        qr(s("座位 01 排 09 号"), 760, 100, 125), qr(s("SEAT-02-07"), 100, 430, 125),
        qr(s("SEAT-02-08"), 430, 430, 125), qr(s("SEAT-02-09"), 760, 430, 125),
        qr(s("WIFI:T:WPA;S:velmarin-3;P:k7Qx9!pw;;"), 100, 760, 125),
        qr(s("tel:+861012345678"), 430, 760, 125),
        qr(s("mailto:desk@velmarin.example"), 760, 760, 125)},
       {0.08, 1.0, 0.8, 60, 80}},
      {"mixed-formats",
       {1400, 900},
       {qr(s("https://velmarin.example/order/88213"), 100, 100, 180),
        ean("690123456789", 520, 120, 300), c128(s("VLM-2026-000417"), 930, 140, 380),
        dm(s("LOT 2026-11-03 / 4711"), 160, 560, 150), qr(s("发票号码 04401234"), 620, 560, 150)},
       {0.06, 0.8, 0.6, 70, 85}},
      {"four-book-barcodes",
       {1300, 1000},
       {ean("978711112345", 120, 120, 320, -4), ean("978730211234", 740, 110, 320, 3),
        ean("978756014321", 130, 600, 320, 8), ean("978750637777", 760, 610, 320, -2)},
       {0.05, 0.9, 0.5, 75, 82}},
      {"small-codes-in-large-photo",
       {3400, 2500},
       {qr(s("https://velmarin.example/t/1"), 300, 260, 150),
        qr(s("https://velmarin.example/t/2"), 2900, 300, 150),
        qr(s("https://velmarin.example/t/3"), 1650, 1200, 150),
        qr(s("https://velmarin.example/t/4"), 420, 2050, 150), ean("400638133393", 2650, 1950, 360),
        dm(s("PART 7781-A"), 1700, 2150, 110)},
       {0.05, 1.2, 0.7, 70, 85}},
      {"same-content-twice",
       {1300, 900},
       {qr(s("https://velmarin.example/ticket/5521"), 100, 100, 170),
        c128(s("BOX 000912"), 820, 120, 340), qr(s("检票口 3"), 560, 370, 150),
        c128(s("BOX 000912"), 100, 680, 340),
        qr(s("https://velmarin.example/ticket/5521"), 1010, 620, 170)},
       {0.05, 0.7, 0.5, 80, 85}},
      {"dim-light-turned-codes",
       {1200, 900},
       {qr(s("ROOM 1204"), 120, 110, 130, -15), qr(s("ROOM 1205"), 520, 90, 170, 10),
        qr(s("https://velmarin.example/room/1206"), 880, 140, 210, 20),
        qr(s("ROOM 1207 会议室"), 200, 560, 120, -8),
        qr(s("https://velmarin.example/room/1208"), 650, 560, 190, 5)},
       {0.07, 0.8, 1.2, 35, 70}},
      {"data-matrix-sheet",
       {1300, 900},
       {dm(s("SN 40021"), 110, 120, 130), dm(s("SN 40022"), 410, 120, 130),
        dm(s("SN 40023"), 710, 120, 130), dm(s("SN 40024"), 1010, 120, 130),
        qr(s("https://velmarin.example/batch/40020"), 250, 430, 160),
        qr(s("批次 40020 合格"), 800, 430, 160), c128(s("BATCH-40020"), 380, 700, 520)},
       {0.10, 1.3, 0.8, 65, 80}},
  };
}

QString KindName(Kind kind) {
  switch (kind) {
    case Kind::QRCode:
      return QStringLiteral("QR Code");
    case Kind::Ean13:
      return QStringLiteral("EAN-13");
    case Kind::Code128:
      return QStringLiteral("Code 128");
    case Kind::DataMatrix:
      return QStringLiteral("Data Matrix");
  }
  return {};
}

bool Run(const QString& program, const QStringList& arguments, QString& why) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, arguments);
  if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    why = program + QStringLiteral(": ") + QString::fromLocal8Bit(p.readAll()).left(300);
    return false;
  }
  return true;
}

// The code at one pixel per module (qrencode, zint), then enlarged by whole pixels per
// module to about its width on the page.
QImage MakeCode(const Placed& code, const QString& file, QString& why) {
  const bool ascii = std::all_of(code.content.begin(), code.content.end(),
                                 [](QChar c) { return c.unicode() < 0x80; });
  bool made = false;
  switch (code.kind) {
    case Kind::QRCode: {
      QStringList arguments{
          QStringLiteral("-s"), QStringLiteral("1"), QStringLiteral("-m"), QStringLiteral("2"),
          QStringLiteral("-l"), QStringLiteral("M"), QStringLiteral("-o"), file};
      if (!ascii) arguments << QStringLiteral("-8");
      made = Run(QStringLiteral("qrencode"), arguments << code.content, why);
      break;
    }
    case Kind::Ean13:
    case Kind::Code128:
    case Kind::DataMatrix: {
      const QString type = code.kind == Kind::Ean13     ? QStringLiteral("13")
                           : code.kind == Kind::Code128 ? QStringLiteral("20")
                                                        : QStringLiteral("71");
      QStringList arguments{QStringLiteral("-b"),          type,
                            QStringLiteral("--scale=0.5"), QStringLiteral("--quietzones"),
                            QStringLiteral("-o"),          file};
      if (code.kind == Kind::DataMatrix) arguments << QStringLiteral("--square");
      if (code.kind != Kind::Ean13) arguments << QStringLiteral("--notext");
      if (code.kind == Kind::Code128) arguments << QStringLiteral("--height=40");
      // The check digit is zint's to add.
      const QString data = code.kind == Kind::Ean13 ? code.content.left(12) : code.content;
      made = Run(QStringLiteral("zint"), arguments << QStringLiteral("--data=") + data, why);
      break;
    }
  }
  if (!made) return {};
  const QImage image(file);
  if (image.isNull()) {
    why = file + QStringLiteral(" unreadable");
    return {};
  }
  const int factor = std::max(1, int(std::lround(double(code.width) / image.width())));
  return image.convertToFormat(QImage::Format_RGB32)
      .scaled(image.size() * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// A printed page: lines of text-like strokes, and the codes on white patches.
QImage MakePage(const Scene& scene, const QString& dir, QString& why) {
  QImage page(scene.page, QImage::Format_RGB32);
  page.fill(QColor(0xf3, 0xef, 0xe6));
  QPainter painter(&page);
  // The same strokes on every run and machine: seeded from the scene's name alone.
  quint32 seed = 1;
  for (const char* c = scene.name; *c; ++c) seed = seed * 31 + quint32(*c);
  QRandomGenerator strokes(seed);
  for (int y = 40; y < scene.page.height() - 30; y += 34) {
    for (int x = 40; x < scene.page.width() - 80;) {
      const int word = 20 + int(strokes.bounded(70));
      painter.fillRect(x, y, word, 9, QColor(0x55, 0x52, 0x4d));
      x += word + 14;
    }
  }
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  int n = 0;
  for (const Placed& code : scene.codes) {
    const QImage image = MakeCode(
        code, dir + QStringLiteral("/code-%1-%2.png").arg(QString::fromLatin1(scene.name)).arg(++n),
        why);
    if (image.isNull()) return {};
    painter.save();
    painter.translate(code.x + image.width() / 2.0, code.y + image.height() / 2.0);
    painter.rotate(code.degrees);
    const QRectF box(-image.width() / 2.0, -image.height() / 2.0, image.width(), image.height());
    painter.fillRect(box.adjusted(-12, -12, 12, 12), Qt::white);
    painter.drawImage(box, image);
    painter.restore();
  }
  return page;
}

// The page photographed: on a table, seen at an angle, lit from one side, slightly out of
// focus, with sensor noise, saved as JPEG.
bool Photograph(const QString& pagePath, QSize page, const Camera& camera, const QString& out,
                QString& why) {
  const int border = std::max(page.width(), page.height()) / 8;
  const double w = page.width(), h = page.height(), t = camera.tilt;
  const double b = border;
  const auto pair = [](double x, double y) {
    return QStringLiteral("%1,%2").arg(x, 0, 'f', 1).arg(y, 0, 'f', 1);
  };
  const QString perspective =
      QStringList{pair(b, b),         pair(b + t * w * 0.6, b + t * h * 0.3),
                  pair(b + w, b),     pair(b + w - t * w * 0.2, b + t * h * 0.5),
                  pair(b + w, b + h), pair(b + w - t * w * 0.4, b + h - t * h * 0.1),
                  pair(b, b + h),     pair(b + t * w * 0.1, b + h - t * h * 0.6)}
          .join(QLatin1Char(' '));
  const double fullW = w + 2 * b, fullH = h + 2 * b;
  const QString light =
      QStringLiteral("%1 white %2 gray(%3%)").arg(pair(0, 0), pair(fullW, fullH)).arg(camera.light);
  return Run(QStringLiteral("convert"),
             {pagePath,
              QStringLiteral("-bordercolor"),
              QStringLiteral("#5b4d40"),
              QStringLiteral("-border"),
              QString::number(border),
              QStringLiteral("-virtual-pixel"),
              QStringLiteral("background"),
              QStringLiteral("-background"),
              QStringLiteral("#5b4d40"),
              QStringLiteral("-distort"),
              QStringLiteral("Perspective"),
              perspective,
              QStringLiteral("("),
              QStringLiteral("+clone"),
              QStringLiteral("-sparse-color"),
              QStringLiteral("Barycentric"),
              light,
              QStringLiteral(")"),
              QStringLiteral("-compose"),
              QStringLiteral("Multiply"),
              QStringLiteral("-composite"),
              QStringLiteral("-compose"),
              QStringLiteral("Over"),
              QStringLiteral("-blur"),
              QStringLiteral("0x%1").arg(camera.blur),
              QStringLiteral("-seed"),
              QStringLiteral("7"),
              QStringLiteral("-attenuate"),
              QString::number(camera.noise),
              QStringLiteral("+noise"),
              QStringLiteral("Gaussian"),
              QStringLiteral("-quality"),
              QString::number(camera.quality),
              out},
             why);
}

// The text padded with spaces to a width in terminal columns; CJK characters take two.
QByteArray Padded(const QString& text, int columns) {
  int used = 0;
  for (QChar c : text) {
    const char16_t u = c.unicode();
    const bool wide = (u >= 0x2E80 && u <= 0xA4CF) || (u >= 0xAC00 && u <= 0xD7A3) ||
                      (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFF00 && u <= 0xFF60);
    used += wide ? 2 : 1;
  }
  return text.toUtf8() + QByteArray(std::max(0, columns - used), ' ');
}

QString Short(const QString& text) {
  return text.size() > 40 ? text.left(37) + QStringLiteral("...") : text;
}

}  // namespace

void SeveralCodes(const DecoderProcess& service, ZXingAlone& zxing, const Zbarimg& zbarimg,
                  ZXingWasm* wasm, const QString& wasmName) {
  std::printf(
      "\n== several codes: generated photos of a page of codes (perspective, blur, noise, uneven "
      "light, JPEG);\ncodes found with their exact content, each placed code counted once\n");
  for (const char* tool : {"qrencode", "zint", "convert"}) {
    if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
      std::printf("skipped: %s missing (scripts/setup installs it)\n", tool);
      return;
    }
  }
  QTemporaryDir dir;
  // PICTURE_BENCH_KEEP=1 keeps the photos for a closer look.
  if (qEnvironmentVariableIsSet("PICTURE_BENCH_KEEP")) {
    dir.setAutoRemove(false);
    std::printf("photos kept in %s\n", qPrintable(dir.path()));
  }
  constexpr int kReaders = 4;
  const char* names[kReaders] = {"service", "ZXing 1.4", "zbarimg", "zxing-cpp 3.x"};
  std::printf("zxing-cpp 3.x: %s\n", qPrintable(wasmName));
  std::printf("%-40s %11s %6s %8s %10s %8s %14s\n", "picture", "size", "codes", "service",
              "ZXing 1.4", "zbarimg", "zxing-cpp 3.x");
  std::array<int, kReaders> totals{};
  int placed = 0, byAnyPeer = 0, byServiceOfThose = 0;
  for (const Scene& scene : Scenes()) {
    QString why;
    const QString pagePath =
        dir.filePath(QString::fromLatin1(scene.name) + QStringLiteral("-page.png"));
    const QString photo = dir.filePath(QString::fromLatin1(scene.name) + QStringLiteral(".jpg"));
    const QImage page = MakePage(scene, dir.path(), why);
    if (page.isNull() || !page.save(pagePath) ||
        !Photograph(pagePath, scene.page, scene.camera, photo, why)) {
      std::printf("%-40s not made: %s\n", scene.name, qPrintable(why));
      continue;
    }
    QList<Expected> expected;
    for (const Placed& code : scene.codes) expected << Expected{code.content, {}, false};
    std::array<Reading, kReaders> readings{ByService(service, ReadFileBytes(photo)),
                                           zxing.read(photo, {}), zbarimg.read(photo, false),
                                           wasm ? wasm->read(photo) : Reading{}};
    std::array<QList<bool>, kReaders> matched;
    std::array<int, kReaders> counts{};
    for (int i = 0; i < kReaders; ++i) {
      counts[i] = MatchExact(expected, readings[i].codes, &matched[i]);
      totals[i] += counts[i];
    }
    const QImage size(photo);
    std::printf("%-40s %5dx%-5d %6lld %8d %10d %8d %14s\n", scene.name, size.width(), size.height(),
                qlonglong(expected.size()), counts[0], counts[1], counts[2],
                wasm ? qPrintable(QString::number(counts[3])) : "-");
    for (int c = 0; c < expected.size(); ++c) {
      const bool peer = matched[1][c] || matched[2][c] || (wasm && matched[3][c]);
      byAnyPeer += peer;
      byServiceOfThose += peer && matched[0][c];
      std::printf(
          "    %-11s %s %8s %10s %8s %14s\n", qPrintable(KindName(scene.codes[c].kind)),
          Padded(QLatin1Char('"') + Short(expected[c].text) + QLatin1Char('"'), 43).constData(),
          matched[0][c] ? "yes" : "-", matched[1][c] ? "yes" : "-", matched[2][c] ? "yes" : "-",
          !wasm           ? ""
          : matched[3][c] ? "yes"
                          : "-");
    }
    // Results that match no placed code: misreads, or a code read twice.
    for (int i = 0; i < kReaders; ++i) {
      if (!readings[i].failure.isEmpty())
        std::printf("    %s gave no answer: %s\n", names[i], qPrintable(readings[i].failure));
      QList<bool> unused(readings[i].codes.size(), true);
      QList<Found> left = readings[i].codes;
      for (const Expected& e : expected) {
        for (int f = 0; f < left.size(); ++f) {
          if (unused[f] && left[f].text == e.text) {
            unused[f] = false;
            break;
          }
        }
      }
      for (int f = 0; f < left.size(); ++f) {
        if (unused[f])
          std::printf("    %s also gave %s \"%s\"\n", names[i], qPrintable(left[f].format),
                      qPrintable(Short(left[f].text)));
      }
    }
    placed += int(expected.size());
  }
  std::printf("%-40s %11s %6d %8d %10d %8d %14s\n", "total", "", placed, totals[0], totals[1],
              totals[2], wasm ? qPrintable(QString::number(totals[3])) : "-");
  std::printf("codes read by at least one peer: %d of %d; the service reads %d of them\n",
              byAnyPeer, placed, byServiceOfThose);
}
