#include "Replies.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

service::Code MakeCode(const QString& format, const QString& text, const QByteArray& bytes = {}) {
  service::Code code;
  code.format = format;
  code.text = text;
  code.bytes = bytes;
  return code;
}

}  // namespace

class RepliesTest : public QObject {
  Q_OBJECT

 private slots:
  void replyJson() {
    service::DecodeResult result;
    result.outcome = service::Outcome::Decoded;
    result.codes.push_back(
        MakeCode(QStringLiteral("QR Code"), QStringLiteral("a\r\nb\nc\rd"), "a\r\nb\nc\rd"));
    // Bytes no character set reads: the text holds U+FFFD, the bytes are kept exactly.
    result.codes.push_back(MakeCode(QStringLiteral("Code 128"),
                                    QStringLiteral("q\"u\\o\x01te\uFFFD"), "q\"u\\o\x01te\xff"));
    const QJsonObject json =
        QJsonDocument::fromJson(QByteArray::fromStdString(service::DecodeReplyJson(result, {})))
            .object();
    QVERIFY(json.value(QStringLiteral("status")).isDouble());
    QCOMPARE(json.value(QStringLiteral("status")).toInt(), 200);
    QCOMPARE(json.value(QStringLiteral("txt")).toString(),
             QStringLiteral("a<br />b<br />c<br />d<br />q&quot;u\\o\x01te\uFFFD"));
    const QJsonArray results = json.value(QStringLiteral("results")).toArray();
    QCOMPARE(results.size(), 2);
    QCOMPARE(results[0].toObject().value(QStringLiteral("text")).toString(),
             QStringLiteral("a\r\nb\nc\rd"));
    QCOMPARE(results[0].toObject().value(QStringLiteral("position")).toArray().size(), 4);
    QCOMPARE(QByteArray::fromBase64(
                 results[1].toObject().value(QStringLiteral("bytes")).toString().toLatin1()),
             QByteArray("q\"u\\o\x01te\xff"));
  }

