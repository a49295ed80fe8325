#include "Decode.h"
#include "FormatSamples.h"
#include "SharedPictures.h"
#include "micropdf417/Compaction.h"
#include "micropdf417/MicroPdf417Layout.h"
#include "micropdf417/ReadMicroPdf417.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStringEncoder>
#include <QTest>
#include <QTransform>

#include <vector>

namespace {

// A MicroPDF417 symbol as zint draws it, one string of '0' and '1' a row, cut to the
// symbol's width.
QList<QByteArray> Zint(const QStringList& arguments) {
  QList<QByteArray> rows =
      ZintDump(QStringList{QStringLiteral("-b"), QStringLiteral("MICROPDF417")} + arguments);
  // The hex digits round each row up to a multiple of four modules.
  for (int columns = 1; columns <= 4; ++columns) {
    const int width = service::decode::micropdf417::ModulesAcross(columns);
    if (!rows.isEmpty() && rows[0].size() >= width && rows[0].size() - width < 4) {
      for (QByteArray& row : rows) row.truncate(width);
      return rows;
    }
  }
  return {};
}

int ColumnsOf(const QList<QByteArray>& rows) {
  for (int columns = 1; columns <= 4; ++columns)
    if (!rows.isEmpty() && rows[0].size() == service::decode::micropdf417::ModulesAcross(columns))
      return columns;
  return 0;
}

// Printed with `module` pixels a module (a whole number), rows two modules high as zint
// draws them, inside a quiet zone of two modules, then turned by `angle` degrees, smoothly
// where it is no quarter turn.
QImage Printed(const QList<QByteArray>& rows, int module, double angle = 0) {
  const int quiet = 2, rowHeight = 2;
  const int width = int(rows.value(0).size());
  QImage flat(width + 2 * quiet, int(rows.size()) * rowHeight + 2 * quiet,
              QImage::Format_Grayscale8);
  flat.fill(255);
  for (int y = 0; y < int(rows.size()); ++y)
    for (int x = 0; x < width; ++x)
      if (rows[y][x] == '1')
        for (int r = 0; r < rowHeight; ++r) flat.scanLine(quiet + y * rowHeight + r)[quiet + x] = 0;
  flat = flat.scaled(flat.size() * module);
  const QTransform place = QTransform().rotate(angle);
  const QRectF box = place.mapRect(QRectF(0, 0, flat.width(), flat.height()));
  QImage picture(box.size().toSize() + QSize(8, 8), QImage::Format_Grayscale8);
  picture.fill(255);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, angle != 0 && int(angle) % 90 != 0);
  painter.setTransform(place * QTransform::fromTranslate(4 - box.left(), 4 - box.top()));
  painter.drawImage(0, 0, flat);
  painter.end();
  return picture;
}

QStringList Texts(const std::vector<service::Code>& codes) {
  QStringList texts;
  for (const service::Code& c : codes) texts << c.text;
  return texts;
}

// The 17 modules of the codeword in data column `column` of a row.
int CodewordStart(int columns, int column) {
  for (const auto& part : service::decode::micropdf417::RowParts(columns))
    if (part.kind == service::decode::micropdf417::RowPart::Codeword && part.column == column)
      return part.start;
  return -1;
}

}  // namespace

