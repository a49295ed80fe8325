#include "Decode.h"
#include "SharedPictures.h"

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <ZXing/ReadBarcode.h>

#include <QImage>
#include <QLineF>
#include <QPainter>
#include <QPolygonF>
#include <QTest>
#include <QTransform>

#include <algorithm>

namespace {

// A symbol's modules, one pixel each (black for dark), printed with `module` pixels a module,
// photographed with its far edge `shrink` shorter than its near one, its depth squeezed to
// `depth`, and turned by `angle`.
struct Photo {
  QImage picture;
  QPolygonF symbol;  // the symbol's corners in the photo
};

Photo PhotographedAtAnAngle(const QImage& modules, int module, double shrink, double depth,
                            double angle) {
  const int quiet = 4;
  const int side = (modules.width() + 2 * quiet) * module;
  QImage printed(side, side, QImage::Format_Grayscale8);
  printed.fill(255);
  QPainter print(&printed);
  print.drawImage(
      QRect(quiet * module, quiet * module, modules.width() * module, modules.height() * module),
      modules);
  print.end();

  const double w = side;
  const QPolygonF flat{{0, 0}, {w, 0}, {w, w}, {0, w}};
  const QPolygonF seen{
      {w * shrink / 2, 0}, {w - w * shrink / 2, 0}, {w, w * depth}, {0, w * depth}};
  QTransform toPhoto;
  QTransform::quadToQuad(flat, seen, toPhoto);
  toPhoto *= QTransform().rotate(angle);
  const QRectF box = toPhoto.mapRect(QRectF(0, 0, w, w));
  toPhoto *= QTransform::fromTranslate(20 - box.left(), 20 - box.top());

  Photo photo;
  photo.picture = QImage(box.size().toSize() + QSize(40, 40), QImage::Format_Grayscale8);
  photo.picture.fill(200);  // a grey table
  QPainter painter(&photo.picture);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setTransform(toPhoto);
  painter.drawImage(0, 0, printed);
  painter.end();
  const double in = quiet * module, out = w - quiet * module;
  photo.symbol = toPhoto.map(QPolygonF{{in, in}, {out, in}, {out, out}, {in, out}});
  return photo;
}

QImage Modules(const ZXing::BitMatrix& bits) {
  QImage modules(bits.width(), bits.height(), QImage::Format_Grayscale8);
  for (int y = 0; y < bits.height(); ++y)
    for (int x = 0; x < bits.width(); ++x) modules.scanLine(y)[x] = bits.get(x, y) ? 0 : 255;
  return modules;
}

QImage Modules(const QStringList& rows) {
  QImage modules(int(rows.first().size()), int(rows.size()), QImage::Format_Grayscale8);
  for (int y = 0; y < modules.height(); ++y)
    for (int x = 0; x < modules.width(); ++x) modules.scanLine(y)[x] = rows[y][x] == u'#' ? 0 : 255;
  return modules;
}

// The rune for 68, module for module as a printer made it.
const QStringList kRune68 = {
    "#####.###.#",  //
    "###########",  //
    ".#.......#.",  //
    ".#.#####.#.",  //
    "##.#...#.#.",  //
    ".#.#.#.#.#.",  //
    "##.#...#.##",  //
    ".#.#####.##",  //
    ".#.......##",  //
    ".##########",  //
    "...........",  //
};

// Each corner of `code` within `tolerance` of the symbol's corner `order[i]` in the photo:
// top left, top right, bottom right, bottom left in the symbol's own frame.
void VerifyCorners(const service::Code& code, const Photo& photo, double tolerance,
                   const QList<int>& order = {0, 1, 2, 3}) {
  for (size_t i = 0; i < 4; ++i) {
    const QPointF at(code.position[i].x, code.position[i].y);
    const QPointF expected = photo.symbol[order[qsizetype(i)]];
    QVERIFY2(QLineF(at, expected).length() <= tolerance,
             qPrintable(QStringLiteral("corner %1 at %2,%3, expected %4,%5")
                            .arg(i)
                            .arg(at.x())
                            .arg(at.y())
                            .arg(expected.x())
                            .arg(expected.y())));
  }
}

}  // namespace

class AztecBullseyeTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { service::ConfigurePictureReading({}); }

  void readsAtAnAngle_data() {
    QTest::addColumn<int>("module");
    QTest::addColumn<double>("shrink");
    QTest::addColumn<double>("depth");
    QTest::addColumn<double>("angle");
    QTest::addColumn<int>("length");  // of the text: from 60 a full-range symbol
    QTest::newRow("far edge a third shorter, turned a quarter") << 5 << 0.33 << 0.78 << 92.0 << 38;
    QTest::newRow("large modules, turned an eighth back") << 8 << 0.33 << 0.71 << 313.0 << 38;
    QTest::newRow("small modules, steep, almost upright") << 4 << 0.27 << 0.59 << 8.0 << 38;
    QTest::newRow("steep, turned most of the way round") << 6 << 0.43 << 0.62 << 347.0 << 38;
    // The bullseye is small beside these: a view through it alone misses their edges.
    QTest::newRow("full range, steep, three pixels a module") << 3 << 0.3 << 0.6 << 23.0 << 400;
    QTest::newRow("full range, turned back, far edge half as long")
        << 4 << 0.5 << 0.7 << 200.0 << 250;
  }

  // Read where ZXing alone finds nothing, placed on the symbol.
  void readsAtAnAngle() {
    QFETCH(int, module);
    QFETCH(double, shrink);
    QFETCH(double, depth);
    QFETCH(double, angle);
    QFETCH(int, length);
    std::string text = "Velmarin, seen at an angle: 0123456789";
    for (int i = 0; int(text.size()) < length; ++i) text += char('a' + i % 26);
    text.resize(size_t(length));
    const QImage symbol = Modules(
        ZXing::MultiFormatWriter(ZXing::BarcodeFormat::Aztec).setMargin(0).encode(text, 0, 0));
    const Photo photo = PhotographedAtAnAngle(symbol, module, shrink, depth, angle);

    const QImage& p = photo.picture;
    const ZXing::Result alone = ZXing::ReadBarcode(
        {p.constBits(), p.width(), p.height(), ZXing::ImageFormat::Lum, int(p.bytesPerLine())},
        ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::Aztec).setTryHarder(true));
    QVERIFY2(!alone.isValid(), "ZXing reads this photo by itself: it shows nothing here");

    const service::DecodeResult result = DecodedThoroughly(p);
    QCOMPARE(result.outcome, service::Outcome::Decoded);
    QCOMPARE(result.codes.size(), size_t(1));
    const service::Code& code = result.codes.front();
    QCOMPARE(code.format, QStringLiteral("Aztec"));
    QCOMPARE(code.text, QString::fromStdString(text));
    // ZXing gives the symbol's corners, to within a module.
    VerifyCorners(code, photo, module);
  }

  void runes_data() {
    QTest::addColumn<QStringList>("rune");
    QTest::addColumn<double>("shrink");
    QTest::addColumn<double>("angle");
    QTest::addColumn<QString>("text");        // empty: nothing found
    QTest::addColumn<QList<int>>("corners");  // the printed corner each reported one lies on
    const auto wrong = [](QStringList rune, std::initializer_list<int> columns) {
      for (const int x : columns) rune[0][x] = rune[0][x] == u'#' ? u'.' : u'#';
      return rune;
    };
    QStringList mirrored;
    for (QString row : kRune68) {
      std::reverse(row.begin(), row.end());
      mirrored << row;
    }
    const QList<int> inOrder{0, 1, 2, 3};
    QTest::newRow("upright") << kRune68 << 0.0 << 0.0 << "068" << inOrder;
    QTest::newRow("turned and at an angle") << kRune68 << 0.3 << 200.0 << "068" << inOrder;
    // Its own top left is on the printed top right.
    QTest::newRow("mirrored") << mirrored << 0.0 << 0.0 << "068" << QList<int>{1, 0, 3, 2};
    QTest::newRow("one module of the ring wrong")
        << wrong(kRune68, {3}) << 0.0 << 0.0 << "068" << inOrder;
    QTest::newRow("three modules of the ring wrong")
        << wrong(kRune68, {3, 5, 7}) << 0.0 << 0.0 << "" << inOrder;
  }

  // Runes read, their value as three digits, placed on the rune; a ring too damaged to be
  // sure of is no rune.
  void runes() {
    QFETCH(QStringList, rune);
    QFETCH(double, shrink);
    QFETCH(double, angle);
    QFETCH(QString, text);
    const int module = 6;
    const Photo photo = PhotographedAtAnAngle(Modules(rune), module, shrink, 1 - shrink, angle);
    const service::DecodeResult result = DecodedThoroughly(photo.picture);
    if (text.isEmpty()) {
      QCOMPARE(result.outcome, service::Outcome::NothingFound);
      return;
    }
    QCOMPARE(result.outcome, service::Outcome::Decoded);
    QCOMPARE(result.codes.size(), size_t(1));
    const service::Code& code = result.codes.front();
    QCOMPARE(code.format, QStringLiteral("Aztec"));
    QCOMPARE(code.text, text);
    QFETCH(QList<int>, corners);
    VerifyCorners(code, photo, module, corners);
  }

  void oddPictures_data() {
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<QString>("text");  // empty: nothing found
    const auto printed = [](const QImage& modules, int module) {
      return modules.scaled(modules.size() * module).convertToFormat(QImage::Format_Grayscale8);
    };
    const QImage rune = printed(Modules(kRune68), 6);
    QImage pixel(1, 1, QImage::Format_Grayscale8);
    pixel.fill(0);
    QImage grey(300, 200, QImage::Format_Grayscale8);
    grey.fill(128);
    QImage checkerboard(256, 256, QImage::Format_Grayscale8);
    for (int y = 0; y < checkerboard.height(); ++y)
      for (int x = 0; x < checkerboard.width(); ++x)
        checkerboard.scanLine(y)[x] = (x + y) % 2 ? 255 : 0;
    // A compact symbol whose data layers are gone leaves a bullseye and an ordinary mode
    // message ring, which must not pass for a rune.
    QImage wiped = Modules(ZXing::MultiFormatWriter(ZXing::BarcodeFormat::Aztec)
                               .setMargin(0)
                               .encode("Velmarin", 0, 0));
    const int middle = wiped.width() / 2;
    for (int y = 0; y < wiped.height(); ++y)
      for (int x = 0; x < wiped.width(); ++x)
        if (std::max(std::abs(x - middle), std::abs(y - middle)) > 5) wiped.scanLine(y)[x] = 255;

    QTest::newRow("one pixel") << pixel << "";
    QTest::newRow("one colour") << grey << "";
    QTest::newRow("checkerboard of single pixels") << checkerboard << "";
    QTest::newRow("bullseye cut by the right edge") << rune.copy(0, 0, 50, 66) << "";
    QTest::newRow("bullseye cut by the bottom edge") << rune.copy(0, 0, 66, 50) << "";
    QTest::newRow("compact symbol with its data wiped")
        << PhotographedAtAnAngle(wiped, 6, 0, 1, 0).picture << "";
    // The view around the bullseye reaches past the horizon.
    QTest::newRow("rune seen almost edge on")
        << PhotographedAtAnAngle(Modules(kRune68), 8, 0.9, 0.3, 30).picture << "068";
  }

  // Odd and cut pictures are answered, and nothing is guessed where nothing is sure.
  void oddPictures() {
    QFETCH(QImage, picture);
    QFETCH(QString, text);
    const service::DecodeResult result = DecodedThoroughly(picture);
    QStringList texts;
    for (const service::Code& code : result.codes) texts << code.text;
    if (text.isEmpty()) {
      QCOMPARE(result.outcome, service::Outcome::NothingFound);
    } else {
      QVERIFY2(result.outcome == service::Outcome::NothingFound || texts == QStringList{text},
               qPrintable(texts.join(u'|')));
    }
  }
};

QTEST_GUILESS_MAIN(AztecBullseyeTest)
#include "AztecBullseyeTest.moc"
