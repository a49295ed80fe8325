#include "Decode.h"
#include "SharedPictures.h"
#include "datamatrix/ReadDataMatrix.h"

#include <ZXing/ReadBarcode.h>

#include <QImage>
#include <QLineF>
#include <QPainter>
#include <QPolygonF>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTransform>

// The Data Matrix pass of our own: symbols as zint draws them, printed and photographed at
// angles ZXing 1.4's detector does not follow, read exactly and placed on the symbol;
// several on one page, each found once; and shapes like a finder that are no symbol.
namespace {

using service::decode::ReadDataMatrix;

// A symbol's modules as zint draws them, one pixel each; null where zint fails.
QImage ZintSymbol(const QTemporaryDir& dir, const QString& text, int version) {
  static int count = 0;
  const QString path = dir.filePath(QStringLiteral("symbol-%1.png").arg(++count));
  QProcess zint;
  zint.start(QStringLiteral("zint"),
             {QStringLiteral("-b"), QStringLiteral("71"), QStringLiteral("--vers=%1").arg(version),
              QStringLiteral("--dmre"), QStringLiteral("--scale=0.5"), QStringLiteral("-d"), text,
              QStringLiteral("-o"), path});
  if (!zint.waitForFinished(30000) || zint.exitCode() != 0) return {};
  return QImage(path).convertToFormat(QImage::Format_Grayscale8);
}

struct Photo {
  QImage picture;
  QPolygonF symbol;  // the printed symbol's corners in the photo, in the order printed
};

// The modules printed `module` pixels each with a quiet zone of two, photographed with its
// far edge `shrink` shorter than its near one, its depth squeezed to `depth`, and turned by
// `angle`, on a grey table. White on black where `inverted`.
Photo Photographed(const QImage& modules, int module, double shrink, double depth, double angle,
                   bool inverted = false) {
  const int quiet = 2;
  const QSize size = (modules.size() + QSize(2 * quiet, 2 * quiet)) * module;
  QImage printed(size, QImage::Format_Grayscale8);
  printed.fill(255);
  QPainter print(&printed);
  print.drawImage(QRect(QPoint(quiet, quiet) * module, modules.size() * module), modules);
  print.end();
  if (inverted) printed.invertPixels();

  const double w = size.width(), h = size.height();
  const QPolygonF flat{{0, 0}, {w, 0}, {w, h}, {0, h}};
  const QPolygonF seen{
      {w * shrink / 2, 0}, {w - w * shrink / 2, 0}, {w, h * depth}, {0, h * depth}};
  QTransform toPhoto;
  QTransform::quadToQuad(flat, seen, toPhoto);
  toPhoto *= QTransform().rotate(angle);
  const QRectF box = toPhoto.mapRect(QRectF(0, 0, w, h));
  toPhoto *= QTransform::fromTranslate(30 - box.left(), 30 - box.top());

  Photo photo;
  photo.picture = QImage(box.size().toSize() + QSize(60, 60), QImage::Format_Grayscale8);
  photo.picture.fill(200);
  QPainter painter(&photo.picture);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setTransform(toPhoto);
  painter.drawImage(0, 0, printed);
  painter.end();
  const double x0 = quiet * module, y0 = quiet * module;
  const double x1 = w - quiet * module, y1 = h - quiet * module;
  photo.symbol = toPhoto.map(QPolygonF{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
  return photo;
}

bool ZXingAloneReads(const QImage& p) {
  return ZXing::ReadBarcode(
             {p.constBits(), p.width(), p.height(), ZXing::ImageFormat::Lum, int(p.bytesPerLine())},
             ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::DataMatrix).setTryHarder(true))
      .isValid();
}

QString Corners(const service::Code& code) {
  QStringList corners;
  for (const service::Point& p : code.position)
    corners << QStringLiteral("%1,%2").arg(p.x).arg(p.y);
  return corners.join(QLatin1Char(' '));
}

}  // namespace

class DataMatrixLocatorTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (QStandardPaths::findExecutable(QStringLiteral("zint")).isEmpty())
      QSKIP("zint missing (scripts/setup installs it)");
    QVERIFY(dir_.isValid());
  }

  void readsWhereZXingAloneDoesNot_data() {
    QTest::addColumn<int>("version");  // zint's numbering of the sizes
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("module");
    QTest::addColumn<double>("shrink");
    QTest::addColumn<double>("depth");
    QTest::addColumn<double>("angle");
    QTest::addColumn<bool>("mirrored");
    QTest::addColumn<bool>("inverted");
    QTest::addColumn<double>("reduced");  // the photo smoothly scaled to this: blur
    QTest::newRow("12 x 12, under three pixels a module, blurred, turned a quarter")
        << 2 << QStringLiteral("LOT42") << 6 << 0.3 << 0.75 << 97.0 << false << false << 0.45;
    QTest::newRow("32 x 32 of four regions, steep, turned back")
        << 10 << QStringLiteral("Velmarin, four regions") << 4 << 0.4 << 0.6 << 320.0 << false
        << false << 1.0;
    QTest::newRow("64 x 64 of sixteen regions, three pixels a module, at an angle")
        << 16 << QStringLiteral("Velmarin, sixteen regions") << 3 << 0.4 << 0.6 << 200.0 << false
        << false << 1.0;
    QTest::newRow("rectangle 12 x 36, turned upside down and at an angle")
        << 28 << QStringLiteral("Velmarin 12x36") << 5 << 0.35 << 0.7 << 175.0 << false << false
        << 1.0;
    QTest::newRow("long rectangle 8 x 64, steep") << 32 << QStringLiteral("Velmarin 8x64") << 5
                                                  << 0.3 << 0.6 << 20.0 << false << false << 1.0;
    QTest::newRow("16 x 16 mirrored, at an angle")
        << 4 << QStringLiteral("Velmarin 16") << 6 << 0.45 << 0.6 << 40.0 << true << false << 1.0;
    QTest::newRow("20 x 20 white on black, at an angle")
        << 6 << QStringLiteral("Velmarin 20") << 5 << 0.35 << 0.75 << 250.0 << false << true << 1.0;
  }

  // Read exactly where ZXing alone finds nothing, its corners on the symbol's in its own
  // order (a mirrored print's top left is its printed top right).
  void readsWhereZXingAloneDoesNot() {
    QFETCH(int, version);
    QFETCH(QString, text);
    QFETCH(int, module);
    QFETCH(double, shrink);
    QFETCH(double, depth);
    QFETCH(double, angle);
    QFETCH(bool, mirrored);
    QFETCH(bool, inverted);
    QFETCH(double, reduced);
    QImage symbol = ZintSymbol(dir_, text, version);
    QVERIFY(!symbol.isNull());
    if (mirrored) symbol = symbol.mirrored(true, false);
    Photo photo = Photographed(symbol, module, shrink, depth, angle, inverted);
    if (reduced != 1) {
      photo.picture = photo.picture.scaled(photo.picture.size() * reduced, Qt::IgnoreAspectRatio,
                                           Qt::SmoothTransformation);
      photo.symbol = QTransform::fromScale(reduced, reduced).map(photo.symbol);
    }
    QVERIFY2(!ZXingAloneReads(photo.picture), "ZXing reads this photo by itself: it shows nothing");

    const auto reading = ReadDataMatrix(photo.picture, {}, service::ReadMode::AllCodes);
    QCOMPARE(reading.codes.size(), size_t(1));
    const service::Code& code = reading.codes.front();
    QCOMPARE(code.format, QStringLiteral("Data Matrix"));
    QCOMPARE(code.text, text);
    QCOMPARE(reading.lightOnDark, inverted);
    const QList<int> order = mirrored ? QList<int>{1, 0, 3, 2} : QList<int>{0, 1, 2, 3};
    for (size_t i = 0; i < 4; ++i) {
      const QPointF at(code.position[i].x, code.position[i].y);
      QVERIFY2(QLineF(at, photo.symbol[order[qsizetype(i)]]).length() <= module * reduced,
               qPrintable(QStringLiteral("corner %1 of %2, printed %3,%4 %5,%6 %7,%8 %9,%10")
                              .arg(i)
                              .arg(Corners(code))
                              .arg(photo.symbol[0].x())
                              .arg(photo.symbol[0].y())
                              .arg(photo.symbol[1].x())
                              .arg(photo.symbol[1].y())
                              .arg(photo.symbol[2].x())
                              .arg(photo.symbol[2].y())
                              .arg(photo.symbol[3].x())
                              .arg(photo.symbol[3].y())));
    }
  }

  // A long symbol on a label of narrow margins, on a table strewn with specks as large as
  // its modules: the specks beside the label do not pull the symbol's outline off its tracks.
  void readsBesideSpecks() {
    const QString text = QStringLiteral("Velmarin 8x64");
    const QImage symbol = ZintSymbol(dir_, text, 32);
    QVERIFY(!symbol.isNull());
    const int module = 5;
    const Photo label = Photographed(symbol, module, 0, 1, 0);
    QImage table(label.picture.size() + QSize(80, 80), QImage::Format_Grayscale8);
    table.fill(200);
    QPainter painter(&table);
    QRandomGenerator random(11);
    for (int i = 0; i < 1500; ++i)
      painter.fillRect(int(random.bounded(table.width())), int(random.bounded(table.height())),
                       module, module, Qt::black);
    // The label: the symbol's quiet zone of two modules on white.
    const QRect paper(QPoint(40 + 28, 40 + 28), label.picture.size() - QSize(56, 56));
    painter.fillRect(paper, Qt::white);
    painter.drawImage(paper.topLeft(), label.picture.copy(QRect(QPoint(28, 28), paper.size())));
    painter.end();
    const QImage photo = table.transformed(QTransform().rotate(12), Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_Grayscale8);
    const auto reading = ReadDataMatrix(photo, {}, service::ReadMode::AllCodes);
    QCOMPARE(reading.codes.size(), size_t(1));
    QCOMPARE(reading.codes.front().text, text);
  }

  // A page of symbols of several sizes and turns, one white on black, photographed at an
  // angle: the whole search finds each one once.
  void everySymbolOnce() {
    struct Placed {
      QString text;
      int version, module;
      double angle;
      bool inverted;
      QPoint at;
    };
    const Placed placed[] = {
        {QStringLiteral("shelf A-101"), 4, 5, 12, false, {60, 60}},
        {QStringLiteral("shelf A-102"), 4, 5, 200, false, {380, 70}},
        {QStringLiteral("shelf A-103 / lot 7"), 28, 5, 80, false, {700, 60}},
        {QStringLiteral("shelf B-201"), 5, 4, 300, true, {80, 420}},
        {QStringLiteral("shelf B-202, second row"), 10, 4, 150, false, {480, 400}},
    };
    QImage page(1000, 760, QImage::Format_Grayscale8);
    page.fill(235);
    QPainter painter(&page);
    for (const Placed& p : placed) {
      const QImage symbol = ZintSymbol(dir_, p.text, p.version);
      QVERIFY(!symbol.isNull());
      const Photo photo = Photographed(symbol, p.module, 0, 1, p.angle, p.inverted);
      painter.drawImage(p.at, photo.picture);
    }
    painter.end();
    // The page seen at an angle.
    const QPolygonF flat{{0, 0}, {1000, 0}, {1000, 760}, {0, 760}};
    const QPolygonF seen{{150, 0}, {850, 0}, {1000, 600}, {0, 600}};
    QTransform toPhoto;
    QVERIFY(QTransform::quadToQuad(flat, seen, toPhoto));
    QImage photo(1000, 600, QImage::Format_Grayscale8);
    photo.fill(120);
    QPainter camera(&photo);
    camera.setRenderHint(QPainter::SmoothPixmapTransform);
    camera.setTransform(toPhoto);
    camera.drawImage(0, 0, page);
    camera.end();

    const service::DecodeResult result = DecodedThoroughly(photo);
    QStringList found;
    for (const service::Code& c : result.codes) found << c.text;
    QCOMPARE(result.codes.size(), std::size(placed));
    for (const Placed& p : placed) QVERIFY2(found.count(p.text) == 1, qPrintable(found.join('|')));
  }

  void nothingInShapesLikeAFinder_data() {
    QTest::addColumn<QImage>("modules");
    QRandomGenerator random(7);
    // A finder and tracks around modules of chance: its Reed-Solomon code cannot hold.
    QImage chance(16, 16, QImage::Format_Grayscale8);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        bool dark = random.bounded(2) == 1;
        if (x == 0 || y == 15) dark = true;
        if (y == 0) dark = x % 2 == 0;
        if (x == 15) dark = y % 2 == 1;
        chance.scanLine(y)[x] = dark ? 0 : 255;
      }
    }
    // A ruler: a solid corner with ticks along the sides opposite, and nothing inside.
    QImage ruler(24, 24, QImage::Format_Grayscale8);
    ruler.fill(255);
    for (int i = 0; i < 24; ++i) {
      ruler.scanLine(23)[i] = 0;
      ruler.scanLine(i)[0] = 0;
      if (i % 2 == 0) ruler.scanLine(0)[i] = 0;
      if (i % 2 == 1) ruler.scanLine(i)[23] = 0;
    }
    QImage checkerboard(20, 20, QImage::Format_Grayscale8);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x) checkerboard.scanLine(y)[x] = (x + y) % 2 ? 255 : 0;
    QTest::newRow("finder and tracks around modules of chance") << chance;
    QTest::newRow("ruler") << ruler;
    QTest::newRow("checkerboard") << checkerboard;
  }

  void nothingInShapesLikeAFinder() {
    QFETCH(QImage, modules);
    for (const double angle : {0.0, 33.0}) {
      const Photo photo = Photographed(modules, 6, 0.2, 0.9, angle);
      QVERIFY(ReadDataMatrix(photo.picture, {}, service::ReadMode::AllCodes).codes.empty());
    }
  }

 private:
  QTemporaryDir dir_;
};

QTEST_GUILESS_MAIN(DataMatrixLocatorTest)
#include "DataMatrixLocatorTest.moc"