class MicroPdf417Test : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (QProcess::execute(QStringLiteral("zint"), {QStringLiteral("-v")}) != 0)
      QSKIP("zint, which writes the symbols, is not installed");
  }

  void readsGeneratedSymbols_data() {
    QTest::addColumn<QStringList>("zint");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    const auto row = [](const char* name, QStringList zint, int columns, const QString& text,
                        QByteArray bytes = {}) {
      QTest::newRow(name) << zint << columns << text << (bytes.isEmpty() ? text.toUtf8() : bytes);
    };
    row("one column, text", {"--cols=1", "-d", "MicroPDF417"}, 1, "MicroPDF417");
    row("two columns, every text sub-mode and shift",
        {"--cols=2", "-d", "Ab9 ;<>@[\\]_`~!,:-.$/\"|*()?{}'&#+%=^\tx\r\nY"}, 2,
        "Ab9 ;<>@[\\]_`~!,:-.$/\"|*()?{}'&#+%=^\tx\r\nY");
    row("three columns, numeric", {"--cols=3", "-d", "31415926535897932384626433832795028841971"},
        3, "31415926535897932384626433832795028841971");
    row("four columns, bytes six to five codewords",
        {"--cols=4", "--binary", "--esc", "-d",
         "\\xff\\xfe\\x01\\x02\\x80\\x81\\x90\\x91\\xa0\\xa1\\xb0\\xb1"},
        4, QString::fromLatin1("\xff\xfe\x01\x02\x80\x81\x90\x91\xa0\xa1\xb0\xb1"),
        QByteArray("\xff\xfe\x01\x02\x80\x81\x90\x91\xa0\xa1\xb0\xb1", 12));
    row("bytes with a last group of five single ones",
        {"--cols=2", "--binary", "--esc", "-d",
         "\\x80\\x81\\x82\\x83\\x84\\x85\\x86\\x87\\x88\\x89\\x8a"},
        2, QString::fromLatin1("\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8a"),
        QByteArray("\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8a", 11));
    row("Latin-1 text with byte shifts, and digits",
        {"--cols=3", "-d", "Größe 12345678901234567890 ok"}, 3, "Größe 12345678901234567890 ok",
        QString("Größe 12345678901234567890 ok").toLatin1());
    row("UTF-8 named by an ECI", {"--cols=2", "--eci=26", "-d", "Größe ≠ 大小"}, 2, "Größe ≠ 大小");
    row("Shift_JIS named by an ECI", {"--cols=2", "--eci=20", "-d", "漢字"}, 2, "漢字",
        QStringEncoder("Shift_JIS").encode(u"漢字"));
    row("UTF-8 without an ECI", {"--cols=4", "--binary", "-d", "二维码 größe"}, 4, "二维码 größe");
  }

  void readsGeneratedSymbols() {
    QFETCH(QStringList, zint);
    QFETCH(int, columns);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    const QList<QByteArray> rows = Zint(zint);
    QCOMPARE(ColumnsOf(rows), columns);
    const std::vector<service::Code> codes = service::decode::ReadMicroPdf417(Printed(rows, 3));
    QCOMPARE(Texts(codes), QStringList{text});
    QCOMPARE(codes[0].bytes, bytes);
    QCOMPARE(codes[0].format, QStringLiteral("MicroPDF417"));
  }

  // The size tables: rows, check words and row address patterns of all 34 sizes.
  void readsEverySize() {
    const std::pair<int, int> kDigitsFor[] = {
        {1, 1},  {1, 9},   {1, 18},  {1, 27},  {1, 33},  {1, 45},  {2, 1},  {2, 21}, {2, 36},
        {2, 56}, {2, 68},  {2, 86},  {2, 97},  {3, 1},   {3, 15},  {3, 27}, {3, 39}, {3, 50},
        {3, 94}, {3, 112}, {3, 156}, {3, 168}, {3, 209}, {4, 1},   {4, 21}, {4, 33}, {4, 50},
        {4, 83}, {4, 106}, {4, 133}, {4, 203}, {4, 238}, {4, 262}, {4, 314}};
    const auto variants = service::decode::micropdf417::Variants();
    for (size_t i = 0; i < variants.size(); ++i) {
      const auto& [columns, digits] = kDigitsFor[i];
      QString text;
      for (int d = 0; d < digits; ++d) text += QChar(u'0' + (d * 7 + digits) % 10);
      const QList<QByteArray> rows = Zint({QStringLiteral("--cols=%1").arg(columns), "-d", text});
      const QString size = QStringLiteral("%1x%2").arg(variants[i].columns).arg(variants[i].rows);
      QVERIFY2(ColumnsOf(rows) == variants[i].columns && rows.size() == variants[i].rows,
               qPrintable(size));
      QVERIFY2(Texts(service::decode::ReadMicroPdf417(Printed(rows, 2))) == QStringList{text},
               qPrintable(size));
    }
  }

  void readsTurnedAndScaled_data() {
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("module");
    QTest::addColumn<double>("angle");
    QTest::newRow("one column at 2 px a module") << 1 << 2 << 0.0;
    QTest::newRow("two columns turned a quarter") << 2 << 3 << 90.0;
    QTest::newRow("three columns turned a half") << 3 << 4 << 180.0;
    QTest::newRow("four columns turned three quarters") << 4 << 3 << 270.0;
    QTest::newRow("two columns at 9 px a module") << 2 << 9 << 0.0;
    QTest::newRow("three columns tilted 6 degrees") << 3 << 4 << 6.0;
    QTest::newRow("one column tilted 100 degrees") << 1 << 5 << 100.0;
    QTest::newRow("four columns tilted 200 degrees") << 4 << 4 << 200.0;
  }

  void readsTurnedAndScaled() {
    QFETCH(int, columns);
    QFETCH(int, module);
    QFETCH(double, angle);
    const QList<QByteArray> rows =
        Zint({QStringLiteral("--cols=%1").arg(columns), "-d", "MPDF417-42"});
    QVERIFY(!rows.isEmpty());
    QCOMPARE(Texts(service::decode::ReadMicroPdf417(Printed(rows, module, angle))),
             QStringList{QStringLiteral("MPDF417-42")});
  }

  void readsLightOnDarkThroughTheSearch() {
    QImage picture = Printed(Zint({"--cols=2", "-d", "white on black"}), 3);
    picture.invertPixels();
    QByteArray png;
    {
      QBuffer buffer(&png);
      buffer.open(QIODevice::WriteOnly);
      picture.save(&buffer, "PNG");
    }
    QCOMPARE(Texts(DecodedThoroughly(png).codes), QStringList{"white on black"});
  }

  // A 1x11 symbol: 11 codewords, 7 of them check words, two kept back for detection: errors
  // and erasures within erasures + 2 errors <= 5 are corrected.
  void correctsWithinCapacityAndRefusesBeyond() {
    const QList<QByteArray> rows = Zint({"--cols=1", "-d", "DAMAGE"});
    QCOMPARE(rows.size(), 11);
    const int start = CodewordStart(1, 0);
    // A codeword with that of the row three below (the same cluster) in its place reads as
    // another valid one: an error; one blanked is an erasure.
    const auto copied = [&](QList<QByteArray> r, std::initializer_list<int> errors,
                            std::initializer_list<int> erasures) {
      for (const int row : errors) r[row].replace(start, 17, rows[row + 3].mid(start, 17));
      for (const int row : erasures) r[row].replace(start, 17, QByteArray(17, '0'));
      return r;
    };
    QCOMPARE(Texts(service::decode::ReadMicroPdf417(Printed(copied(rows, {0, 4}, {7}), 3))),
             QStringList{"DAMAGE"});
    QCOMPARE(Texts(service::decode::ReadMicroPdf417(Printed(copied(rows, {}, {0, 2, 4, 6, 8}), 3))),
             QStringList{"DAMAGE"});
    QVERIFY(service::decode::ReadMicroPdf417(Printed(copied(rows, {0, 4, 6}, {}), 3)).empty());
    QVERIFY(service::decode::ReadMicroPdf417(Printed(copied(rows, {0, 4}, {7, 8}), 3)).empty());
  }

  void readsStructuredAppend() {
    const std::vector<service::Code> codes = service::decode::ReadMicroPdf417(
        Printed(Zint({"--cols=4", "--structapp=2,3,17", "-d", "part"}), 3));
    QCOMPARE(Texts(codes), QStringList{"part"});
    QCOMPARE(codes[0].sequence.index, 1);
    QCOMPARE(codes[0].sequence.count, 3);
    QCOMPARE(codes[0].sequence.id, QStringLiteral("017"));
  }

  // The first codeword's Code 128 emulation, which zint does not write: its identifier and the
  // compaction it implies.
  void decodesCodeEmulation_data() {
    QTest::addColumn<std::vector<int>>("codewords");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("identifier");
    // 1 and 89 are "AB" and "C" with a padding shift; 13, 784, 339, 578 in numeric "0112345678".
    QTest::newRow("plain text") << std::vector<int>{900, 1, 89} << "ABC"
                                << "]L2";
    QTest::newRow("GS1, text implied") << std::vector<int>{903, 1, 89} << "ABC"
                                       << "]L3";
    QTest::newRow("GS1, numeric implied")
        << std::vector<int>{904, 13, 784, 339, 578} << "0112345678"
        << "]L3";
    QTest::newRow("FNC1 second, text implied") << std::vector<int>{908, 1, 89} << "ABC"
                                               << "]L4";
    QTest::newRow("Code 128, numeric implied")
        << std::vector<int>{911, 13, 784, 339, 578} << "0112345678"
        << "]L5";
    QTest::newRow("an ECI") << std::vector<int>{927, 26, 900, 1, 89} << "ABC"
                            << "]L1";
  }

  void decodesCodeEmulation() {
    QFETCH(std::vector<int>, codewords);
    QFETCH(QString, text);
    QFETCH(QString, identifier);
    const auto content = service::decode::micropdf417::DecodeCodewords(codewords);
    QVERIFY(content);
    QCOMPARE(content->text, text);
    QCOMPARE(content->symbologyIdentifier, identifier);
  }

  void refusesCodewordsOutOfPlace_data() {
    QTest::addColumn<std::vector<int>>("codewords");
    QTest::newRow("emulation after the first codeword") << std::vector<int>{900, 1, 903, 1};
    QTest::newRow("a linked composite part") << std::vector<int>{920, 1, 89};
    QTest::newRow("a byte shift out of text") << std::vector<int>{902, 913, 65};
    QTest::newRow("a byte of 256") << std::vector<int>{901, 256};
    QTest::newRow("six bytes beyond 2^48") << std::vector<int>{924, 899, 899, 899, 899, 899};
    QTest::newRow("numeric without its leading 1") << std::vector<int>{902, 0, 5};
    QTest::newRow("an ECI cut short") << std::vector<int>{900, 1, 927};
    QTest::newRow("a terminator outside a control block") << std::vector<int>{900, 1, 922};
    QTest::newRow("nothing but padding") << std::vector<int>{900, 900, 900};
  }

  void refusesCodewordsOutOfPlace() {
    QFETCH(std::vector<int>, codewords);
    QVERIFY(!service::decode::micropdf417::DecodeCodewords(codewords));
  }

  void readsTheDevPictures_data() {
    SKIP_WITHOUT_SHARED_PICTURES();
    SharedPictureColumns();
    SharedPictureRow("two columns, generated", QStringLiteral("micropdf417-1/MPDF-0.png"));
    SharedPictureRow("two columns, seen at an angle, cropped tight",
                     QStringLiteral("micropdf417-1/MPDF-0-p.png"));
    SharedPictureRow("photo of a print", QStringLiteral("micropdf417-1/MPDF-2.jpg"));
  }

  void readsTheDevPictures() {
    VERIFY_SHARED_PICTURE(SearchedAsExpected(Expect::Only, QStringLiteral("MicroPDF417")));
  }

  void findsNothingInPicturesWithoutCodes_data() {
    SKIP_WITHOUT_SHARED_PICTURES();
    SharedPictureColumns();
    PicturesWithoutCodesRows();
  }

  void findsNothingInPicturesWithoutCodes() {
    VERIFY_SHARED_PICTURE(ReadsNothing(InBothPolarities(
        [](const QImage& grey) { return service::decode::ReadMicroPdf417(grey); })));
  }
};

QTEST_GUILESS_MAIN(MicroPdf417Test)
#include "MicroPdf417Test.moc"
