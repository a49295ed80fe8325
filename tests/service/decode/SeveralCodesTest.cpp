#include "Decode.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>

namespace {

struct Placed {
  QString format;
  QString text;
  QRect at;
};

// A code drawn by Debian's qrencode or zint; null where the tool is missing or fails.
QImage Drawn(const QTemporaryDir& dir, const QString& program, const QStringList& args) {
  static int count = 0;
  const QString path = dir.filePath(QStringLiteral("code-%1.png").arg(++count));
  QProcess p;
  p.start(program, args + QStringList{QStringLiteral("-o"), path});
  if (!p.waitForFinished(30000) || p.exitCode() != 0) return {};
  return QImage(path);
}

}  // namespace

// A page of several codes of different formats, one content twice: the search finds each
// symbol once, in its place, whichever passes and engines read it.
class SeveralCodesTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    for (const char* tool : {"qrencode", "zint"})
      if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
        QSKIP("qrencode or zint missing (scripts/setup installs them)");
    QVERIFY(dir_.isValid());
    const QString qr = QStringLiteral("qrencode"), zint = QStringLiteral("zint");
    const struct {
      QString format, text, program;
      QStringList args;
      QPoint at;
    } codes[] = {
        {QStringLiteral("QR Code"),
         QStringLiteral("gate 7"),
         qr,
         {QStringLiteral("-s"), QStringLiteral("5"), QStringLiteral("gate 7")},
         {80, 80}},
        {QStringLiteral("Code 128"),
         QStringLiteral("VLM-2026-42"),
         zint,
         {QStringLiteral("-b"), QStringLiteral("20"), QStringLiteral("--scale=2"),
          QStringLiteral("-d"), QStringLiteral("VLM-2026-42")},
         {520, 100}},
        {QStringLiteral("Data Matrix"),
         QStringLiteral("lot 4711"),
         zint,
         {QStringLiteral("-b"), QStringLiteral("71"), QStringLiteral("--scale=6"),
          QStringLiteral("-d"), QStringLiteral("lot 4711")},
         {1200, 90}},
        {QStringLiteral("EAN-13"),
         QStringLiteral("9780804816632"),
         zint,
         {QStringLiteral("-b"), QStringLiteral("13"), QStringLiteral("--scale=2"),
          QStringLiteral("-d"), QStringLiteral("978080481663")},
         {100, 560}},
        {QStringLiteral("QR Code"),
         QStringLiteral("gate 7"),
         qr,
         {QStringLiteral("-s"), QStringLiteral("5"), QStringLiteral("gate 7")},
         {900, 560}},
    };
    QImage page(1400, 950, QImage::Format_Grayscale8);
    page.fill(Qt::white);
    QPainter painter(&page);
    for (const auto& c : codes) {
      const QImage drawn = Drawn(dir_, c.program, c.args);
      QVERIFY2(!drawn.isNull(), qPrintable(c.program + QLatin1Char(' ') + c.args.join(' ')));
      const QRect at(c.at, drawn.size());
      QVERIFY2(page.rect().contains(at), qPrintable(c.text));
      for (const Placed& other : placed_) QVERIFY2(!other.at.intersects(at), qPrintable(c.text));
      painter.drawImage(c.at, drawn);
      placed_.push_back({c.format, c.text, at});
    }
    painter.end();
    QBuffer buffer(&picture_);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(page.save(&buffer, "PNG"));
  }

  void everyCodeOnceInItsPlace_data() {
    QTest::addColumn<service::ReadMode>("mode");
    QTest::newRow("search for all codes") << service::ReadMode::AllCodes;
    // The retry after a worker crashed on the picture.
    QTest::newRow("cautious search for all codes") << service::ReadMode::AllCodesCautiously;
  }

  void everyCodeOnceInItsPlace() {
    QFETCH(service::ReadMode, mode);
    service::PictureLimits limits;
    limits.searchBudget = std::chrono::minutes(10);  // the passes, not the clock, decide
    const service::DecodeResult result = service::DecodePicture(picture_, limits, mode);
    QStringList found;
    for (const service::Code& c : result.codes) {
      found << QStringLiteral("%1: %2 at %3,%4")
                   .arg(c.format, c.text)
                   .arg(c.position[0].x)
                   .arg(c.position[0].y);
    }
    QVERIFY2(result.codes.size() == placed_.size(), qPrintable(found.join(" | ")));
    for (const Placed& p : placed_) {
      int inPlace = 0;
      for (const service::Code& c : result.codes) {
        QPoint centre;
        for (const service::Point& corner : c.position) centre += QPoint(corner.x, corner.y);
        centre /= 4;
        inPlace += c.format == p.format && c.text == p.text && p.at.contains(centre);
      }
      QVERIFY2(inPlace == 1, qPrintable(p.text + QStringLiteral(" in ") + found.join(" | ")));
    }
  }

 private:
  QTemporaryDir dir_;
  std::vector<Placed> placed_;
  QByteArray picture_;
};

QTEST_GUILESS_MAIN(SeveralCodesTest)
#include "SeveralCodesTest.moc"
