#include "Decode.h"

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <ZXing/ReadBarcode.h>

#include <QBuffer>
#include <QImage>
#include <QLineF>
#include <QPainter>
#include <QPolygonF>
#include <QTest>
#include <QTransform>

#include <algorithm>
#include <chrono>

namespace {

// An Aztec symbol printed with `module` pixels a module, photographed with its far edge
// `shrink` shorter than its near one, its depth squeezed to `depth`, and turned by `angle`.
struct Photo {
  QImage picture;
  QPolygonF symbol;  // the symbol's corners in the photo
};

Photo PhotographedAtAnAngle(const std::string& text, int module, double shrink, double depth,
                            double angle) {
  const ZXing::BitMatrix bits =
      ZXing::MultiFormatWriter(ZXing::BarcodeFormat::Aztec).setMargin(0).encode(text, 0, 0);
  const int quiet = 4;
  const int side = (bits.width() + 2 * quiet) * module;
  QImage printed(side, side, QImage::Format_Grayscale8);
  printed.fill(255);
  for (int y = 0; y < bits.height(); ++y)
    for (int x = 0; x < bits.width(); ++x)
      if (bits.get(x, y))
        for (int dy = 0; dy < module; ++dy)
          for (int dx = 0; dx < module; ++dx)
            printed.setPixel((x + quiet) * module + dx, (y + quiet) * module + dy, qRgb(0, 0, 0));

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

QByteArray Png(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

}  // namespace

class AztecAtAnAngleTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { service::ConfigurePictureReading({}); }

  void reads_data() {
    QTest::addColumn<int>("module");
    QTest::addColumn<double>("shrink");
    QTest::addColumn<double>("depth");
    QTest::addColumn<double>("angle");
    QTest::newRow("far edge a third shorter, turned a quarter") << 5 << 0.33 << 0.78 << 92.0;
    QTest::newRow("large modules, turned an eighth back") << 8 << 0.33 << 0.71 << 313.0;
    QTest::newRow("small modules, steep, almost upright") << 4 << 0.27 << 0.59 << 8.0;
    QTest::newRow("steep, turned most of the way round") << 6 << 0.43 << 0.62 << 347.0;
  }

  // Read where ZXing alone finds nothing, placed on the symbol.
  void reads() {
    QFETCH(int, module);
    QFETCH(double, shrink);
    QFETCH(double, depth);
    QFETCH(double, angle);
    const std::string text = "Velmarin, seen at an angle: 0123456789";
    const Photo photo = PhotographedAtAnAngle(text, module, shrink, depth, angle);

    const QImage& p = photo.picture;
    const ZXing::Result alone = ZXing::ReadBarcode(
        {p.constBits(), p.width(), p.height(), ZXing::ImageFormat::Lum, int(p.bytesPerLine())},
        ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::Aztec).setTryHarder(true));
    QVERIFY2(!alone.isValid(), "ZXing reads this photo by itself: it shows nothing here");

    service::PictureLimits limits;
    limits.searchBudget = std::chrono::minutes(10);  // every pass, however busy the machine
    const service::DecodeResult result = service::DecodePicture(Png(p), limits);
    QCOMPARE(result.outcome, service::Outcome::Decoded);
    QCOMPARE(result.codes.size(), size_t(1));
    const service::Code& code = result.codes.front();
    QCOMPARE(code.format, QStringLiteral("Aztec"));
    QCOMPARE(code.text, QString::fromStdString(text));
    // ZXing gives the symbol's corners, to within a module.
    for (const service::Point& corner : code.position) {
      const QPointF at(corner.x, corner.y);
      const bool onCorner = std::any_of(photo.symbol.begin(), photo.symbol.end(), [&](QPointF c) {
        return QLineF(at, c).length() <= module;
      });
      QVERIFY2(onCorner, qPrintable(QStringLiteral("%1,%2").arg(corner.x).arg(corner.y)));
    }
  }
};

QTEST_GUILESS_MAIN(AztecAtAnAngleTest)
#include "AztecAtAnAngleTest.moc"
