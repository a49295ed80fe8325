// Files of several pages or frames, phone photos and turned photos: each code found, on its
// page, where a viewer shows it.

#include "Decode.h"
#include "FormatSamples.h"

#include <QBuffer>
#include <QPainter>
#include <QRect>
#include <QTest>
#include <QTransform>

#include <algorithm>

namespace {

const QString kText = QStringLiteral("01,10,044001900111,12345678,100.00,20260105,ABCD");

QByteArray Png(const QImage& picture) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  return bytes;
}

QImage Blank(const QSize& size) {
  QImage blank(size, QImage::Format_RGB32);
  blank.fill(Qt::white);
  return blank;
}

}  // namespace

class PictureFormatsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    service::ConfigurePictureReading({});
    qr_ = QrPicture(kText);
    QVERIFY2(!qr_.isNull(), "qrencode is missing");
    // The AV1 encoder takes colour pictures only.
    qrRgbPng_ = Converted(Png(qr_), QStringLiteral("png"), QStringLiteral("convert"),
                          {QStringLiteral("IN"), QStringLiteral("-define"),
                           QStringLiteral("png:color-type=2"), QStringLiteral("OUT")},
                          QStringLiteral("png"));
    QVERIFY2(!qrRgbPng_.isEmpty(), "ImageMagick's convert is missing");
  }

  // Each file holds one code; it is found on its page, within the area it was drawn on
  // (a PDF's in points from the page's top left).
  void codeOnItsPage_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("page");
    QTest::addColumn<QRect>("area");
    const QByteArray png = Png(qr_);
    const auto made = [](const QByteArray& bytes, const char* what) {
      if (bytes.isEmpty()) qWarning("could not make %s", what);
      return bytes;
    };
    QTest::newRow("PDF invoice with the code as an embedded image")
        << PdfWithImageQr(kText) << 0 << QRect(450, 71, 71, 71);
    QTest::newRow("PDF with the code drawn as paths on page 2 of 3")
        << PdfWithVectorQr(kText, 2, 3) << 2 << QRect(450, 62, 71, 71);
    QTest::newRow("HEIC photo")
        << made(Converted(qrRgbPng_, QStringLiteral("png"), QStringLiteral("heif-enc"),
                          {QStringLiteral("-q"), QStringLiteral("90"), QStringLiteral("-o"),
                           QStringLiteral("OUT"), QStringLiteral("IN")},
                          QStringLiteral("heic")),
                "HEIC")
        << 0 << qr_.rect();
    QTest::newRow("AVIF photo")
        << made(Converted(qrRgbPng_, QStringLiteral("png"), QStringLiteral("heif-enc"),
                          {QStringLiteral("-A"), QStringLiteral("-q"), QStringLiteral("90"),
                           QStringLiteral("-o"), QStringLiteral("OUT"), QStringLiteral("IN")},
                          QStringLiteral("avif")),
                "AVIF")
        << 0 << qr_.rect();
    QTest::newRow("TIFF whose code is on page 2 of 3")
        << made(Converted(png, QStringLiteral("png"), QStringLiteral("convert"),
                          {QStringLiteral("xc:white[%1x%2]").arg(qr_.width()).arg(qr_.height()),
                           QStringLiteral("IN"),
                           QStringLiteral("xc:white[%1x%2]").arg(qr_.width()).arg(qr_.height()),
                           QStringLiteral("OUT")},
                          QStringLiteral("tif")),
                "TIFF")
        << 2 << qr_.rect();
    // The code shows from frame 3 to the last: listed once, with the first frame it shows in.
    QTest::newRow("animated GIF whose code shows from frame 3 on")
        << made(Converted(png, QStringLiteral("png"), QStringLiteral("convert"),
                          {QStringLiteral("-delay"), QStringLiteral("20"),
                           QStringLiteral("xc:white[%1x%2]").arg(qr_.width()).arg(qr_.height()),
                           QStringLiteral("xc:white[%1x%2]").arg(qr_.width()).arg(qr_.height()),
                           QStringLiteral("IN"), QStringLiteral("IN"), QStringLiteral("OUT")},
                          QStringLiteral("gif")),
                "GIF")
        << 3 << qr_.rect();
    QTest::newRow("WebP") << made(Converted(png, QStringLiteral("png"), QStringLiteral("convert"),
                                            {QStringLiteral("IN"), QStringLiteral("OUT")},
                                            QStringLiteral("webp")),
                                  "WebP")
                          << 0 << qr_.rect();
    // A JPEG without a luminance plane.
    QTest::newRow("CMYK JPEG, as print shops save them")
        << made(Converted(
                    png, QStringLiteral("png"), QStringLiteral("convert"),
                    {QStringLiteral("IN"), QStringLiteral("-colorspace"), QStringLiteral("CMYK"),
                     QStringLiteral("-quality"), QStringLiteral("95"), QStringLiteral("OUT")},
                    QStringLiteral("jpg")),
                "CMYK JPEG")
        << 0 << qr_.rect();
  }

  void codeOnItsPage() {
    QFETCH(QByteArray, file);
    QFETCH(int, page);
    QFETCH(QRect, area);
    QVERIFY(!file.isEmpty());
    const service::DecodeResult result = service::DecodePicture(file, {});
    QCOMPARE(int(result.outcome), int(service::Outcome::Decoded));
    QCOMPARE(result.codes.size(), std::size_t(1));
    const service::Code& code = result.codes.front();
    QCOMPARE(code.text, kText);
    QCOMPARE(code.page, page);
    const QRect within = area.adjusted(-3, -3, 3, 3);
    for (const service::Point& p : code.position)
      QVERIFY2(within.contains(p.x, p.y), qPrintable(QStringLiteral("(%1, %2)").arg(p.x).arg(p.y)));
  }

  // A photo stored turned, with the EXIF orientation that turns it back to view: the picture
  // is as wide as a viewer shows it, and the code, on the left of that view, is reported
  // there. A large photo is searched on a half-size copy first, scaled while it is read.
  void exifOrientationApplied_data() {
    QTest::addColumn<int>("scale");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<int>("storedTurn");  // degrees, from the view to the file
    QTest::newRow("photo stored on its side (6)") << 1 << 6 << -90;
    QTest::newRow("large photo on its side (6), read at half size first") << 8 << 6 << -90;
    QTest::newRow("large photo upside down (3), read at half size first") << 8 << 3 << 180;
    QTest::newRow("large photo on its other side (8), read at half size first") << 8 << 8 << 90;
  }

  void exifOrientationApplied() {
    QFETCH(int, scale);
    QFETCH(int, orientation);
    QFETCH(int, storedTurn);
    const QImage qr = scale == 1 ? qr_ : QrPicture(kText, 6 * scale);
    QImage shown = Blank(QSize(qr.width() * 3, qr.height()));
    {
      QPainter painter(&shown);
      painter.drawImage(0, 0, qr);
    }
    const QImage stored = shown.transformed(QTransform().rotate(storedTurn));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(stored.save(&buffer, "JPEG", 95));
    QString failure;
    const QByteArray turned =
        Converted(jpeg, QStringLiteral("jpg"), QStringLiteral("exiftool"),
                  {QStringLiteral("-n"), QStringLiteral("-Orientation=%1").arg(orientation),
                   QStringLiteral("-o"), QStringLiteral("OUT"), QStringLiteral("IN")},
                  QStringLiteral("jpg"), &failure);
    QVERIFY2(!turned.isEmpty(), qPrintable(failure));
    const service::DecodeResult result = service::DecodePicture(turned, {});
    QCOMPARE(int(result.outcome), int(service::Outcome::Decoded));
    QCOMPARE(QSize(result.width, result.height), shown.size());
    QCOMPARE(result.codes.front().text, kText);
    const QRect within = qr.rect().adjusted(-scale * 2, -scale * 2, scale * 2, scale * 2);
    int right = 0, bottom = 0;
    for (const service::Point& p : result.codes.front().position) {
      QVERIFY2(within.contains(p.x, p.y), qPrintable(QStringLiteral("(%1, %2)").arg(p.x).arg(p.y)));
      right = std::max(right, p.x);
      bottom = std::max(bottom, p.y);
    }
    // The outline spans the code, not a part of it.
    QVERIFY(right > qr.width() * 3 / 4 && bottom > qr.height() * 3 / 4);
  }

 private:
  QImage qr_;
  QByteArray qrRgbPng_;
};

QTEST_GUILESS_MAIN(PictureFormatsTest)
#include "PictureFormatsTest.moc"
