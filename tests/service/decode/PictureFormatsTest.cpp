// Files of several pages or frames, phone photos and turned photos: each code found, on its
// page, where a viewer shows it.

#include "Decode.h"
#include "FormatSamples.h"
#include "files/PageReaders.h"
#include "files/PageSource.h"

#include <QBuffer>
#include <QPainter>
#include <QRect>
#include <QTest>
#include <QTransform>
#include <QtEndian>

#include <algorithm>
#include <thread>

namespace {

const QString kText = QStringLiteral("01,10,044001900111,12345678,100.00,20260105,ABCD");

QImage Blank(const QSize& size) {
  QImage blank(size, QImage::Format_RGB32);
  blank.fill(Qt::white);
  return blank;
}

QByteArray Box(const char* type, const QByteArray& content) {
  QByteArray box(4, '\0');
  qToBigEndian(quint32(content.size() + 8), box.data());
  return box + type + content;
}

QByteArray FullBox(const char* type, const QByteArray& content) {
  return Box(type, QByteArray(4, '\0') + content);
}

QByteArray BigEndian(quint64 value, int bytes) {
  QByteArray out;
  for (int i = bytes - 1; i >= 0; --i) out += char(value >> (8 * i) & 0xff);
  return out;
}

// The box of the tiny HEIC photo's that begins with `type`, whole.
QByteArray TinyHeicBox(const char* type) {
  const QByteArray tiny = service::decode::TinyHeifFiles().front();
  const qsizetype at = tiny.indexOf(type) - 4;
  return tiny.mid(at, qFromBigEndian<quint32>(tiny.constData() + at));
}

// A HEIC photo whose primary picture is a grid of rows x columns tiles, every tile the tiny
// photo's one, drawn at `drawn` by the grid and stated as `stated` in its own size property.
QByteArray HeicGrid(int rows, int columns, QSize drawn, QSize stated) {
  const int tiles = rows * columns, grid = tiles + 1;
  const QByteArray tile = TinyHeicBox("mdat").mid(8);
  const QByteArray gridData = BigEndian(0, 1) + BigEndian(1, 1) + BigEndian(rows - 1, 1) +
                              BigEndian(columns - 1, 1) + BigEndian(drawn.width(), 4) +
                              BigEndian(drawn.height(), 4);
  QByteArray entries, associations, references;
  for (int id = 1; id <= grid; ++id) {
    entries += Box("infe", BigEndian(2, 1) + QByteArray(3, '\0') + BigEndian(id, 2) +
                               BigEndian(0, 2) + (id == grid ? "grid" : "hvc1") + '\0');
    // Tiles: the decoder configuration and the tile's size; the grid: its size.
    associations +=
        BigEndian(id, 2) + (id == grid ? QByteArray("\x01\x03") : QByteArray("\x02\x81\x02"));
    if (id < grid) references += BigEndian(id, 2);
  }
  const QByteArray properties = Box(
      "ipco", TinyHeicBox("hvcC") + TinyHeicBox("ispe") +
                  FullBox("ispe", BigEndian(stated.width(), 4) + BigEndian(stated.height(), 4)));
  const auto meta = [&](quint64 tileAt) {
    QByteArray locations;
    for (int id = 1; id <= grid; ++id)
      locations += BigEndian(id, 2) + BigEndian(id == grid ? 1 : 0, 2) + BigEndian(0, 2) +
                   BigEndian(1, 2) + BigEndian(id == grid ? 0 : tileAt, 4) +
                   BigEndian(id == grid ? gridData.size() : tile.size(), 4);
    return FullBox(
        "meta",
        TinyHeicBox("hdlr") + FullBox("pitm", BigEndian(grid, 2)) + Box("idat", gridData) +
            Box("iloc", BigEndian(1, 1) + QByteArray(3, '\0') + "\x44" + QByteArray(1, '\0') +
                            BigEndian(grid, 2) + locations) +
            FullBox("iinf", BigEndian(grid, 2) + entries) +
            Box("iprp", properties + FullBox("ipma", BigEndian(grid, 4) + associations)) +
            FullBox("iref", Box("dimg", BigEndian(grid, 2) + BigEndian(tiles, 2) + references)));
  };
  const QByteArray head = TinyHeicBox("ftyp");
  const quint64 tileAt = quint64(head.size() + meta(0).size() + 8);
  return head + meta(tileAt) + Box("mdat", tile);
}

// Pages that read at once, but for those listed as slow, whose reading takes all the time
// it is given; each page's picture holds its number in its width.
class SlowPages final : public service::decode::PageSource {
 public:
  SlowPages(int count, QList<int> slow) : count_(count), slow_(std::move(slow)) {}
  int pageCount() const override { return count_; }
  QSize firstPageSize() const override { return {100, 100}; }
  bool leftOutForSize() const override { return false; }
  bool nextPage(std::vector<service::decode::PagePicture>& pictures, std::int64_t,
                service::Clock::time_point until) override {
    pictures.clear();
    if (read_ >= count_) return false;
    ++read_;
    if (slow_.contains(read_)) std::this_thread::sleep_until(until);
    pictures.push_back({Blank(QSize(read_, 1)), QTransform()});
    return true;
  }

