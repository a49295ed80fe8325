/*
 * Checks the rMQR reader against symbols written by zint: each symbol's dump becomes a module
 * grid, which DecodeGrid reads directly and ReadRmqr reads once Printed has drawn it as a picture.
 * The two paths must agree, so a grid that DecodeGrid refuses must also give ReadRmqr no code.
 * Damage and the format test flip chosen modules, using the reader's own module order tables, to
 * probe error correction and format checks. initTestCase runs first and skips every test when zint
 * cannot be run.
 */
#include "Decode.h"
#include "FormatSamples.h"
#include "SharedPictures.h"
#include "rmqr/ReadRmqr.h"
#include "rmqr/RmqrGrid.h"
#include "rmqr/RmqrLayout.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTest>
#include <QTransform>

#include <set>

namespace {

using service::decode::rmqr::DecodeGrid;

// A symbol as zint writes it, module for module (`--dump`: a row of hex digits per row).
ZXing::BitMatrix Zint(const QStringList& arguments) {
  // Each returned row holds one character per module, '1' for dark, and its length is padded up to
  // a multiple of four.
  const QList<QByteArray> rows =
      ZintDump(QStringList{QStringLiteral("-b"), QStringLiteral("RMQR")} + arguments);
  if (rows.isEmpty()) return {};
  // The hex digits round each row up to a multiple of four modules: the size of that
  // height that fits exactly is the symbol's.
  const int height = int(rows.size());
  const int rounded = int(rows[0].size());
  int width = 0;
  // Example: a 7-row dump whose rows are 44 long gives width 43, as R7x43 has 43 ≤ 44 and 44 − 43
  // = 1 < 4. If no size of that height fits, width stays 0 and an empty matrix is returned.
  for (const auto& v : service::decode::rmqr::Versions())
    if (v.height == height && v.width <= rounded && rounded - v.width < 4) width = v.width;
  if (!width) return {};
  ZXing::BitMatrix modules(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width && x < rows[y].size(); ++x)
      if (rows[y][x] == '1') modules.set(x, y);
  return modules;
}

// Printed with `module` pixels a module (a whole number) inside a four-module quiet zone, then
// turned by `angle` degrees, smoothly where it is no quarter turn.
QImage Printed(const ZXing::BitMatrix& modules, int module, double angle = 0) {
  const int quiet = 4;
  QImage flat(modules.width() + 2 * quiet, modules.height() + 2 * quiet, QImage::Format_Grayscale8);
  flat.fill(255);
  for (int y = 0; y < modules.height(); ++y)
    for (int x = 0; x < modules.width(); ++x)
      if (modules.get(x, y)) flat.scanLine(y + quiet)[x + quiet] = 0;
  // The default fast scaling makes each module a sharp `module` x `module` block.
  flat = flat.scaled(flat.size() * module);  // sharp module edges before the turn
  const QTransform place = QTransform().rotate(angle);
  // The turned picture's bounding box may start at negative coordinates, so it is shifted to begin
  // 4 px in, leaving a 4 px margin on every side. Example: a 100 x 40 flat turned 90° spans x from
  // −40 to 0; the shift 4 − (−40) = 44 places it at x 4 to 44, in a 48 x 108 picture.
  const QRectF box = place.mapRect(QRectF(0, 0, flat.width(), flat.height()));
  QImage picture(box.size().toSize() + QSize(8, 8), QImage::Format_Grayscale8);
  picture.fill(255);
  QPainter painter(&picture);
  // Quarter turns and no turn keep hard pixel edges; other angles are drawn smoothed.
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

// Flips every module of the data codewords at these indices (in reading order).
void Damage(ZXing::BitMatrix& modules, const std::set<int>& codewords) {
  // The size must be one of the known versions: the pointer is dereferenced unchecked.
  const auto* version = service::decode::rmqr::VersionOfSize(modules.width(), modules.height());
  const auto order = service::decode::rmqr::DataModuleOrder(*version);
  for (const int c : codewords)
    for (int bit = 0; bit < 8; ++bit)
      modules.flip(order[size_t(c * 8 + bit)].first, order[size_t(c * 8 + bit)].second);
}

}  // namespace

// Needed so QTest data columns can hold the damaged codeword sets.
Q_DECLARE_METATYPE(std::set<int>)

class RmqrTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // A non-zero exit code, including failure to start zint, skips all tests.
    if (QProcess::execute(QStringLiteral("zint"), {QStringLiteral("-v")}) != 0)
      QSKIP("zint, which writes the symbols, is not installed");
  }

  void readsGeneratedSymbols_data() {
    QTest::addColumn<QStringList>("zint");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    const auto row = [](const char* name, QStringList zint, const QString& text,
                        QByteArray bytes = {}) {
      // Without explicit bytes, the expected raw content is the text's UTF-8.
      QTest::newRow(name) << zint << text << (bytes.isEmpty() ? text.toUtf8() : bytes);
    };
    row("smallest size, numeric", {"--vers=1", "-d", "31415926"}, "31415926");
    row("largest size, alphanumeric",
        {"--vers=32", "-d", "HTTP://VELMARIN.EXAMPLE/RMQR-139 $%*+-./:"},
        "HTTP://VELMARIN.EXAMPLE/RMQR-139 $%*+-./:");
    row("narrowest size, byte", {"--vers=11", "-d", "ab?c"}, "ab?c");
    row("level H, two blocks", {"--vers=16", "--secure=4", "-d", "velmarin rMQR level H, 3 blocks"},
        "velmarin rMQR level H, 3 blocks");
    row("Kanji mode", {"--vers=20", "-d", "漢字のテスト"}, "漢字のテスト",
        QStringEncoder("Shift_JIS").encode(u"漢字のテスト"));
    row("UTF-8 in byte mode without an ECI", {"--vers=19", "--binary", "-d", "二维码 größe"},
        "二维码 größe");
    row("UTF-8 named by an ECI", {"--vers=22", "--eci=26", "-d", "Größe ≠ 大小"}, "Größe ≠ 大小");
    row("mixed modes, six blocks",
        {"--vers=32", "--secure=4", "-d", "0123456789012345ABCDEFGHIJabcdefgh"},
        "0123456789012345ABCDEFGHIJabcdefgh");
  }

  void readsGeneratedSymbols() {
    QFETCH(QStringList, zint);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    const ZXing::BitMatrix modules = Zint(zint);
    QVERIFY(!modules.empty());
    // The grid read must return both the decoded text and the raw bytes.
    const std::optional<service::decode::rmqr::Content> content = DecodeGrid(modules);
    QVERIFY(content);
    QCOMPARE(content->text, text);
    QCOMPARE(content->bytes, bytes);
    // The same symbol is then found in a picture at 4 px a module and named by its format.
    const std::vector<service::Code> codes = service::decode::ReadRmqr(Printed(modules, 4));
    QCOMPARE(Texts(codes), QStringList{text});
    QCOMPARE(codes[0].format, QStringLiteral("rMQR Code"));
  }

  // The tables of all 32 sizes: capacity, blocks, count fields, alignment columns.
  void readsEverySizeAtBothLevels() {
    for (const auto& v : service::decode::rmqr::Versions()) {
      for (const char* level : {"--secure=2", "--secure=4"}) {
        // The height followed by the width, e.g. "743" for R7x43, gives numeric text short enough
        // for every size.
        const QString text = QStringLiteral("%1%2").arg(v.height).arg(v.width);
        const ZXing::BitMatrix modules =
            Zint({QStringLiteral("--vers=%1").arg(v.index() + 1), level, "-d", text});
        // Confirms that zint made the size asked for, with --vers counting from 1.
        QVERIFY2(modules.width() == v.width && modules.height() == v.height, qPrintable(text));
        const auto content = DecodeGrid(modules);
        // Each size is read at --secure=2 and at --secure=4, the settings the other tests use for
        // levels M and H.
        QVERIFY2(content && content->text == text, qPrintable(text + " " + level));
      }
    }
  }

  void readsTurnedAndScaled_data() {
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("module");
    QTest::addColumn<double>("angle");
    QTest::newRow("R7x43 at 2 px a module") << 1 << 2 << 0.0;
    QTest::newRow("R7x139 turned a quarter") << 5 << 3 << 90.0;
    QTest::newRow("R11x27 turned a half") << 11 << 5 << 180.0;
    QTest::newRow("R17x139 turned three quarters") << 32 << 3 << 270.0;
    QTest::newRow("R13x77 at 11 px a module") << 20 << 11 << 0.0;
    QTest::newRow("R15x99 tilted 7 degrees") << 26 << 4 << 7.0;
    QTest::newRow("R9x59 tilted 100 degrees") << 7 << 5 << 100.0;
  }

  void readsTurnedAndScaled() {
    QFETCH(int, version);
    QFETCH(int, module);
    QFETCH(double, angle);
    // The row's version number goes to zint unchanged. The row names give the resulting sizes.
    const ZXing::BitMatrix modules =
        Zint({QStringLiteral("--vers=%1").arg(version), "-d", "RMQR42"});
    QVERIFY(!modules.empty());
    QCOMPARE(Texts(service::decode::ReadRmqr(Printed(modules, module, angle))),
             QStringList{QStringLiteral("RMQR42")});
  }

  // R13x43 at level M: one block of 41 words, the last 14 check words, which correct 7. The
  // message ends before word 23, padding follows up to word 26.
  void correctsWithinCapacityAndRefusesBeyond_data() {
    QTest::addColumn<std::set<int>>("damaged");
    QTest::addColumn<QString>("text");  // empty: refused
    QTest::newRow("seven words, as many as the check words correct")
        << std::set<int>{0, 3, 9, 17, 22, 30, 40} << QStringLiteral("damaged but readable");
    QTest::newRow("eight words, one too many")
        << std::set<int>{0, 3, 9, 17, 22, 30, 35, 40} << QString();
    // The message itself is whole: only a decoder that does not check its correction (which
    // here would place errors outside the block) reports it.
    QTest::newRow("ten words of padding and check words, the message untouched")
        << std::set<int>{24, 26, 27, 28, 30, 33, 34, 36, 37, 38} << QString();
  }

  void correctsWithinCapacityAndRefusesBeyond() {
    QFETCH(std::set<int>, damaged);
    QFETCH(QString, text);
    // Version 18 at --secure=2 is the R13x43 level M symbol that the data rows' counts are for.
    ZXing::BitMatrix modules = Zint({"--vers=18", "--secure=2", "-d", "damaged but readable"});
    QVERIFY(!modules.empty());
    Damage(modules, damaged);
    const auto content = DecodeGrid(modules);
    // A refused grid compares as an empty string, matching the rows that expect refusal.
    QCOMPARE(content ? content->text : QString(), text);
    // The picture reader must then return no code at all.
    QCOMPARE(Texts(service::decode::ReadRmqr(Printed(modules, 4))),
             text.isEmpty() ? QStringList{} : QStringList{text});
  }

  // A format word off by four bits or more may be another size's: refused.
  void refusesBadFormatInformation() {
    ZXing::BitMatrix modules = Zint({"--vers=12", "-d", "format"});
    QVERIFY(!modules.empty());
    const auto* version = service::decode::rmqr::VersionOfSize(modules.width(), modules.height());
    for (const bool nearFinder : {true, false}) {
      const auto positions = service::decode::rmqr::FormatModules(*version, nearFinder);
      // In each of the two format copies, the modules at positions 0, 4, 8 and 12 are flipped,
      // four bits per copy.
      for (int i = 0; i < 4; ++i)
        modules.flip(positions[size_t(i * 4)].first, positions[size_t(i * 4)].second);
    }
    // With both copies four bits off, neither can be trusted, and the grid must be refused.
    QVERIFY(!DecodeGrid(modules));
  }

  void readsTheDevPictures_data() {
    SKIP_WITHOUT_SHARED_PICTURES();
    SharedPictureColumns();
    // The pictures are looked up in the shared picture set by their relative paths.
    SharedPictureRow("R17x139, 4 px a module", QStringLiteral("rmqrcode-1/R17x139.png"));
    SharedPictureRow("R7x43 level H, white on black, no quiet zone",
                     QStringLiteral("rmqrcode-1/R7x43-H_inverted.png"));
  }

  void readsTheDevPictures() {
    // Expect::Only with the format name is the condition checked on each row's picture.
    VERIFY_SHARED_PICTURE(SearchedAsExpected(Expect::Only, QStringLiteral("rMQR Code")));
  }

  void findsNothingInPicturesWithoutCodes_data() {
    SKIP_WITHOUT_SHARED_PICTURES();
    SharedPictureColumns();
    PicturesWithoutCodesRows();
  }

  void findsNothingInPicturesWithoutCodes() {
    // ReadRmqr runs on each picture through InBothPolarities, and ReadsNothing is the check
    // applied to the result.
    VERIFY_SHARED_PICTURE(ReadsNothing(
        InBothPolarities([](const QImage& grey) { return service::decode::ReadRmqr(grey); })));
  }
};

QTEST_GUILESS_MAIN(RmqrTest)
#include "RmqrTest.moc"
