#include "Decode.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <chrono>

// Real pictures that the first search misses and a later pass reads. They come from the
// shared picture set beside the source tree, which a clean clone lacks: then this skips.
class SearchPassesTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (!QDir(QStringLiteral(VELMARIN_SHARED_PICTURES)).exists())
      QSKIP("the shared picture set is not beside the source tree");
    service::ConfigurePictureReading({});
  }

  void laterPassReads_data() {
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("text");
    QTest::newRow("worn EAN-13 that only ZBar reads")
        << QStringLiteral("ean13-2/01.png") << QStringLiteral("9780804816632");
    QTest::newRow("Code 128 photo that only ZBar reads")
        << QStringLiteral("code128-2/#444.jpg") << QStringLiteral("2-146-11");
    QTest::newRow("QR code read on the half-size copy")
        << QStringLiteral("qrcode-2/#1086.png") << QStringLiteral("H15-03-34");
    QTest::newRow("Aztec symbol read on the double-size copy")
        << QStringLiteral("aztec-2/06.png")
        << QStringLiteral("This is a real world Aztec barcode test.");
    QTest::newRow("Aztec rune") << QStringLiteral("aztec-1/rune-223.png") << QStringLiteral("223");
    QTest::newRow("Aztec photo taken at an angle")
        << QStringLiteral("aztec-2/04.png")
        << QStringLiteral("This is a real world Aztec barcode test.");
    QTest::newRow("small turned Data Matrix whose clock modules stand apart")
        << QStringLiteral("datamatrix-3/#749.png") << QStringLiteral("ABC123");
    QTest::newRow("scanned Data Matrix whose modules differ in width")
        << QStringLiteral("datamatrix-3/dm-2x2-#1063.png")
        << QStringLiteral(
               "DC04FR0500011FB31FB30701FR60RICHARD/LOUIS/"
               "CHRISTIAN62RAULT65ID66JCW222YD667FR68M6CFR"
               "6IVQMZGCE76T6AADCKLMXDUDRRE4S3K4SZ2N4FYHRQSE45BFH5MFTHCOUVAOFU36KMIPSCDRBKDWGR675ZY"
               "4BCUIVB3GR3JYNMOOPKI");
    QTest::newRow(
        "blurred Aztec photo taken at a steep angle, its modules sampled on a fitted grid")
        << QStringLiteral("aztec-2/19.png")
        << QStringLiteral(
               "http://code.google.com/p/zxing/source/browse/trunk/android/src/com/google/zxing/"
               "client/android/result/URIResultHandler.java");
  }

  void laterPassReads() {
    QFETCH(QString, picture);
    QFETCH(QString, text);
    QFile file(QDir(QStringLiteral(VELMARIN_SHARED_PICTURES)).filePath(picture));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    // Time enough for every pass however busy the machine: the passes, not the clock, decide.
    service::PictureLimits limits;
    limits.searchBudget = std::chrono::minutes(10);
    const service::DecodeResult result = service::DecodePicture(file.readAll(), limits);
    QCOMPARE(result.outcome, service::Outcome::Decoded);
    QStringList texts;
    for (const service::Code& c : result.codes) texts << c.text;
    QVERIFY2(texts.contains(text), qPrintable(texts.join(QLatin1Char('|'))));
  }

  // Pictures of print, texture and text without any code: no pass may read a code into
  // them (one has stripes that make a one-letter Code 39 without its quiet zones).
  void nothingInPicturesWithoutCodes() {
    QDir root(QStringLiteral(VELMARIN_SHARED_PICTURES));
    int pictures = 0;
    for (const QString& folder : root.entryList({QStringLiteral("falsepositives-*")}, QDir::Dirs)) {
      QDir dir(root.filePath(folder));
      for (const QString& name :
           dir.entryList({QStringLiteral("*.png"), QStringLiteral("*.jpg")}, QDir::Files)) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        service::PictureLimits limits;
        limits.searchBudget = std::chrono::minutes(10);
        const service::DecodeResult result = service::DecodePicture(file.readAll(), limits);
        const QString what = result.codes.empty() ? QString() : result.codes.front().text;
        QVERIFY2(result.codes.empty(), qPrintable(folder + QLatin1Char('/') + name + ": " + what));
        ++pictures;
      }
    }
    QVERIFY(pictures > 0);
  }
};

QTEST_GUILESS_MAIN(SearchPassesTest)
#include "SearchPassesTest.moc"