 private:
  int count_;
  QList<int> slow_;
  int read_ = 0;
};

}  // namespace

class PictureFormatsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    service::ConfigurePictureReading({});
    qr_ = QrPicture(kText);
    QVERIFY2(!qr_.isNull(), "qrencode is missing");
    // The AV1 encoder takes colour pictures only.
    qrRgbPng_ = Converted(EncodeImage(qr_, "PNG"), QStringLiteral("png"), QStringLiteral("convert"),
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
    const QByteArray png = EncodeImage(qr_, "PNG");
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

  // A slow page takes its share of the time, not the others': every page is read and
  // searched, and the reply names the ones given up on.
  void slowPageLeavesOthersTheirTurn_data() {
    QTest::addColumn<int>("pages");
    QTest::addColumn<QList<int>>("slow");
    QTest::newRow("first of two pages slow") << 2 << QList<int>{1};
    QTest::newRow("first and third of four slow") << 4 << QList<int>{1, 3};
  }

  void slowPageLeavesOthersTheirTurn() {
    QFETCH(int, pages);
    QFETCH(QList<int>, slow);
    SlowPages source(pages, slow);
    QList<int> searched;
    const auto search = [&](const QImage& picture, service::Clock::time_point) {
      searched << picture.width();
      service::Code code;
      code.text = QString::number(picture.width());
      return std::vector<service::Code>{code};
    };
    const auto until = service::Clock::now() + std::chrono::milliseconds(800);
    const service::DecodeResult result = service::decode::DecodePages(source, {}, search, until);
    QList<int> all;
    for (int page = 1; page <= pages; ++page) all << page;
    QCOMPARE(searched, all);
    QCOMPARE(result.pagesSearched, pages);
    QCOMPARE(QList<int>(result.pagesGivenUp.begin(), result.pagesGivenUp.end()), slow);
  }

  // A picture larger than the pixel limit is found so from the size it declares, before its
  // tiles are read, and so every time.
  void tooLargeByDeclaredSize_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("HEIC grid of 10,000 tiles drawn at 51200 x 51200, stated small")
        << HeicGrid(100, 100, {51200, 51200}, {8, 8});
    QTest::newRow("HEIC grid of 10,000 tiles drawn and stated at 51200 x 51200")
        << HeicGrid(100, 100, {51200, 51200}, {51200, 51200});
  }

  void tooLargeByDeclaredSize() {
    QFETCH(QByteArray, file);
    for (int attempt = 0; attempt < 2; ++attempt) {
      const service::DecodeResult result = service::DecodePicture(file, {});
      QCOMPARE(int(result.outcome), int(service::Outcome::TooLarge));
      QCOMPARE(QSize(result.width, result.height), QSize(51200, 51200));
    }
  }

  // A file that does not read says whether it is locked by a password.
  void unreadableFile_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("encrypted");
    QTest::newRow("PDF that needs its password") << PdfEncrypted(kText) << true;
    QTest::newRow("PDF cut off after its header") << QByteArray("%PDF-1.7\n1 0 obj<</Ty") << false;
  }

  void unreadableFile() {
    QFETCH(QByteArray, file);
    QFETCH(bool, encrypted);
    const service::DecodeResult result = service::DecodePicture(file, {});
    QCOMPARE(int(result.outcome), int(service::Outcome::Unreadable));
    QCOMPARE(result.encrypted, encrypted);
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
