#include "Decode.h"
#include "FormatSamples.h"
#include "SharedPictures.h"
#include "bars/Evidence.h"

#include <QPainter>
#include <QTest>
#include <QTransform>

// Readings of linear symbols that must not come back (pieces of symbols, symbols without
// their quiet zones, noise), whole symbols that must, and an EAN-13 with its add-on once.
namespace {

// A symbol's modules as zint writes them, '1' dark.
QByteArray Modules(const QString& symbology, const QString& data) {
  return ZintDump({QStringLiteral("-b"), symbology, QStringLiteral("-d"), data}).value(0);
}

// The modules black on white, `scale` pixels a module, `height` modules tall, with `quiet`
// modules of paper on each side and ten above and below; `beside` dark modules are drawn at
// the left end, `gap` modules before the symbol: print that leaves it no quiet zone.
QImage Printed(const QByteArray& modules, int scale = 3, int quiet = 12, int beside = 0,
               int gap = 0) {
  if (modules.isEmpty()) return {};
  const int height = std::max<int>(30, int(modules.size()) / 3);
  QImage image((int(modules.size()) + 2 * quiet + beside + gap) * scale, (height + 20) * scale,
               QImage::Format_Grayscale8);
  image.fill(255);
  QPainter painter(&image);
  const int start = quiet + beside + gap;
  for (int i = 0; i < beside; i += 2)
    painter.fillRect((quiet + i) * scale, 10 * scale, scale, height * scale, Qt::black);
  for (qsizetype i = 0; i < modules.size(); ++i)
    if (modules[i] == '1')
      painter.fillRect((start + int(i)) * scale, 10 * scale, scale, height * scale, Qt::black);
  return image;
}

QImage Turned(const QImage& image, double degrees) {
  QImage turned = image.convertToFormat(QImage::Format_RGB32)
                      .transformed(QTransform().rotate(degrees), Qt::SmoothTransformation);
  QImage out(turned.size(), QImage::Format_RGB32);
  out.fill(Qt::white);
  QPainter(&out).drawImage(0, 0, turned);
  return out;
}

// ImageMagick's picture of `arguments` (e.g. "plasma:", "+noise"), grey PNG bytes.
QByteArray Magick(const QStringList& arguments) {
  QString failure;
  const QByteArray out =
      Converted({}, QStringLiteral("txt"), QStringLiteral("convert"),
                arguments + QStringList{QStringLiteral("-strip"), QStringLiteral("-colorspace"),
                                        QStringLiteral("gray"), QStringLiteral("OUT")},
                QStringLiteral("png"), &failure);
  if (out.isEmpty()) qWarning("convert: %s", qPrintable(failure));
  return out;
}

// One A4 page of the pictures as deflated grey images side by side, two to a row.
QByteArray PdfPage(const QList<QByteArray>& pictures) {
  PdfWriter pdf;
  const int pages = pdf.reserve();
  QByteArray content, names;
  for (qsizetype i = 0; i < pictures.size(); ++i) {
    const QImage grey = QImage::fromData(pictures[i]).convertToFormat(QImage::Format_Grayscale8);
    QByteArray samples;
    for (int y = 0; y < grey.height(); ++y)
      samples.append(reinterpret_cast<const char*>(grey.constScanLine(y)), grey.width());
    const int image =
        pdf.addStream("<</Type/XObject/Subtype/Image/Width " + QByteArray::number(grey.width()) +
                          "/Height " + QByteArray::number(grey.height()) +
                          "/ColorSpace/DeviceGray/BitsPerComponent 8/Filter/FlateDecode>>",
                      qCompress(samples).mid(4));
    const QByteArray name = "/Im" + QByteArray::number(i);
    names += name + ' ' + QByteArray::number(image) + " 0 R";
    const int x = 20 + int(i % 2) * 290, y = 842 - 20 - int(i / 2 + 1) * 210;
    content += "q 270 0 0 200 " + QByteArray::number(x) + ' ' + QByteArray::number(y) + " cm " +
               name + " Do Q\n";
  }
  const int contents = pdf.addStream("<<>>", content);
  const int page = pdf.add("<</Type/Page/Parent " + QByteArray::number(pages) +
                           " 0 R/MediaBox[0 0 595 842]/Contents " + QByteArray::number(contents) +
                           " 0 R/Resources<</XObject<<" + names + ">>>>>>");
  return pdf.finish({page}, pages);
}

QStringList Texts(const service::DecodeResult& result) {
  QStringList texts;
  for (const service::Code& c : result.codes) texts << c.format + QStringLiteral(": ") + c.text;
  return texts;
}

// Noise and texture photographed or scanned: no bars of any code in them.
QList<QByteArray> NoisePictures() {
  const QString size = QStringLiteral("640x480");
  const auto seeded = [&](int seed, const QStringList& rest) {
    return Magick(
        QStringList{QStringLiteral("-seed"), QString::number(seed), QStringLiteral("-size"), size} +
        rest);
  };
  return {
      seeded(1, {QStringLiteral("plasma:fractal")}),
      seeded(2, {QStringLiteral("xc:gray50"), QStringLiteral("+noise"), QStringLiteral("Random")}),
      // Streaks, as of wood, brushed metal or fabric.
      seeded(3, {QStringLiteral("xc:"), QStringLiteral("+noise"), QStringLiteral("Random"),
                 QStringLiteral("-motion-blur"), QStringLiteral("0x30+3"),
                 QStringLiteral("-normalize")}),
      seeded(4,
             {QStringLiteral("xc:"), QStringLiteral("+noise"), QStringLiteral("Random"),
              QStringLiteral("-motion-blur"), QStringLiteral("0x20+90"),
              QStringLiteral("-normalize"), QStringLiteral("-threshold"), QStringLiteral("50%")}),
      // Stripes of random widths: bars and spaces of every width in every order.
      Magick({QStringLiteral("-seed"), QStringLiteral("5"), QStringLiteral("-size"),
              QStringLiteral("213x3"), QStringLiteral("xc:"), QStringLiteral("+noise"),
              QStringLiteral("Random"), QStringLiteral("-channel"), QStringLiteral("G"),
              QStringLiteral("-separate"), QStringLiteral("-threshold"), QStringLiteral("50%"),
              QStringLiteral("-scale"), size + u'!', QStringLiteral("-blur"),
              QStringLiteral("0x0.8")}),
      // Scanned paper: fibres and grain.
      seeded(6, {QStringLiteral("xc:white"), QStringLiteral("-attenuate"), QStringLiteral("2"),
                 QStringLiteral("+noise"), QStringLiteral("Multiplicative"),
                 QStringLiteral("-blur"), QStringLiteral("0x1")}),
  };
}

}  // namespace

class BarEvidenceTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { service::ConfigurePictureReading({}); }

  void refused_data() {
    QTest::addColumn<QImage>("picture");
    const QByteArray itf = Modules(QStringLiteral("C25INTER"), QStringLiteral("1234567890"));
    QTest::newRow("ITF of four digits")
        << Printed(Modules(QStringLiteral("C25INTER"), QStringLiteral("1234")));
    QTest::newRow("half an ITF symbol") << Printed(itf.left(itf.size() / 2 + 3));
    QTest::newRow("EAN-13 without its quiet zone")
        << Printed(Modules(QStringLiteral("EANX"), QStringLiteral("590123412345")), 3, 12, 12, 2);
    // One character and its start and stop out of a longer symbol, stripes beside it.
    const QByteArray code39 = Modules(QStringLiteral("CODE39"), QStringLiteral("A"));
    QTest::newRow("Code 39 piece among stripes") << Printed(code39, 3, 12, 16, 3);
    const QList<QByteArray> noise = NoisePictures();
    for (qsizetype i = 0; i < noise.size(); ++i)
      QTest::newRow(qPrintable(QStringLiteral("noise picture %1").arg(i + 1)))
          << QImage::fromData(noise[i]);
  }

  void refused() {
    QFETCH(QImage, picture);
    QVERIFY(!picture.isNull());
    const service::DecodeResult result = DecodedThoroughly(picture);
    QVERIFY2(result.codes.empty(), qPrintable(Texts(result).join(QLatin1Char('|'))));
  }

  // The images of a PDF page are searched each alone and the page drawn whole.
  void nothingOnAPdfPageOfNoise() {
    const service::DecodeResult result = DecodedThoroughly(PdfPage(NoisePictures()));
    QCOMPARE(result.outcome, service::Outcome::NothingFound);
    QVERIFY2(result.codes.empty(), qPrintable(Texts(result).join(QLatin1Char('|'))));
  }

  // ZXing 1.4 reads an ITF symbol from its far end too, into another text at the same place:
  // the start and stop patterns tell which reading is right.
  void itfReadBothWays() {
    const QByteArray modules = Modules(QStringLiteral("C25INTER"), QStringLiteral("563668"));
    const QImage picture = Printed(modules);
    const int left = 12 * 3, right = left + int(modules.size()) * 3, top = 10 * 3,
              bottom = picture.height() - top;
    service::Code forward;
    forward.format = QStringLiteral("ITF");
    forward.text = QStringLiteral("563668");
    forward.position = {service::Point{left, top}, service::Point{right, top},
                        service::Point{right, bottom}, service::Point{left, bottom}};
    service::Code backward = forward;
    backward.text = QStringLiteral("087646");
    backward.position = {service::Point{right, bottom}, service::Point{left, bottom},
                         service::Point{left, top}, service::Point{right, top}};
    std::vector<service::Code> codes{backward, forward};
    service::decode::bars::DropPiecesOfOthers(picture, codes);
    QCOMPARE(codes.size(), std::size_t(1));
    QCOMPARE(codes.front().text, forward.text);
  }

  void read_data() {
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<QString>("expected");
    const auto row = [](const char* name, const char* symbology, const char* data,
                        const char* expected, double degrees = 0) {
      const QImage printed =
          Printed(Modules(QString::fromLatin1(symbology), QString::fromLatin1(data)));
      QTest::newRow(name) << (degrees != 0 ? Turned(printed, degrees) : printed)
                          << QString::fromLatin1(expected);
    };
    row("EAN-13", "EANX", "590123412345", "EAN-13: 5901234123457");
    row("EAN-13 turned by 12 degrees", "EANX", "590123412345", "EAN-13: 5901234123457", 12);
    row("Code 128", "CODE128", "Velmarin-26", "Code 128: Velmarin-26");
    row("Code 39", "CODE39", "VELMARIN", "Code 39: VELMARIN");
    row("Codabar", "CODABAR", "A1234567B", "Codabar: A1234567B");
    row("ITF of ten digits", "C25INTER", "1234567890", "ITF: 1234567890");
    row("ITF of six digits turned by 8 degrees", "C25INTER", "123456", "ITF: 123456", 8);
    // Turned well away from rows and columns and blurred: read across the bar region.
    const struct {
      const char* symbology;
      const char* data;
      const char* expected;
    } turned[] = {
        {"EANX", "590123412345+12", "EAN-13: 590123412345712"},
        {"UPCA", "01234567890", "UPC-A: 012345678905"},
        {"EANX", "1234567", "EAN-8: 12345670"},
        {"CODE128", "Velmarin-26", "Code 128: Velmarin-26"},
        {"CODE93", "CODE93", "Code 93: CODE93"},
        {"CODABAR", "A40156B", "Codabar: A40156B"},
        {"C25INTER", "12345678", "ITF: 12345678"},
    };
    for (const auto& t : turned)
      for (int degrees : {35, 60}) {
        QImage picture = Turned(
            Printed(Modules(QString::fromLatin1(t.symbology), QString::fromLatin1(t.data)), 2),
            degrees);
        picture =
            picture.scaled(picture.size() * 0.7, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QTest::newRow(qPrintable(QStringLiteral("%1 turned by %2, blurred")
                                     .arg(QString::fromLatin1(t.expected).section(u':', 0, 0))
                                     .arg(degrees)))
            << picture << QString::fromLatin1(t.expected);
      }
    // Its add-on once, joined; never the bare symbol beside (the symbol on end put them side
    // by side, not overlapping).
    const QImage withAddOn = QImage::fromData(
        Converted({}, QStringLiteral("txt"), QStringLiteral("zint"),
                  {QStringLiteral("-b"), QStringLiteral("EANX"), QStringLiteral("-d"),
                   QStringLiteral("590123412345+12345"), QStringLiteral("--scale"),
                   QStringLiteral("2"), QStringLiteral("--whitesp"), QStringLiteral("15"),
                   QStringLiteral("-o"), QStringLiteral("OUT")},
                  QStringLiteral("png")));
    for (int degrees : {0, 90, 180})
      QTest::newRow(qPrintable(QStringLiteral("EAN-13 with add-on turned by %1").arg(degrees)))
          << Turned(withAddOn, degrees) << QStringLiteral("EAN-13: 590123412345712345");
  }

  void read() {
    QFETCH(QImage, picture);
    QFETCH(QString, expected);
    QVERIFY(!picture.isNull());
    QCOMPARE(Texts(DecodedThoroughly(picture)), QStringList{expected});
  }
};

QTEST_GUILESS_MAIN(BarEvidenceTest)
#include "BarEvidenceTest.moc"
