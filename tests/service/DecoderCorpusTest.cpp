/*
 * Runs the decoder service on a golden corpus and checks each picture's reply against stored
 * expectations. initTestCase starts service_ on corpus_ through StartOnCorpus. picture_data pairs
 * every NAME.txt with NAME.format, which lists one format per line, and picture uploads
 * corpus_.picture(NAME) as ToolRequest builds it. An empty format list means no code is expected,
 * so the reply must be status 500 with the not-found message.
 */
#include "DecoderHarness.h"
#include "ServiceHelpers.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QTest>

// Each picture of the golden corpus, uploaded as the window uploads it, gives its
// expected text and formats.
class DecoderCorpusTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QByteArray qr;
    const QString ready = StartOnCorpus(corpus_, service_, qr);
    QVERIFY2(ready.isEmpty(), qPrintable(ready));
  }

  void cleanupTestCase() { VERIFY_CLEAN_EXIT(service_); }

  void picture_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("txt");
    QTest::addColumn<QStringList>("formats");
    const QDir dir(corpus_.dir());
    const QStringList expectations =
        dir.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
    // At least 20 expectations, so a missing or emptied corpus folder fails instead of passing
    // with no rows.
    QVERIFY(expectations.size() >= 20);
    for (const QString& file : expectations) {
      const QString name = QFileInfo(file).completeBaseName();
      const QString txt = QString::fromUtf8(ReadFileBytes(dir.filePath(file)));
      const QStringList formats =
          QString::fromUtf8(ReadFileBytes(dir.filePath(name + QStringLiteral(".format"))))
              .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
      QTest::newRow(qPrintable(name)) << corpus_.picture(name) << txt << formats;
    }
  }

  void picture() {
    QFETCH(QString, path);
    QFETCH(QString, txt);
    QFETCH(QStringList, formats);
    const QByteArray bytes = ReadFileBytes(path);
    QVERIFY(!bytes.isEmpty());

    const HttpReply reply = Exchange(
        service_.port(), ToolRequest(service_.address(), bytes, QFileInfo(path).fileName()));
    QVERIFY(reply.complete);
    QCOMPARE(reply.statusLine, QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(reply.header("content-type"), QByteArray("application/json; charset=utf-8"));
    const QJsonObject json = reply.json();
    QVERIFY2(json.value(QStringLiteral("status")).isDouble(), reply.body.constData());
    // Status 200 when formats are listed, otherwise 500.
    QCOMPARE(json.value(QStringLiteral("status")).toInt(), formats.isEmpty() ? 500 : 200);
    QCOMPARE(json.value(QStringLiteral("txt")).toString(), txt);

    QStringList found;
    for (const QJsonValue& r : json.value(QStringLiteral("results")).toArray())
      found << r.toObject().value(QStringLiteral("format")).toString();
    // Formats are compared in order, so results must come back in the order that the .format file
    // lists them.
    QCOMPARE(found, formats);

    // The status bar names what was found, and how many when there are several.
    const QString message = json.value(QStringLiteral("message")).toString();
    QVERIFY(!message.isEmpty());
    if (formats.isEmpty())
      QCOMPARE(message, QStringLiteral("未在图片中找到可识别的二维码或条形码"));
    // Every found format must be named in the message, and with more than one, their count as
    // well.
    for (const QString& format : formats) QVERIFY2(message.contains(format), qPrintable(message));
    if (formats.size() > 1)
      QVERIFY2(message.contains(QString::number(formats.size())), qPrintable(message));
  }

 private:
  Corpus corpus_;
  // Two decoding threads for the whole run.
  DecoderProcess service_{{QStringLiteral("--threads"), QStringLiteral("2")}};
};

QTEST_GUILESS_MAIN(DecoderCorpusTest)
#include "DecoderCorpusTest.moc"
