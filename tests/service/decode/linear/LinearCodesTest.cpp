#include "Decode.h"
#include "FormatSamples.h"
#include "SharedPictures.h"
#include "linear/LinearCodes.h"

#include <QImage>
#include <QPainter>
#include <QStandardPaths>
#include <QTest>
#include <QTransform>

#include <optional>

// Telepen, DataBar Limited and DX film edge, which Debian's libraries do not read: symbols
// as zint draws them (DX film edge drawn here, zint 2.11 has none), printed at several sizes,
// turned, blurred, read back exactly; symbols whose check fails refused; the dev pictures.
namespace {

using service::decode::linear::ReadLinearCodes;

// A linear symbol's modules as zint writes them, '1' for dark; empty where zint fails.
QString ZintModules(const QString& symbology, const QString& data) {
  return QString::fromLatin1(ZintDump({QStringLiteral("-b"), symbology, QStringLiteral("--esc"),
                                       QStringLiteral("-d"), data})
                                 .value(0));
}

// The modules printed black on white, `scale` pixels a module and `height` pixels tall,
// with ten modules of paper around. Null where there are no modules.
QImage Printed(const QString& modules, int scale, int height) {
  if (modules.isEmpty()) return {};
  const int quiet = 10 * scale;
  QImage image(int(modules.size()) * scale + 2 * quiet, height + 2 * quiet,
               QImage::Format_Grayscale8);
  image.fill(255);
  QPainter painter(&image);
  for (qsizetype i = 0; i < modules.size(); ++i)
    if (modules[i] == u'1')
      painter.fillRect(quiet + int(i) * scale, quiet, scale, height, Qt::black);
  return image;
}

QImage Turned(const QImage& image) {
  return image.transformed(QTransform().rotate(180));
}

// Smooth scaling to 0.6 of the size: module edges blurred over a pixel, modules a fraction
// of a pixel off the grid.
QImage Blurred(const QImage& image) {
  return image.scaled(image.size() * 0.6, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// A Telepen symbol drawn from its bits, for content zint would not write: `values` the
// data characters, `check` the check character, `parityWrong` each data character with
// odd parity. Bits least significant first, with an even
// parity bit; 1 a narrow bar and space, 00 a wide bar and narrow space, 010 a wide bar and
// wide space, and a run 01…10 a narrow bar and wide space at each end, ones between.
QString TelepenModules(const QList<int>& values, int check, bool parityWrong = false) {
  QList<int> bytes{0x5F};
  bytes += values;
  bytes << check << 0x7A;
  QString bits;
  for (qsizetype n = 0; n < bytes.size(); ++n) {
    int byte = bytes[n];
    int ones = 0;
    for (int i = 0; i < 7; ++i) ones += (byte >> i) & 1;
    const bool data = n > 0 && n <= values.size();
    byte = (byte & 0x7F) | ((ones % 2 == 1) != (data && parityWrong) ? 0x80 : 0);
    for (int i = 0; i < 8; ++i) bits += (byte >> i) & 1 ? u'1' : u'0';
  }
  QString modules;
  for (qsizetype i = 0; i < bits.size();) {
    if (bits[i] == u'1') {
      modules += QStringLiteral("10");
      ++i;
    } else if (bits[i + 1] == u'0') {
      modules += QStringLiteral("1110");
      i += 2;
    } else {
      const qsizetype close = bits.indexOf(u'0', i + 1);
      const qsizetype ones = close - i - 1;
      modules += ones == 1 ? QStringLiteral("111000")
                           : QStringLiteral("1000") + QStringLiteral("10").repeated(ones - 2) +
                                 QStringLiteral("1000");
      i = close + 1;
    }
  }
  return modules;
}

// A DX film edge symbol: the clock track above the data track, each two modules tall.
QImage DXSymbol(int product, int generation, std::optional<int> frame, bool halfFrame, int scale,
                bool parityWrong = false) {
  const auto binary = [](int value, int digits) {
    return QStringLiteral("%1").arg(value, digits, 2, QLatin1Char('0'));
  };
  QString data = binary(product, 7) + u'0' + binary(generation, 4);
  if (frame) data += binary(*frame, 6) + (halfFrame ? u'1' : u'0') + u'0';
  const bool odd = data.count(u'1') % 2 == 1;
  data =
      QStringLiteral("101010") + data + (odd != parityWrong ? u'1' : u'0') + QStringLiteral("0101");
  const QString clock = QStringLiteral("11111") +
                        QStringLiteral("01").repeated((data.size() - 9) / 2) +
                        QStringLiteral("0111");
  const int quiet = 6 * scale, track = 2 * scale;
  QImage image(int(data.size()) * scale + 2 * quiet, 2 * track + 2 * quiet,
               QImage::Format_Grayscale8);
  image.fill(235);  // developed film is not white
  QPainter painter(&image);
  for (qsizetype i = 0; i < data.size(); ++i) {
    const int x = quiet + int(i) * scale;
    if (clock[i] == u'1') painter.fillRect(x, quiet, scale, track, QColor(40, 40, 40));
    if (data[i] == u'1') painter.fillRect(x, quiet + track, scale, track, QColor(40, 40, 40));
  }
  return image;
}

QStringList Texts(const std::vector<service::Code>& codes) {
  QStringList texts;
  for (const service::Code& c : codes) texts << c.format + u':' + c.text;
  return texts;
}

}  // namespace

class LinearCodesTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("zint")).isEmpty(),
             "zint draws the symbols (scripts/setup installs it)");
  }

  void generatedSymbolsReadBack_data() {
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<QString>("expected");  // format:text
    const auto zint = [](const char* symbology, const QString& data, int scale) {
      return Printed(ZintModules(QString::fromLatin1(symbology), data), scale, 30 * scale);
    };
    QTest::newRow("Telepen, two characters")
        << zint("TELEPEN", QStringLiteral("1A"), 2) << QStringLiteral("Telepen:1A");
    QTest::newRow("Telepen, text with spaces and punctuation, turned")
        << Turned(zint("TELEPEN", QStringLiteral("Velmarin 2026-12/17!"), 3))
        << QStringLiteral("Telepen:Velmarin 2026-12/17!");
    QTest::newRow("Telepen, standing on end")
        << zint("TELEPEN", QStringLiteral("upright"), 2).transformed(QTransform().rotate(90))
        << QStringLiteral("Telepen:upright");
    QTest::newRow("Telepen, a control character, blurred")
        << Blurred(zint("TELEPEN", QStringLiteral("A\\tB"), 4)) << QStringLiteral("Telepen:A\tB");
    // DLE (0x10) switches to digit pairs, 27 + the pair; 17 + d is a last odd digit d and X.
    QTest::newRow("Telepen, ASCII then numeric")
        << zint("TELEPEN", QStringLiteral("AB\\x10'="), 2) << QStringLiteral("Telepen:AB1234");
    QTest::newRow("Telepen, numeric with a trailing odd digit, turned and blurred")
        << Blurred(Turned(zint("TELEPEN", QStringLiteral("\\x10'\\x16"), 4)))
        << QStringLiteral("Telepen:125X");
    QTest::newRow("Telepen, numeric and back to ASCII")
        << zint("TELEPEN", QStringLiteral("\\x10~\\x10Z"), 3) << QStringLiteral("Telepen:99Z");
    QTest::newRow("Telepen, 30 characters (as many as zint writes), blurred")
        << Blurred(zint("TELEPEN", QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ 012"), 3))
        << QStringLiteral("Telepen:ABCDEFGHIJKLMNOPQRSTUVWXYZ 012");
    // The start character does not say the data is numeric: without a DLE it is ASCII.
    QTest::newRow("Telepen Numeric without DLE, as its characters")
        << zint("TELEPEN_NUM", QStringLiteral("1234"), 2) << QStringLiteral("Telepen:'=");

    QTest::newRow("DataBar Limited, smallest value")
        << zint("DBAR_LTD", QStringLiteral("0000000000000"), 2)
        << QStringLiteral("DataBar Limited:0100000000000000");
    QTest::newRow("DataBar Limited, standing on end the other way")
        << zint("DBAR_LTD", QStringLiteral("0950600013437"), 3)
               .transformed(QTransform().rotate(270))
        << QStringLiteral("DataBar Limited:0109506000134376");
    QTest::newRow("DataBar Limited, largest value, turned")
        << Turned(zint("DBAR_LTD", QStringLiteral("1999999999999"), 3))
        << QStringLiteral("DataBar Limited:0119999999999991");
    QTest::newRow("DataBar Limited, right character of the fourth width group, blurred")
        << Blurred(zint("DBAR_LTD", QStringLiteral("0000011068638"), 4))
        << QStringLiteral("DataBar Limited:0100000110686385");
    QTest::newRow("DataBar Limited, left of the third group, right of the seventh")
        << zint("DBAR_LTD", QStringLiteral("1812215913570"), 2)
        << QStringLiteral("DataBar Limited:0118122159135705");
    QTest::newRow("DataBar Limited, right character of the sixth group, turned and blurred")
        << Blurred(Turned(zint("DBAR_LTD", QStringLiteral("0000026160790"), 5)))
        << QStringLiteral("DataBar Limited:0100000261607901");

    QTest::newRow("DX film edge without frame number")
        << DXSymbol(10, 3, std::nullopt, false, 4) << QStringLiteral("DX Film Edge:10-3");
    QTest::newRow("DX film edge with frame number")
        << DXSymbol(36, 2, 21, false, 3) << QStringLiteral("DX Film Edge:36-2/21");
    QTest::newRow("DX film edge, half frame, turned")
        << Turned(DXSymbol(47, 1, 22, true, 5)) << QStringLiteral("DX Film Edge:47-1/22A");
    QTest::newRow("DX film edge, largest numbers, blurred")
        << Blurred(DXSymbol(127, 15, 63, true, 6)) << QStringLiteral("DX Film Edge:127-15/63A");
    QTest::newRow("DX film edge seen from the back of the film")
        << DXSymbol(79, 7, 0, false, 4).mirrored(true, false)
        << QStringLiteral("DX Film Edge:79-7/0");
  }

  void generatedSymbolsReadBack() {
    QFETCH(QImage, picture);
    QFETCH(QString, expected);
    QVERIFY2(!picture.isNull(), "zint drew no symbol");
    QCOMPARE(Texts(ReadLinearCodes(picture)), QStringList{expected});
  }

  void symbolWithFailingCheckRefused_data() {
    QTest::addColumn<QImage>("picture");
    // "1A": 49 + 65 + check 13 is 127.
    QTest::newRow("Telepen, check character one off")
        << Printed(TelepenModules({49, 65}, 14), 3, 60);
    QTest::newRow("Telepen, both data characters' parity wrong")
        << Printed(TelepenModules({49, 65}, 13, true), 3, 60);
    // The check character of another value between the data characters of the first.
    const QString ltd = ZintModules(QStringLiteral("DBAR_LTD"), QStringLiteral("0000000000000"));
    const QString other = ZintModules(QStringLiteral("DBAR_LTD"), QStringLiteral("0000000000001"));
    // Guard 2, left character 26, check character 18 modules.
    QTest::newRow("DataBar Limited, another value's check character")
        << Printed(ltd.left(28) + other.mid(28, 18) + ltd.mid(46), 3, 60);
    QTest::newRow("DX film edge, parity bit wrong") << DXSymbol(36, 2, 21, false, 4, true);
  }

  void symbolWithFailingCheckRefused() {
    QFETCH(QImage, picture);
    QVERIFY2(!picture.isNull(), "zint drew no symbol");
    QCOMPARE(Texts(ReadLinearCodes(picture)), QStringList{});
  }

  // The drawing above is Telepen as zint writes it, so the refusals are of real symbols.
  void telepenDrawingMatchesZint() {
    QVERIFY(ZintModules(QStringLiteral("TELEPEN"), QStringLiteral("1A"))
                .startsWith(TelepenModules({49, 65}, 13)));
  }

  // GS1 content also as people write it, with the identifier that says it is GS1.
  void dataBarLimitedIsGs1Content() {
    const std::vector<service::Code> codes = ReadLinearCodes(
        Printed(ZintModules(QStringLiteral("DBAR_LTD"), QStringLiteral("1999999999999")), 2, 60));
    QCOMPARE(codes.size(), std::size_t(1));
    QCOMPARE(codes[0].hri, QStringLiteral("(01)19999999999991"));
    QCOMPARE(codes[0].symbologyIdentifier, QStringLiteral("]e0"));
  }

  // Through the whole search, as the service reads an upload.
  void devPicturesRead_data() {
    SKIP_WITHOUT_SHARED_PICTURES();
    SharedPictureColumns();
    SharedPictureRows({QStringLiteral("telepen-1"), QStringLiteral("databarltd-1"),
                       QStringLiteral("dxfilmedge-1")});
  }

  void devPicturesRead() { VERIFY_SHARED_PICTURE(SearchedAsExpected()); }

  void picturesWithoutCodesStayEmpty_data() {
    SKIP_WITHOUT_SHARED_PICTURES();
    SharedPictureColumns();
    PicturesWithoutCodesRows();
  }

  void picturesWithoutCodesStayEmpty() { VERIFY_SHARED_PICTURE(ReadsNothing(&ReadLinearCodes)); }
};

QTEST_GUILESS_MAIN(LinearCodesTest)
#include "LinearCodesTest.moc"
