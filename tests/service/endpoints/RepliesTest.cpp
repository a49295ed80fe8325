#include "Replies.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

class RepliesTest : public QObject {
  Q_OBJECT

 private slots:
  void replyJson() {
    service::DecodeResult result;
    result.outcome = service::Outcome::Decoded;
    result.codes.push_back({.format = QStringLiteral("QR Code"),
                            .text = QStringLiteral("a\r\nb\nc\rd"),
                            .bytes = "a\r\nb\nc\rd"});
    // Bytes no character set reads: the text holds U+FFFD, the bytes are kept exactly.
    result.codes.push_back({.format = QStringLiteral("Code 128"),
                            .text = QStringLiteral("q\"u\\o\x01te\uFFFD"),
                            .bytes = "q\"u\\o\x01te\xff"});
    const QJsonObject json =
        QJsonDocument::fromJson(QByteArray::fromStdString(service::DecodeReplyJson(result, {})))
            .object();
    QVERIFY(json.value(QStringLiteral("status")).isDouble());
    QCOMPARE(json.value(QStringLiteral("status")).toInt(), 200);
    QCOMPARE(json.value(QStringLiteral("txt")).toString(),
             QStringLiteral("a<br />b<br />c<br />d<br />q\"u\\o\x01te\uFFFD"));
    const QJsonArray results = json.value(QStringLiteral("results")).toArray();
    QCOMPARE(results.size(), 2);
    QCOMPARE(results[0].toObject().value(QStringLiteral("text")).toString(),
             QStringLiteral("a\r\nb\nc\rd"));
    QCOMPARE(results[0].toObject().value(QStringLiteral("position")).toArray().size(), 4);
    QCOMPARE(QByteArray::fromBase64(
                 results[1].toObject().value(QStringLiteral("bytes")).toString().toLatin1()),
             QByteArray("q\"u\\o\x01te\xff"));
  }

  // GS1 content: the window's txt shows it as people read it; the result carries both forms,
  // and a structured-append part says which of how many it is.
  void replyOfGs1AndSequencePart() {
    service::DecodeResult result;
    result.outcome = service::Outcome::Decoded;
    result.codes.push_back({.format = QStringLiteral("DataBar Expanded"),
                            .text = QStringLiteral("0109521234543213\x1d"
                                                   "10AB"),
                            .symbologyIdentifier = QStringLiteral("]e0"),
                            .hri = QStringLiteral("(01)09521234543213(10)AB")});
    result.codes.push_back({.format = QStringLiteral("QR Code"),
                            .text = QStringLiteral("part"),
                            .eci = 26,
                            .sequence = {.index = 1, .count = 4, .id = QStringLiteral("95")}});
    const QJsonObject json =
        QJsonDocument::fromJson(QByteArray::fromStdString(service::DecodeReplyJson(result, {})))
            .object();
    QCOMPARE(json.value(QStringLiteral("txt")).toString(),
             QStringLiteral("(01)09521234543213(10)AB<br />part"));
    const QJsonArray results = json.value(QStringLiteral("results")).toArray();
    const QJsonObject gs1 = results[0].toObject();
    QCOMPARE(gs1.value(QStringLiteral("text")).toString(), QStringLiteral("0109521234543213\x1d"
                                                                          "10AB"));
    QCOMPARE(gs1.value(QStringLiteral("hri")).toString(),
             QStringLiteral("(01)09521234543213(10)AB"));
    QCOMPARE(gs1.value(QStringLiteral("symbologyIdentifier")).toString(), QStringLiteral("]e0"));
    QVERIFY(!gs1.contains(QStringLiteral("eci")));
    QVERIFY(!gs1.contains(QStringLiteral("sequence")));
    const QJsonObject part = results[1].toObject();
    QCOMPARE(part.value(QStringLiteral("eci")).toInt(), 26);
    const QJsonObject sequence = part.value(QStringLiteral("sequence")).toObject();
    QCOMPARE(sequence.value(QStringLiteral("index")).toInt(), 2);  // 1-based
    QCOMPARE(sequence.value(QStringLiteral("count")).toInt(), 4);
    QCOMPARE(sequence.value(QStringLiteral("id")).toString(), QStringLiteral("95"));
  }
};

QTEST_GUILESS_MAIN(RepliesTest)
#include "RepliesTest.moc"
