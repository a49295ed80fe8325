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
    result.codes.push_back(
        {QStringLiteral("QR Code"), QStringLiteral("a\r\nb\nc\rd"), "a\r\nb\nc\rd", {}});
    // Bytes no character set reads: the text holds U+FFFD, the bytes are kept exactly.
    result.codes.push_back({QStringLiteral("Code 128"),
                            QStringLiteral("q\"u\\o\x01te\uFFFD"),
                            "q\"u\\o\x01te\xff",
                            {}});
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
};

QTEST_GUILESS_MAIN(RepliesTest)
#include "RepliesTest.moc"
