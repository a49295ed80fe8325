#include "Decode.h"
#include "SharedPictures.h"

#include <QTest>

// Real pictures that the first search misses and a later pass reads. They come from the
// shared picture set beside the source tree, which a clean clone lacks: then this skips.
class SearchPassesTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    SKIP_WITHOUT_SHARED_PICTURES();
    service::ConfigurePictureReading({});
  }

  void laterPassReads_data() {
    SharedPictureColumns();
    const auto row = [](const char* name, const char* picture, const QString& text) {
      SharedPictureRow(name, QString::fromUtf8(picture), text);
    };
    row("worn EAN-13 that only ZBar reads", "ean13-2/01.png", QStringLiteral("9780804816632"));
    row("Code 128 photo that only ZBar reads", "code128-2/#444.jpg", QStringLiteral("2-146-11"));
    row("QR code read on the half-size copy", "qrcode-2/#1086.png", QStringLiteral("H15-03-34"));
    row("Aztec symbol read on the double-size copy", "aztec-2/06.png",
        QStringLiteral("This is a real world Aztec barcode test."));
    row("Aztec rune", "aztec-1/rune-223.png", QStringLiteral("223"));
    row("Aztec photo taken at an angle", "aztec-2/04.png",
        QStringLiteral("This is a real world Aztec barcode test."));
    row("small turned Data Matrix whose clock modules stand apart", "datamatrix-3/#749.png",
        QStringLiteral("ABC123"));
    row("scanned Data Matrix whose modules differ in width", "datamatrix-3/dm-2x2-#1063.png",
        QStringLiteral(
            "DC04FR0500011FB31FB30701FR60RICHARD/LOUIS/"
            "CHRISTIAN62RAULT65ID66JCW222YD667FR68M6CFR"
            "6IVQMZGCE76T6AADCKLMXDUDRRE4S3K4SZ2N4FYHRQSE45BFH5MFTHCOUVAOFU36KMIPSCDRBKDWGR675ZY"
            "4BCUIVB3GR3JYNMOOPKI"));
    row("blurred Aztec photo taken at a steep angle, its modules sampled on a fitted grid",
        "aztec-2/19.png",
        QStringLiteral(
            "http://code.google.com/p/zxing/source/browse/trunk/android/src/com/google/zxing/"
            "client/android/result/URIResultHandler.java"));
  }

  void laterPassReads() { VERIFY_SHARED_PICTURE(SearchedAsExpected()); }

  // Pictures of print, texture and text without any code: no pass may read a code into
  // them (one has stripes that make a one-letter Code 39 without its quiet zones).
  void nothingInPicturesWithoutCodes_data() {
    SharedPictureColumns();
    PicturesWithoutCodesRows();
  }

  void nothingInPicturesWithoutCodes() { VERIFY_SHARED_PICTURE(SearchedAsExpected()); }
};

QTEST_GUILESS_MAIN(SearchPassesTest)
#include "SearchPassesTest.moc"
