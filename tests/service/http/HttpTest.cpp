// Requests in the forms clients send, and the ones the service refuses, on one service.

#include "DecoderHarness.h"
#include "ServiceHelpers.h"
#include "UploadRequest.h"

#include <QImage>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

class HttpTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    const QString ready = StartOnCorpus(corpus_, service_, qr_);
    QVERIFY2(ready.isEmpty(), qPrintable(ready));
  }

  void cleanupTestCase() { VERIFY_CLEAN_EXIT(service_); }

  void requestForms_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("connection");
    const QByteArray jpeg = ReadFileBytes(corpus_.picture(QStringLiteral("qr-utf8-chinese")));
    QTest::newRow("window: HTTP/1.0 keep-alive, RFC 2047 file name, JPEG as image/png")
        << ToolRequest(service_.address(), jpeg) << QByteArray("keep-alive");
    const QByteArray boundary = "----WebKitFormBoundaryq1w2e3r4t5y6u7i8";
    QByteArray body =
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n--" +
        boundary +
        "\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"%E4%BA%8C.jpg\"\r\n"
        "Content-Type: image/jpeg\r\n\r\n" +
        jpeg + "\r\n--" + boundary + "--\r\n";
    QTest::newRow("HTTP/1.1 body in chunks")
        << ChunkedUpload(jpeg, 4000, "keep-alive") << QByteArray("keep-alive");
    QTest::newRow("browser: HTTP/1.1, a text field first, quoted boundary")
        << "POST /qrcode/deqrByImages.shtml HTTP/1.1\r\nHost: " + service_.address().toUtf8() +
               "\r\nContent-Type: multipart/form-data; boundary=\"" + boundary +
               "\"\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body
        << QByteArray("keep-alive");
  }

  void requestForms() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, connection);
    RawConnection c(service_.port());
    QVERIFY(c.send(request));
    const HttpReply reply = c.read();
    QVERIFY(reply.complete);
    QCOMPARE(reply.statusLine, QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(reply.json().value(QStringLiteral("status")).toInt(), 200);
    QCOMPARE(reply.json().value(QStringLiteral("txt")).toString(),
             QStringLiteral("欢迎使用二维码识别：你好，世界"));
    QCOMPARE(reply.header("connection"), connection);
    // The connection stays usable for a next request.
    QVERIFY(c.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
    QCOMPARE(c.read().body, QByteArray("ok"));
  }

  void pipelinedRequests_data() {
    QTest::addColumn<QByteArray>("first");
    QTest::newRow("a body on a GET")
        << "GET /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"_qba;
    QTest::newRow("empty lines after the request")
        << "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n\r\n\r\n"_qba;
  }

  void pipelinedRequests() {
    QFETCH(QByteArray, first);
    RawConnection c(service_.port());
    QVERIFY(c.send(first + "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    for (int i = 0; i < 2; ++i) {
      const HttpReply reply = c.read(std::chrono::seconds(20));
      QVERIFY2(reply.complete, qPrintable(QStringLiteral("reply %1").arg(i + 1)));
      QCOMPARE(reply.status, 200);
      QCOMPARE(reply.body, QByteArray("ok"));
    }
    QVERIFY(c.closedWithin(std::chrono::seconds(20)));
  }

  // HTTP/1.0 has no chunks: after a chunked body the next request's start is not to be
  // trusted, so the connection closes after the reply, keep-alive or not.
  void chunkedHttp10Closes() {
    RawConnection c(service_.port());
    QVERIFY(
        c.send("POST /healthz HTTP/1.0\r\nConnection: keep-alive\r\n"
               "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n"
               "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
    const HttpReply first = c.read(std::chrono::seconds(20));
    QVERIFY(first.complete);
    QCOMPARE(first.header("connection"), QByteArray("close"));
    QVERIFY(c.closedWithin(std::chrono::seconds(20)));
  }

  void expectContinue() {
    const QByteArray body = Form("upload", qr_, "b0undary");
    RawConnection c(service_.port());
    QVERIFY(
        c.send("POST /qrcode/deqrByImages.shtml HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
               "Content-Type: multipart/form-data; boundary=b0undary\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\n\r\n"));
    QCOMPARE(c.read(std::chrono::seconds(30), true).statusLine,
             QByteArray("HTTP/1.1 100 Continue"));
    QVERIFY(c.send(body));
    QCOMPARE(c.read().json().value(QStringLiteral("txt")).toString(),
             QStringLiteral("Hello, Velmarin! 0123456789"));
  }

  void curlCommandLine() {
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty()) QSKIP("curl is not installed");
    QProcess p;
    p.start(curl, {QStringLiteral("-sS"), QStringLiteral("-F"),
                   QStringLiteral("upload=@") + corpus_.picture(QStringLiteral("ean13")),
                   QStringLiteral("http://%1/qrcode/deqrByImages.shtml").arg(service_.address())});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    const HttpReply reply{true, {}, 200, {}, p.readAllStandardOutput()};
    QCOMPARE(reply.json().value(QStringLiteral("status")).toInt(), 200);
    QCOMPARE(reply.json().value(QStringLiteral("txt")).toString(), QStringLiteral("6901234567892"));
  }

  void recognitionLibraryRequest() {
    recognition::UploadOptions options;
    options.host = service_.address();
    options.userAgent = "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 5.1; Trident/4.0)";
    const QString reply =
        recognition::PostPicture(corpus_.picture(QStringLiteral("qr-multiline")), options);
    const HttpReply parsed{true, {}, 200, {}, reply.toUtf8()};
    QCOMPARE(parsed.json().value(QStringLiteral("txt")).toString(),
             QStringLiteral("first line<br />second line<br />third line<br />last"));
  }

  void accessLog() {
    const HttpReply reply = Exchange(service_.port(), Upload(qr_));
    QCOMPARE(reply.json().value(QStringLiteral("status")).toInt(), 200);
    // time, peer, method, path, HTTP status, reply status, bytes received, milliseconds
    const QRegularExpression line(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT[\\d:.]+Z 127\\.0\\.0\\.1:\\d+ POST "
                       "/qrcode/deqrByImages\\.shtml 200 200 "
                       "%1 \\d+ms$")
            .arg(Upload(qr_).size()),
        QRegularExpression::MultilineOption);
    // The line follows the reply.
    QTRY_VERIFY_WITH_TIMEOUT(line.match(QString::fromUtf8(service_.log())).hasMatch(), 30000);
    QVERIFY(!service_.log().contains("Hello, Velmarin"));  // never the decoded text
  }

  void badInputs_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("statusLine");
    QTest::addColumn<int>("replyStatus");
    QTest::addColumn<QString>("message");
    const QByteArray ok = "HTTP/1.1 200 OK";
    QTest::newRow("bytes that are no picture")
        << Upload(QByteArray("GIF8 is not enough to be a picture").repeated(20)) << ok << 500
        << QStringLiteral("无法读取图片");
    QTest::newRow("truncated PNG")
        << Upload(qr_.left(qr_.size() * 2 / 3)) << ok << 500 << QStringLiteral("无法读取图片");
    QImage pixel(1, 1, QImage::Format_RGB32);
    pixel.fill(Qt::white);
    QTest::newRow("one-pixel picture")
        << Upload(EncodeImage(pixel, "PNG")) << ok << 500 << QStringLiteral("未在图片中找到");
    QTest::newRow("tiny file claiming 100000 x 100000 pixels")
        << Upload(PixelBomb()) << ok << 500 << QStringLiteral("100000 × 100000");
    QTest::newRow("no upload part")
        << Post("multipart/form-data; boundary=XyZ", Form("file", qr_, "XyZ"))
        << QByteArray("HTTP/1.1 400 Bad Request") << 400 << QStringLiteral("upload");
    QTest::newRow("not multipart")
        << Post("application/x-www-form-urlencoded", "upload=abc")
        << QByteArray("HTTP/1.1 400 Bad Request") << 400 << QStringLiteral("multipart/form-data");
    QTest::newRow("file of exactly the limit")
        << ToolRequest(service_.address(), QByteArray(1024 * 1024, 'x')) << ok << 500
        << QStringLiteral("无法读取图片");
    QTest::newRow("file one byte over the limit")
        << ToolRequest(service_.address(), QByteArray(1024 * 1024 + 1, 'x'))
        << QByteArray("HTTP/1.1 413 Payload Too Large") << 413 << QStringLiteral("1 MiB");
    QTest::newRow("upload over the limit")
        << ToolRequest(service_.address(), QByteArray(1536 * 1024, 'x'))
        << QByteArray("HTTP/1.1 413 Payload Too Large") << 413 << QStringLiteral("1 MiB");
    QTest::newRow("upload in chunks over the limit")
        << ChunkedUpload(QByteArray(1536 * 1024, 'x'), 64 * 1024)
        << QByteArray("HTTP/1.1 413 Payload Too Large") << 413 << QStringLiteral("1 MiB");
    QTest::newRow("other path") << Upload(qr_).replace("/qrcode/deqrByImages.shtml", "/qrcode/x")
                                << QByteArray("HTTP/1.1 404 Not Found") << 404 << QString();
    QTest::newRow("GET on the upload path")
        << QByteArray("GET /qrcode/deqrByImages.shtml HTTP/1.1\r\nHost: x\r\n\r\n")
        << QByteArray("HTTP/1.1 405 Method Not Allowed") << 405 << QStringLiteral("POST");
    // Lines end in CR LF only: no two readers can disagree on where the body begins.
    QTest::newRow("a head line ending in a bare LF")
        << "GET /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 5\n\r\nhello"_qba
        << QByteArray("HTTP/1.1 400 Bad Request") << 400 << QString();
    QTest::newRow("no request line") << QByteArray("\x16\x03\x01\x02\x00\x01\r\n\r\n", 10)
                                     << QByteArray("HTTP/1.1 400 Bad Request") << 400 << QString();
    // Held bytes are bounded in the body too: a trailer or a chunk extension without end is
    // refused once it passes the head's limit, not kept until the read time is up (408).
    const QByteArray chunked =
        "POST /qrcode/deqrByImages.shtml HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nTransfer-Encoding: chunked\r\n\r\n"_qba;
    QTest::newRow("a trailer that never ends")
        << chunked + "0\r\nX-T: " + QByteArray(2 << 20, 'a')
        << QByteArray("HTTP/1.1 431 Request Header Fields Too Large") << 431 << QString();
    QTest::newRow("a chunk extension that never ends")
        << chunked + "1;" + QByteArray(2 << 20, 'a') << QByteArray("HTTP/1.1 400 Bad Request")
        << 400 << QString();
    QTest::newRow("a transfer coding besides chunked")
        << QByteArray(chunked).replace("chunked", "gzip, chunked") + "0\r\n\r\n"
        << QByteArray("HTTP/1.1 501 Not Implemented") << 501 << QStringLiteral("传输编码");
  }

  void badInputs() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, statusLine);
    QFETCH(int, replyStatus);
    QFETCH(QString, message);
    const HttpReply reply = Exchange(service_.port(), request);
    QVERIFY(reply.complete);
    QCOMPARE(reply.statusLine, statusLine);
    QCOMPARE(reply.header("content-type"), QByteArray("application/json; charset=utf-8"));
    const QJsonObject json = reply.json();
    QCOMPARE(json.value(QStringLiteral("status")).toInt(-1), replyStatus);
    QVERIFY2(json.value(QStringLiteral("message")).toString().contains(message),
             reply.body.constData());
    if (replyStatus == 500)
      QCOMPARE(json.value(QStringLiteral("txt")).toString(QStringLiteral("-")), QString());
    // The service stays up.
    QCOMPARE(Exchange(service_.port(), "GET /healthz HTTP/1.0\r\n\r\n").body, QByteArray("ok"));
  }

 private:
  Corpus corpus_;
  DecoderProcess service_{{QStringLiteral("--threads"), QStringLiteral("2"),
                           QStringLiteral("--max-upload-mib"), QStringLiteral("1")}};
  QByteArray qr_;
};

QTEST_GUILESS_MAIN(HttpTest)
#include "HttpTest.moc"
