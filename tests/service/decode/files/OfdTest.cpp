// OFD documents, the zip of XML parts Chinese e-invoices arrive in: each way a page holds a
// code (an image resource, path objects, a template page, a later page), and archives made
// to hurt the reader.

#include "Decode.h"
#include "FormatSamples.h"
#include "OfdSamples.h"

#include <QRect>
#include <QTest>

namespace {

const QString kText = QStringLiteral("01,10,044001900111,12345678,100.00,20260105,ABCD");
constexpr double kPointsPerMm = 72 / 25.4;
const QRectF kCodeArea(160, 10, 25, 25);  // millimetres, where kOfdImageObject draws

std::map<QString, QByteArray> Invoice(const QByteArray& page) {
  return OfdInvoice(kText, page);
}

}  // namespace

class OfdTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    service::ConfigurePictureReading({});
    QVERIFY2(!QrPicture(kText).isNull(), "qrencode is missing");
  }

  // Each document holds one code: found on its page, where the page shows it, in points from
  // the page's top left.
  void codeOnItsPage_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("page");
    QTest::addColumn<QRectF>("area");
    QTest::newRow("invoice with the code as a PNG resource")
        << ZipArchive(Invoice(OfdPageXml(kOfdImageObject))) << 0 << kCodeArea;
    const QImage modules = QrPicture(kText, 1);
    const double side = modules.width() * 0.8;
    QTest::newRow("invoice with the code drawn as path objects")
        << ZipArchive(Invoice(OfdPageXml(OfdPathObject(modules)))) << 0
        << QRectF(160, 10, side, side);
    std::map<QString, QByteArray> templated =
        Invoice(OfdPageXml({}, R"(<ofd:Template TemplateID="9"/>)"));
    templated["Doc_0/Document.xml"] = OfdDocumentXml(1, true);
    templated["Doc_0/Tpls/Tpl_0/Content.xml"] = OfdPageXml(kOfdImageObject);
    QTest::newRow("code on the template page the page is drawn on")
        << ZipArchive(templated) << 0 << kCodeArea;
    std::map<QString, QByteArray> pages = Invoice(OfdPageXml({}));
    pages["Doc_0/Document.xml"] = OfdDocumentXml(3, false);
    pages["Doc_0/Pages/Page_1/Content.xml"] = OfdPageXml(kOfdImageObject);
    pages["Doc_0/Pages/Page_2/Content.xml"] = OfdPageXml({});
    QTest::newRow("code on page 2 of 3") << ZipArchive(pages) << 2 << kCodeArea;
  }

  void codeOnItsPage() {
    QFETCH(QByteArray, file);
    QFETCH(int, page);
    QFETCH(QRectF, area);
    QVERIFY(!file.isEmpty());
    const service::DecodeResult result = service::DecodePicture(file, {});
    QCOMPARE(int(result.outcome), int(service::Outcome::Decoded));
    QCOMPARE(result.codes.size(), std::size_t(1));
    const service::Code& code = result.codes.front();
    QCOMPARE(code.text, kText);
    QCOMPARE(code.page, page);
    const QRectF points(area.topLeft() * kPointsPerMm, area.size() * kPointsPerMm);
    const QRectF within = points.adjusted(-3, -3, 3, 3);
    for (const service::Point& p : code.position)
      QVERIFY2(within.contains(p.x, p.y), qPrintable(QStringLiteral("(%1, %2)").arg(p.x).arg(p.y)));
  }

  // Archives made to hurt: each ends at once with a plain outcome, costing no more than the
  // limits.
  void hostileArchive_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("outcome");
    std::map<QString, QByteArray> bomb = Invoice(OfdPageXml(kOfdImageObject));
    bomb["Doc_0/Pages/Page_0/Content.xml"] = QByteArray(64 << 20, ' ');  // deflates to 64 KB
    QTest::newRow("zip bomb: a page inflating to 64 MB")
        << ZipArchive(bomb) << int(service::Outcome::TooLarge);
    std::map<QString, QByteArray> outside = Invoice(OfdPageXml(kOfdImageObject));
    outside["OFD.xml"] = OfdRootXml("../../etc/passwd");
    QTest::newRow("document root outside the archive")
        << ZipArchive(outside) << int(service::Outcome::Unreadable);
    std::map<QString, QByteArray> loop =
        Invoice(OfdPageXml({}, R"(<ofd:Template TemplateID="9"/>)"));
    loop["Doc_0/Document.xml"] = OfdDocumentXml(1, true);
    loop["Doc_0/Tpls/Tpl_0/Content.xml"] = OfdPageXml({}, R"(<ofd:Template TemplateID="9"/>)");
    QTest::newRow("template page drawn on itself")
        << ZipArchive(loop) << int(service::Outcome::NothingFound);
    std::map<QString, QByteArray> missing = Invoice(OfdPageXml(kOfdImageObject));
    missing.erase("Doc_0/Res/image_5.png");
    QTest::newRow("image resource missing")
        << ZipArchive(missing) << int(service::Outcome::NothingFound);
    std::map<QString, QByteArray> huge = Invoice(OfdPageXml(kOfdImageObject));
    huge["Doc_0/Document.xml"].replace("0 0 210 140", "0 0 100000 100000");
    QTest::newRow("page of 100 m square, drawn within the pixel limit")
        << ZipArchive(huge) << int(service::Outcome::Decoded);
    QTest::newRow("zip without OFD.xml")
        << ZipArchive({{"a.txt", "a"}}) << int(service::Outcome::Unreadable);
  }

  void hostileArchive() {
    QFETCH(QByteArray, file);
    QFETCH(int, outcome);
    QVERIFY(!file.isEmpty());
    const service::DecodeResult result = service::DecodePicture(file, {});
    QCOMPARE(int(result.outcome), outcome);
  }
};

QTEST_GUILESS_MAIN(OfdTest)
#include "OfdTest.moc"