  // txt is HTML by its own "<br />": the texts in it are escaped, so that markup in a code
  // stays text for a client that shows txt as HTML; each result keeps the text as read.
  void txtEscaped_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("txt");
    QTest::newRow("a vCard whose name is markup")
        << QStringLiteral("BEGIN:VCARD\nFN:<img src=x onerror=alert(1)>\nEND:VCARD")
        << QStringLiteral("BEGIN:VCARD<br />FN:&lt;img src=x onerror=alert(1)&gt;<br />END:VCARD");
    QTest::newRow("an ampersand and quotes")
        << QStringLiteral("Tom & Jerry's \"show\" &amp;")
        << QStringLiteral("Tom &amp; Jerry&#39;s &quot;show&quot; &amp;amp;");
  }

  void txtEscaped() {
    QFETCH(QString, text);
    QFETCH(QString, txt);
    service::DecodeResult result;
    result.outcome = service::Outcome::Decoded;
    result.codes.push_back(MakeCode(QStringLiteral("QR Code"), text, text.toUtf8()));
    const QJsonObject json =
        QJsonDocument::fromJson(QByteArray::fromStdString(service::DecodeReplyJson(result, {})))
            .object();
    QCOMPARE(json.value(QStringLiteral("txt")).toString(), txt);
    QCOMPARE(json.value(QStringLiteral("results")).toArray()[0].toObject().value("text").toString(),
             text);
  }

  // GS1 content: the window's txt shows it as people read it; the result carries both forms,
  // and a structured-append part says which of how many it is.
  void replyOfGs1AndSequencePart() {
    service::DecodeResult result;
    result.outcome = service::Outcome::Decoded;
    service::Code dataBar =
        MakeCode(QStringLiteral("DataBar Expanded"), QStringLiteral("0109521234543213\x1d"
                                                                    "10AB"));
    dataBar.symbologyIdentifier = QStringLiteral("]e0");
    dataBar.hri = QStringLiteral("(01)09521234543213(10)AB");
    result.codes.push_back(dataBar);
    service::Code piece = MakeCode(QStringLiteral("QR Code"), QStringLiteral("part"));
    piece.eci = 26;
    piece.sequence = {1, 4, QStringLiteral("95")};
    result.codes.push_back(piece);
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

  // A file of several pages: each result says its page; txt and message name the pages only
  // where codes come from more than one, and the message says when pages were left unread or
  // given up on for time. An animation's pages are frames.
  void pagesNamed_data() {
    QTest::addColumn<QList<int>>("pages");
    QTest::addColumn<int>("pageCount");
    QTest::addColumn<int>("pagesSearched");
    QTest::addColumn<bool>("frames");
    QTest::addColumn<QList<int>>("givenUp");
    QTest::addColumn<QString>("txt");
    QTest::addColumn<QString>("message");
    QTest::newRow("codes on pages 1 and 3")
        << QList<int>{1, 3, 3} << 3 << 3 << false << QList<int>{}
        << QStringLiteral("第 1 页：c1<br />第 3 页：c2<br />第 3 页：c3")
        << QStringLiteral("识别成功：共 3 个码（第 1 页：QR Code；第 3 页：QR Code、QR Code）");
    QTest::newRow("every code on page 2 of 2")
        << QList<int>{2, 2} << 2 << 2 << false << QList<int>{} << QStringLiteral("c1<br />c2")
        << QStringLiteral("识别成功：共 2 个码（QR Code、QR Code）");
    QTest::newRow("single picture") << QList<int>{0} << 0 << 0 << false << QList<int>{}
                                    << QStringLiteral("c1") << QStringLiteral("识别成功：QR Code");
    QTest::newRow("pages left unread")
        << QList<int>{4} << 3000 << 19 << false << QList<int>{} << QStringLiteral("c1")
        << QStringLiteral("识别成功：QR Code（文件共 3000 页，只识别了前 19 页）");
    QTest::newRow("nothing on the pages read")
        << QList<int>{} << 3000 << 50 << false << QList<int>{} << QString()
        << QStringLiteral(
               "未在图片中找到可识别的二维码或条形码（文件共 3000 页，只识别了前 50 页）");
    QTest::newRow("codes on frames 1 and 3 of an animation")
        << QList<int>{1, 3} << 4 << 4 << true << QList<int>{}
        << QStringLiteral("第 1 帧：c1<br />第 3 帧：c2")
        << QStringLiteral("识别成功：共 2 个码（第 1 帧：QR Code；第 3 帧：QR Code）");
    QTest::newRow("frames of an animation left unread")
        << QList<int>{} << 100001 << 50 << true << QList<int>{} << QString()
        << QStringLiteral(
               "未在图片中找到可识别的二维码或条形码（文件共 100001 帧，只识别了前 50 帧）");
    QTest::newRow("slow first page given up, code on the second")
        << QList<int>{2} << 2 << 2 << false << QList<int>{1} << QStringLiteral("c1")
        << QStringLiteral("识别成功：QR Code（第 1 页在限定时间内未能识别完，已放弃）");
    QTest::newRow("one page of three given up, nothing on the others")
        << QList<int>{} << 3 << 3 << false << QList<int>{2} << QString()
        << QStringLiteral(
               "识别未完成：第 2 页在限定时间内未能识别完，已放弃；"
               "其余各页未找到可识别的二维码或条形码");
    QTest::newRow("the only page given up")
        << QList<int>{} << 1 << 1 << false << QList<int>{1} << QString()
        << QStringLiteral("识别未完成：页面在限定时间内未能识别完，已放弃");
    QTest::newRow("picture given up")
        << QList<int>{} << 0 << 0 << false << QList<int>{1} << QString()
        << QStringLiteral("识别未完成：图片在限定时间内未能识别完，已放弃");
  }

  void pagesNamed() {
    QFETCH(QList<int>, pages);
    QFETCH(int, pageCount);
    QFETCH(int, pagesSearched);
    QFETCH(bool, frames);
    QFETCH(QList<int>, givenUp);
    QFETCH(QString, txt);
    QFETCH(QString, message);
    service::DecodeResult result;
    result.outcome = pages.isEmpty() ? service::Outcome::NothingFound : service::Outcome::Decoded;
    result.pages = pageCount;
    result.pagesSearched = pagesSearched;
    result.frames = frames;
    result.pagesGivenUp.assign(givenUp.begin(), givenUp.end());
    for (int page : pages) {
      const QString text = QStringLiteral("c%1").arg(result.codes.size() + 1);
      service::Code code = MakeCode(QStringLiteral("QR Code"), text, text.toUtf8());
      code.page = page;
      result.codes.push_back(code);
    }
    const QJsonObject json =
        QJsonDocument::fromJson(QByteArray::fromStdString(service::DecodeReplyJson(result, {})))
            .object();
    QCOMPARE(json.value(QStringLiteral("txt")).toString(), txt);
    QCOMPARE(json.value(QStringLiteral("message")).toString(), message);
    const QJsonArray results = json.value(QStringLiteral("results")).toArray();
    QCOMPARE(results.size(), pages.size());
    for (qsizetype i = 0; i < pages.size(); ++i) {
      const QJsonValue page = results[i].toObject().value(QStringLiteral("page"));
      // A single picture's results carry no page.
      QCOMPARE(page.isUndefined(), pages[i] == 0);
      if (pages[i] > 0) QCOMPARE(page.toInt(), pages[i]);
    }
  }

  // A file that does not read says why where it knows: damaged, or locked by a password.
  void unreadableMessage_data() {
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<QString>("message");
    QTest::newRow("damaged or of no known format")
        << false
        << QStringLiteral(
               "无法读取图片：文件不是 GIF、PNG、JPEG、BMP、WebP、TIFF、HEIC、AVIF 图片或 "
               "PDF，或已损坏");
    QTest::newRow("PDF that needs its password")
        << true << QStringLiteral("无法读取文件：PDF 已加密，需要密码才能打开，请先去除密码再上传");
  }

  void unreadableMessage() {
    QFETCH(bool, encrypted);
    QFETCH(QString, message);
    service::DecodeResult result;
    result.outcome = service::Outcome::Unreadable;
    result.encrypted = encrypted;
    const QJsonObject json =
        QJsonDocument::fromJson(QByteArray::fromStdString(service::DecodeReplyJson(result, {})))
            .object();
    QCOMPARE(json.value(QStringLiteral("status")).toInt(), 500);
    QCOMPARE(json.value(QStringLiteral("message")).toString(), message);
  }
};

QTEST_GUILESS_MAIN(RepliesTest)
#include "RepliesTest.moc"
