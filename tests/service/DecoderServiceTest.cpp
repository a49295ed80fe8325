/*
 * Runs the decoder service as a separate process and drives it over raw sockets, checking the
 * request forms it accepts, bad inputs, crashing and confined workers, limits on time, connections
 * and memory, socket activation, stopping and its command line. service_ is the shared instance,
 * with two threads and a 1 MiB upload limit, started by initTestCase after corpus_ is generated;
 * qr_ holds the qr-ascii picture that most tests upload. Tests that need other flags start their
 * own DecoderProcess and end with VERIFY_CLEAN_EXIT; cleanupTestCase checks the shared one the
 * same way.
 */
#include "DecoderHarness.h"
#include "ServiceHelpers.h"
#include "UploadRequest.h"
#include "WorkerPool.h"
#include "WorkerSandbox.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string_view>
#include <thread>
#include <vector>

class DecoderServiceTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // Room for the tests that hold a few hundred connections.
    rlimit files{};
    // The soft limit on open files is raised to the hard limit only when it is lower; a failure is
    // ignored, and only the tests holding many connections can suffer from it.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
      files.rlim_cur = files.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &files);
    }
    // make and start both return an error text, which is empty on success.
    const QString made = corpus_.make();
    QVERIFY2(made.isEmpty(), qPrintable(made));
    const QString started = service_.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    // Read once here and reused as the usual known-good upload.
    qr_ = ReadFileBytes(corpus_.picture(QStringLiteral("qr-ascii")));
    QVERIFY(!qr_.isEmpty());
  }

  void cleanupTestCase() { VERIFY_CLEAN_EXIT(service_); }

  void requestForms_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("connection");
    const QByteArray jpeg = ReadFileBytes(corpus_.picture(QStringLiteral("qr-utf8-chinese")));
    QTest::newRow("window: HTTP/1.0 keep-alive, RFC 2047 file name, JPEG as image/png")
        << ToolRequest(service_.address(), jpeg) << QByteArray("keep-alive");
    const QByteArray boundary = "----WebKitFormBoundaryq1w2e3r4t5y6u7i8";
    // A text field named note comes before the upload part, whose file name is percent-encoded
    // UTF-8, so the service must skip parts by name rather than take the first one.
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

  // Each form must decode to the same text and keep the connection open; a GET /healthz on that
  // same connection then checks that the service read exactly the request's bytes and no more.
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

  // Each row is a first request sent in the same write as a second one that asks to close.
  void pipelinedRequests_data() {
    QTest::addColumn<QByteArray>("first");
    // The GET's body of 5 bytes must be skipped by its Content-Length; otherwise hello would be
    // read as the start of the second request.
    QTest::newRow("a body on a GET")
        << "GET /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"_qba;
    // Blank lines after a request are passed over before the next request line.
    QTest::newRow("empty lines after the request")
        << "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n\r\n\r\n"_qba;
  }

  // Both replies must be complete "ok" answers, then the server closes because the second request
  // carried Connection: close.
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

  // Sends only the head with Expect: 100-continue; the service must answer 100 Continue before any
  // body arrives, then decode the body that is sent afterwards.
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

  // Uses curl's own multipart encoding as a third client, and is skipped when curl is not
  // installed.
  void curlCommandLine() {
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty()) QSKIP("curl is not installed");
    QProcess p;
    p.start(curl, {QStringLiteral("-sS"), QStringLiteral("-F"),
                   QStringLiteral("upload=@") + corpus_.picture(QStringLiteral("ean13")),
                   QStringLiteral("http://%1/qrcode/deqrByImages.shtml").arg(service_.address())});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    // curl's output holds only the body, so it is wrapped as a complete 200 reply for json() to
    // parse.
    const HttpReply reply{true, {}, 200, {}, p.readAllStandardOutput()};
    QCOMPARE(reply.json().value(QStringLiteral("status")).toInt(), 200);
    QCOMPARE(reply.json().value(QStringLiteral("txt")).toString(), QStringLiteral("6901234567892"));
  }

  // The recognition library's own upload against the real service; the multi-line text comes back
  // joined with <br />.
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
    // Bytes that start like a GIF signature but are no picture: HTTP 200 with a reply status of
    // 500.
    QTest::newRow("bytes that are no picture")
        << Upload(QByteArray("GIF8 is not enough to be a picture").repeated(20)) << ok << 500
        << QStringLiteral("无法读取图片");
    // The first two thirds of a valid PNG.
    QTest::newRow("truncated PNG")
        << Upload(qr_.left(qr_.size() * 2 / 3)) << ok << 500 << QStringLiteral("无法读取图片");
    QImage pixel(1, 1, QImage::Format_RGB32);
    pixel.fill(Qt::white);
    // A readable picture with no code in it.
    QTest::newRow("one-pixel picture")
        << Upload(EncodeImage(pixel, "PNG")) << ok << 500 << QStringLiteral("未在图片中找到");
    // PixelBomb's header claims 100000 × 100000 pixels, and the message must name that size.
    QTest::newRow("tiny file claiming 100000 x 100000 pixels")
        << Upload(PixelBomb()) << ok << 500 << QStringLiteral("100000 × 100000");
    // A part named file instead of upload gets 400, and the message names the part it expected.
    QTest::newRow("no upload part")
        << Post("multipart/form-data; boundary=XyZ", Form("file", qr_, "XyZ"))
        << QByteArray("HTTP/1.1 400 Bad Request") << 400 << QStringLiteral("upload");
    QTest::newRow("not multipart")
        << Post("application/x-www-form-urlencoded", "upload=abc")
        << QByteArray("HTTP/1.1 400 Bad Request") << 400 << QStringLiteral("multipart/form-data");
    // Exactly 1 MiB is still read and fails only as a picture, while one byte more gets 413, so
    // the --max-upload-mib 1 limit of service_ is inclusive.
    QTest::newRow("file of exactly the limit")
        << ToolRequest(service_.address(), QByteArray(1024 * 1024, 'x')) << ok << 500
        << QStringLiteral("无法读取图片");
    QTest::newRow("file one byte over the limit")
        << ToolRequest(service_.address(), QByteArray(1024 * 1024 + 1, 'x'))
        << QByteArray("HTTP/1.1 413 Payload Too Large") << 413 << QStringLiteral("1 MiB");
    QTest::newRow("upload over the limit")
        << ToolRequest(service_.address(), QByteArray(1536 * 1024, 'x'))
        << QByteArray("HTTP/1.1 413 Payload Too Large") << 413 << QStringLiteral("1 MiB");
    // A chunked upload has no length up front, yet it is still stopped at the limit.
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
    // The length of 10 is given so that the zero byte and everything after it are kept; these
    // bytes form no request line.
    QTest::newRow("no request line") << QByteArray("\x16\x03\x01\x02\x00\x01\r\n\r\n", 10)
                                     << QByteArray("HTTP/1.1 400 Bad Request") << 400 << QString();
  }

  // Each bad request must get a complete JSON reply with the expected status line, reply status
  // and message text, and must leave the service able to answer /healthz.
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
    // The default "-" makes a missing txt fail, so a 500 reply must carry txt as an empty string.
    if (replyStatus == 500)
      QCOMPARE(json.value(QStringLiteral("txt")).toString(QStringLiteral("-")), QString());
    // The service stays up.
    QCOMPARE(Exchange(service_.port(), "GET /healthz HTTP/1.0\r\n\r\n").body, QByteArray("ok"));
  }

  // Every format the service accepts is read in a confined worker: whatever its reader
  // needs was loaded before the confinement.
  void acceptedFormats_data() {
    QTest::addColumn<QByteArray>("picture");
    QImage code;
    QVERIFY(code.loadFromData(qr_));
    // Each format is encoded from an RGB32 copy of qr_.
    for (const char* format : {"png", "jpeg", "bmp", "webp", "tiff"})
      QTest::newRow(format) << EncodeImage(code.convertToFormat(QImage::Format_RGB32), format);
    // Large enough that Qt converts it to grey on threads it starts then.
    const QImage deep = code.scaled(800, 800).convertToFormat(QImage::Format_Grayscale16);
    QTest::newRow("png, 16-bit grey, 800 x 800") << EncodeImage(deep, "PNG");
  }

  void acceptedFormats() {
    QFETCH(QByteArray, picture);
    const HttpReply reply = Exchange(service_.port(), Upload(picture));
    QCOMPARE(reply.json().value(QStringLiteral("txt")).toString(),
             QStringLiteral("Hello, Velmarin! 0123456789"));
    // confinedWorker expects "signal 31" in the log when a worker makes a forbidden call; none may
    // appear for an accepted format.
    QVERIFY(!service_.log().contains("signal 31"));
  }

  void crashingPicture_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    // ReadBarcodes fails an assertion on this picture; ReadBarcode reads it.
    QTest::newRow("search for all codes aborts")
        << QStringLiteral(VELMARIN_SHARED_FIXTURES "/abort-code128.png") << 200
        << QStringLiteral("123456") << QString();
    // A damaged 46 x 46 GIF without a code on which the Micro QR detector fails one.
    QTest::newRow("Micro QR detector aborts")
        << QStringLiteral(VELMARIN_TEST_FIXTURES "/micro-qr-assert.gif") << 500 << QString()
        << QStringLiteral("未在图片中找到");
  }

  // Skipped when the fixture files are absent; after the crash, a normal upload must still decode.
  void crashingPicture() {
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QString, text);
    QFETCH(QString, message);
    if (!QFile::exists(path)) QSKIP("the shared fixtures are not here");
    const HttpReply reply =
        Exchange(service_.port(), ToolRequest(service_.address(), ReadFileBytes(path)));
    QCOMPARE(reply.json().value(QStringLiteral("status")).toInt(), status);
    QCOMPARE(reply.json().value(QStringLiteral("txt")).toString(), text);
    QVERIFY(reply.json().value(QStringLiteral("message")).toString().contains(message));
    QVERIFY(service_.log().contains("signal 6"));  // it did crash a worker, contained
    const HttpReply next = Exchange(service_.port(), Upload(qr_));
    QCOMPARE(next.json().value(QStringLiteral("txt")).toString(),
             QStringLiteral("Hello, Velmarin! 0123456789"));
  }

  // Eight threads send 25 requests each; case (t + i) % 4 makes every thread send every case, with
  // neighbouring threads offset by one. Mismatches are counted atomically and checked on the main
  // thread after all the joins.
  void concurrentUploads() {
    const QByteArray ean = ReadFileBytes(corpus_.picture(QStringLiteral("ean13")));
    const struct Case {
      QByteArray request;
      int httpStatus;
      QString txt;
    } cases[] = {
        {Upload(qr_), 200, QStringLiteral("Hello, Velmarin! 0123456789")},
        {Upload(ean), 200, QStringLiteral("6901234567892")},
        {Upload("not a picture at all"), 200, QString()},
        {Post("multipart/form-data; boundary=XyZ", Form("nope", qr_, "XyZ")), 400, QString()},
    };
    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 8; ++t) {
      clients.emplace_back([&, t] {
        for (int i = 0; i < 25; ++i) {
          const Case& c = cases[(t + i) % 4];
          const HttpReply reply = Exchange(service_.port(), c.request);
          if (!reply.complete || reply.status != c.httpStatus ||
              reply.json().value(QStringLiteral("txt")).toString() != c.txt)
            ++wrong;
        }
      });
    }
    for (auto& c : clients) c.join();
    QCOMPARE(wrong.load(), 0);
  }

  // Every decode is held past the limit: each is answered at the limit by killing its worker,
  // and a fresh worker takes the next picture.
  void decodeTimeLimit() {
    // A 1000 ms limit against a 600000 ms hold, so every decode runs into the limit.
    DecoderProcess slow({QStringLiteral("--threads"), QStringLiteral("1"),
                         QStringLiteral("--decode-timeout-ms"), QStringLiteral("1000"),
                         QStringLiteral("--test-hold-decode-ms"), QStringLiteral("600000")});
    const QString started = slow.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    for (int i = 0; i < 2; ++i) {
      const HttpReply reply = Exchange(slow.port(), Upload(qr_));
      QCOMPARE(reply.json().value(QStringLiteral("status")).toInt(), 500);
      QVERIFY2(
          reply.json().value(QStringLiteral("message")).toString().contains(QStringLiteral("超时")),
          reply.body.constData());
    }
    // HoldingWorkers reads from the log the process ids that held a decode; two different ids show
    // that a fresh worker took the second picture.
    const QList<pid_t> holders = HoldingWorkers(slow.log());
    QCOMPARE(holders.size(), 2);
    QVERIFY(holders[0] != holders[1]);
    VERIFY_CLEAN_EXIT(slow);
  }

  void workerKilledFromOutside() {
    DecoderProcess service({QStringLiteral("--threads"), QStringLiteral("1"),
                            QStringLiteral("--decode-timeout-ms"), QStringLiteral("60000"),
                            QStringLiteral("--test-hold-decode-ms"), QStringLiteral("10000")});
    const QString started = service.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    HttpReply reply;
    {
      // The block ends only after the jthread has joined, so reply is complete when it is read
      // below.
      std::jthread client([&] { reply = Exchange(service.port(), Upload(qr_)); });
      // A crashed picture is tried once more on a fresh worker: kill both while they hold it.
      for (int held = 1; held <= 2; ++held) {
        QTRY_COMPARE_WITH_TIMEOUT(HoldingWorkers(service.log()).size(), held, 30000);
        // Kills the latest holder: the first attempt, then its retry on a fresh worker.
        QCOMPARE(::kill(HoldingWorkers(service.log()).last(), SIGKILL), 0);
      }
    }
    // With both attempts killed, the upload fails alone with status 500.
    QCOMPARE(reply.json().value(QStringLiteral("status")).toInt(), 500);
    QVERIFY2(reply.json()
                 .value(QStringLiteral("message"))
                 .toString()
                 .contains(QStringLiteral("意外退出")),
             reply.body.constData());
    // Only that picture was lost.
    const HttpReply next = Exchange(service.port(), Upload(qr_));
    QCOMPARE(next.json().value(QStringLiteral("txt")).toString(),
             QStringLiteral("Hello, Velmarin! 0123456789"));
    VERIFY_CLEAN_EXIT(service);
  }

  // A worker that tries to leave its confinement dies; a picture too large for its memory
  // fails alone. Either way the next picture decodes.
  void confinedWorker_data() {
    QTest::addColumn<QByteArray>("picture");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("logged");
    // With --test-forbidden-calls, a picture that starts with this prefix followed by a call name
    // makes the worker try that call.
    const QByteArray forbidden = service::kForbiddenCallPrefix;
    const QString crashed = QStringLiteral("意外退出");
    QTest::newRow("opens a file") << forbidden + "open" << crashed << "signal 31"_qba;
    QTest::newRow("opens a socket") << forbidden + "socket" << crashed << "signal 31"_qba;
    QTest::newRow("starts a program") << forbidden + "exec" << crashed << "signal 31"_qba;
    QTest::newRow("starts a process") << forbidden + "fork" << crashed << "signal 31"_qba;
    // No log text is expected for the memory row; contains() of an empty QByteArray is true.
    QTest::newRow("needs more memory than a worker may take")
        << LargeGreyPicture() << QStringLiteral("内存超过 128 MiB 的上限") << QByteArray();
  }

  void confinedWorker() {
    QFETCH(QByteArray, picture);
    QFETCH(QString, message);
    QFETCH(QByteArray, logged);
    // The memory row needs an address-space limit, so it is skipped where none is in force.
    if (logged.isEmpty() && !service::AddressSpaceLimited())
      QSKIP("AddressSanitizer's shadow memory leaves no address space limit");
    DecoderProcess service({QStringLiteral("--threads"), QStringLiteral("1"),
                            QStringLiteral("--worker-memory-mib"), QStringLiteral("128"),
                            QStringLiteral("--test-forbidden-calls")});
    const QString started = service.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const HttpReply reply = Exchange(service.port(), Upload(picture));
    QCOMPARE(reply.json().value(QStringLiteral("status")).toInt(), 500);
    QVERIFY2(reply.json().value(QStringLiteral("message")).toString().contains(message),
             reply.body.constData());
    QVERIFY2(service.log().contains(logged), service.log().constData());
    const HttpReply next = Exchange(service.port(), Upload(qr_));
    QCOMPARE(next.json().value(QStringLiteral("txt")).toString(),
             QStringLiteral("Hello, Velmarin! 0123456789"));
    VERIFY_CLEAN_EXIT(service);
  }

  // A worker that ended while waiting for work is replaced before the next picture goes
  // to it: that picture is searched as any other, for all of its codes.
  void workerEndedWhileIdle() {
    DecoderProcess service({QStringLiteral("--threads"), QStringLiteral("1")});
    const QString started = service.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const QList<pid_t> workers = WorkerPids(service.pid());
    QCOMPARE(workers.size(), 1);
    QCOMPARE(::kill(workers.front(), SIGKILL), 0);
    // Waiting for the zombie ensures that the worker has died before the upload is sent.
    QTRY_VERIFY(IsZombie(workers.front()));
    const HttpReply reply = Exchange(
        service.port(), Upload(ReadFileBytes(corpus_.picture(QStringLiteral("three-codes")))));
    QCOMPARE(reply.json().value(QStringLiteral("status")).toInt(), 200);
    QCOMPARE(reply.json().value(QStringLiteral("txt")).toString(),
             QStringLiteral("first code<br />second code<br />third code"));
    VERIFY_CLEAN_EXIT(service);
  }

  // A worker started while clients are connected holds none of the service's sockets, so
  // one taken over by a picture cannot reach other users' connections.
  void workerHoldsNoSocket() {
    DecoderProcess service({QStringLiteral("--threads"), QStringLiteral("1")});
    const QString started = service.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const QList<pid_t> first = WorkerPids(service.pid());
    QCOMPARE(first.size(), 1);
    QCOMPARE(::kill(first.front(), SIGKILL), 0);
    QTRY_VERIFY(IsZombie(first.front()));
    // Its replacement starts for this upload, while the connection is open.
    const HttpReply reply = Exchange(service.port(), Upload(qr_));
    QCOMPARE(reply.json().value(QStringLiteral("status")).toInt(), 200);
    const QList<pid_t> workers = WorkerPids(service.pid());
    QCOMPARE(workers.size(), 1);
    // The worker's descriptors, listed through /proc.
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(workers.front()));
    const QStringList entries =
        fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    // At least three entries, so an empty or unreadable listing cannot pass the loop.
    QVERIFY(entries.size() >= 3);
    for (const QString& fd : entries) {
      char target[256] = {};
      // readlink adds no terminating zero; the zeroed buffer and the size of 255 keep one.
      const ssize_t n = ::readlink(qPrintable(fds.filePath(fd)), target, sizeof target - 1);
      // Socket descriptors read as socket:[inode]; a failed readlink (n <= 0) is not counted
      // against the worker.
      QVERIFY2(n <= 0 || std::string_view(target).substr(0, 7) != "socket:",
               qPrintable(QStringLiteral("fd %1 is %2").arg(fd, QString::fromUtf8(target))));
    }
    VERIFY_CLEAN_EXIT(service);
  }

  // However slowly a request trickles in, it has its time from its first byte, then 408.
  void tricklingClientDropped_data() {
    QTest::addColumn<QByteArray>("start");
    QTest::newRow("in the head")
        << "POST /qrcode/deqrByImages.shtml HTTP/1.1\r\nHost: x\r\nX-Slow: "_qba;
    QTest::newRow("in the body")
        << "POST /qrcode/deqrByImages.shtml HTTP/1.1\r\nHost: x\r\nContent-Type: "
           "multipart/form-data; boundary=XyZ\r\nContent-Length: 100000\r\n\r\n--XyZ"_qba;
  }

  void tricklingClientDropped() {
    QFETCH(QByteArray, start);
    // A 1500 ms read limit, counted from the request's first byte.
    DecoderProcess service({QStringLiteral("--threads"), QStringLiteral("1"),
                            QStringLiteral("--read-timeout-ms"), QStringLiteral("1500")});
    const QString started = service.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    RawConnection slow(service.port());
    QVERIFY(slow.send(start));
    // Another client is served meanwhile.
    const HttpReply other = Exchange(service.port(), Upload(qr_));
    QCOMPARE(other.json().value(QStringLiteral("status")).toInt(), 200);
    // A byte now and then does not keep the connection: it is answered and closed.
    bool dropped = false;
    // Up to 300 rounds of one byte and a 100 ms wait, about 30 s in all, until a send fails or the
    // service closes.
    for (int i = 0; i < 300 && !dropped; ++i)
      dropped = !slow.send("a") || slow.closedWithin(std::chrono::milliseconds(100));
    QVERIFY(dropped);
    // A zero wait only collects what is already buffered: the 408 sent before the close.
    const HttpReply reply = slow.read(std::chrono::milliseconds(0));
    QCOMPARE(reply.statusLine, QByteArray("HTTP/1.1 408 Request Timeout"));
    QCOMPARE(reply.header("connection"), QByteArray("close"));
    // The access log records both the HTTP status and the reply status as 408.
    QVERIFY(service.log().contains(" 408 408 "));
    VERIFY_CLEAN_EXIT(service);
  }

  // A kept connection that sends no next request is closed after its idle time, quietly.
  void keepAliveIdleCloses() {
    DecoderProcess service({QStringLiteral("--threads"), QStringLiteral("1"),
                            QStringLiteral("--read-timeout-ms"), QStringLiteral("300")});
    const QString started = service.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    RawConnection c(service.port());
    QVERIFY(c.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
    const HttpReply reply = c.read();
    QCOMPARE(reply.header("connection"), QByteArray("keep-alive"));
    QVERIFY(c.closedWithin(std::chrono::seconds(30)));
    QVERIFY(!c.read(std::chrono::milliseconds(0)).complete);  // no 408 for a request never begun
    VERIFY_CLEAN_EXIT(service);
  }

  // Connections that trickle their heads hold no thread: a normal upload is answered
  // meanwhile, and they stay open until their own time is up.
  void manySlowClients() {
    // One thread against 300 half-sent heads: an upload can be answered only if those heads occupy
    // no thread.
    DecoderProcess service({QStringLiteral("--threads"), QStringLiteral("1")});
    const QString started = service.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 300; ++i) {
      slow.push_back(std::make_unique<RawConnection>(service.port()));
      QVERIFY(slow.back()->isOpen());
      QVERIFY(slow.back()->send("POST /qrcode/deqrByImages.shtml HTTP/1.1\r\nX-Slow: "));
    }
    const HttpReply reply = Exchange(service.port(), Upload(qr_));
    QCOMPARE(reply.json().value(QStringLiteral("txt")).toString(),
             QStringLiteral("Hello, Velmarin! 0123456789"));
    // Every slow connection still takes a byte, and the first is not closed yet.
    for (auto& c : slow) QVERIFY(c->send("a"));
    QVERIFY(!slow.front()->closedWithin(std::chrono::milliseconds(0)));
    // Closes all 300 connections before the clean-exit check.
    slow.clear();
    VERIFY_CLEAN_EXIT(service);
  }

  // Beyond --max-connections a connection waits to be accepted; it is served once another
  // closes.
  void connectionCap() {
    DecoderProcess service({QStringLiteral("--threads"), QStringLiteral("1"),
                            QStringLiteral("--max-connections"), QStringLiteral("2"),
                            QStringLiteral("--read-timeout-ms"), QStringLiteral("600000")});
    const QString started = service.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    // Two connections served, each with a next request begun.
    auto first = std::make_unique<RawConnection>(service.port());
    RawConnection second(service.port());
    // Each connection is served once and then begins a second request, so it stays counted against
    // the cap of 2.
    for (RawConnection* c : {first.get(), &second}) {
      QVERIFY(c->send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
      QCOMPARE(c->read().body, QByteArray("ok"));
      QVERIFY(c->send("GET /healthz HTTP/1.1\r\n"));
    }
    RawConnection third(service.port());
    QVERIFY(third.send("GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    // The third connection is left waiting: no complete reply within 500 ms.
    QVERIFY(!third.read(std::chrono::milliseconds(500)).complete);
    // Closing the first connection frees a slot, and the third connection's request is then
    // answered.
    first.reset();
    const HttpReply reply = third.read();
    QVERIFY(reply.complete);
    QCOMPARE(reply.body, QByteArray("ok"));
    second.send("\r\n");  // ends its request, which the stop would wait for
    VERIFY_CLEAN_EXIT(service);
  }

  // One upload holds the only decoder; with no room to wait, another gets 503 at once.
  void saturatedDecodeQueue() {
    // No queue, a decode held for 600000 ms and a limit far above it, so the first upload to reach
    // the worker keeps it.
    DecoderProcess service({QStringLiteral("--threads"), QStringLiteral("1"),
                            QStringLiteral("--max-queued-uploads"), QStringLiteral("0"),
                            QStringLiteral("--test-hold-decode-ms"), QStringLiteral("600000"),
                            QStringLiteral("--decode-timeout-ms"), QStringLiteral("1200000")});
    const QString started = service.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    HttpReply replies[2];
    std::atomic<int> first{-1};
    std::atomic<int> done{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 2; ++i)
      clients.emplace_back([&, i] {
        replies[i] = Exchange(service.port(), Upload(qr_));
        int none = -1;
        // Records the client that finished first, which is the one turned away with 503.
        first.compare_exchange_strong(none, i);
        ++done;
      });
    QTRY_VERIFY_WITH_TIMEOUT(first >= 0, 60000);
    const HttpReply& busy = replies[first];
    QCOMPARE(busy.statusLine, QByteArray("HTTP/1.1 503 Service Unavailable"));
    QCOMPARE(busy.header("retry-after"), QByteArray("1"));
    QCOMPARE(busy.json().value(QStringLiteral("status")).toInt(), 503);
    // The held decode ends when its worker dies (twice: the service tries a second way).
    for (int i = 0; i < 600 && done < 2; ++i) {
      for (const pid_t pid : WorkerPids(service.pid())) ::kill(pid, SIGKILL);
      QTest::qWait(100);
    }
    for (auto& c : clients) c.join();
    // The held upload ends as HTTP 200 with a reply status of 500.
    const HttpReply& held = replies[1 - first];
    QCOMPARE(held.status, 200);
    QCOMPARE(held.json().value(QStringLiteral("status")).toInt(), 500);
    VERIFY_CLEAN_EXIT(service);
  }

  // Bodies that would pass the memory budget get 503 before they are read.
  void bodyMemoryBudget_data() {
    QTest::addColumn<QByteArray>("request");
    // 1.5 MiB against a body-memory budget of 1 MiB.
    const QByteArray large(1536 * 1024, 'x');
    QTest::newRow("length given") << Upload(large);
    QTest::newRow("in chunks") << ChunkedUpload(large, 64 * 1024);
  }

  void bodyMemoryBudget() {
    QFETCH(QByteArray, request);
    DecoderProcess service({QStringLiteral("--threads"), QStringLiteral("1"),
                            QStringLiteral("--max-body-memory-mib"), QStringLiteral("1")});
    const QString started = service.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const HttpReply busy = Exchange(service.port(), request);
    QCOMPARE(busy.statusLine, QByteArray("HTTP/1.1 503 Service Unavailable"));
    QCOMPARE(busy.header("retry-after"), QByteArray("1"));
    // What it held is given back: a small upload fits.
    const HttpReply reply = Exchange(service.port(), Upload(qr_));
    QCOMPARE(reply.json().value(QStringLiteral("txt")).toString(),
             QStringLiteral("Hello, Velmarin! 0123456789"));
    VERIFY_CLEAN_EXIT(service);
  }

  // Started by systemd's socket activation, it serves on the socket it was passed.
  void socketActivation() {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("systemd-socket-activate"));
    if (tool.isEmpty()) QSKIP("systemd-socket-activate is not installed");
    // FreePort supplies a port for the activator to listen on.
    const quint16 port = FreePort();
    QVERIFY(port);
    QProcess activator;
    activator.setProcessChannelMode(QProcess::MergedChannels);
    // --listen names a taken address: it must be ignored.
    activator.start(tool, {QStringLiteral("-l"), QStringLiteral("127.0.0.1:%1").arg(port),
                           DecoderProgramPath(), QStringLiteral("--listen"), service_.address(),
                           QStringLiteral("--threads"), QStringLiteral("1")});
    QVERIFY(activator.waitForStarted(30000));
    QByteArray said;
    // readAll drains the output, so everything read so far is kept in said before searching it.
    const auto saying = [&](const QByteArray& text) {
      said += activator.readAll();
      return said.contains(text);
    };
    // It listens, and starts the service on the first connection.
    QTRY_VERIFY_WITH_TIMEOUT(saying("Listening on") || activator.state() == QProcess::NotRunning,
                             30000);
    // The activator exited without listening, so the test is skipped with what it printed.
    if (!saying("Listening on"))
      QSKIP(qPrintable("systemd-socket-activate cannot run here: " + QString::fromUtf8(said)));
    const HttpReply reply = Exchange(port, Upload(qr_));
    QCOMPARE(reply.json().value(QStringLiteral("txt")).toString(),
             QStringLiteral("Hello, Velmarin! 0123456789"));
    // The service reports the passed socket's address, not the --listen one.
    QTRY_VERIFY_WITH_TIMEOUT(saying("listening on 127.0.0.1:" + QByteArray::number(port) + "\n"),
                             30000);
    ::kill(pid_t(activator.processId()), SIGTERM);
    QVERIFY(activator.waitForFinished(60000));
    said += activator.readAll();
    // After SIGTERM, the activator and the service under it must end normally with code 0.
    QCOMPARE(activator.exitStatus(), QProcess::NormalExit);
    QVERIFY2(activator.exitCode() == 0, said.constData());
  }

  // --idle-exit: it waits while a connection is open, and exits 0 once none has been for
  // that long.
  void idleExit() {
    // An idle limit of 1 s.
    DecoderProcess service({QStringLiteral("--threads"), QStringLiteral("1"),
                            QStringLiteral("--idle-exit"), QStringLiteral("1")});
    const QString started = service.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    {
      RawConnection open(service.port());
      QVERIFY(open.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
      QCOMPARE(open.read().body, QByteArray("ok"));
      // A begun request keeps the connection open through the 2.5 s wait, more than twice the idle
      // limit, and the service must still be running.
      QVERIFY(open.send("GET /healthz HTTP/1.1\r\n"));  // a request begun and left
      QTest::qWait(2500);
      QVERIFY(IsRunning(service.pid()));
    }
    // The connection closed when the block ended; only then does the idle time run out, and the
    // service must exit 0 with no sanitizer report.
    const int exitCode = service.waitForExit();
    const QString report = service.sanitizerReport();
    QVERIFY2(report.isEmpty(), qPrintable(report));
    QCOMPARE(exitCode, 0);
    QVERIFY(service.log().contains("no connection for 1 s"));
  }

  // SIGTERM arrives between the two halves of an upload: the service must finish that request,
  // answer it with Connection: close, and then close the connection.
  void stopFinishesRequestInFlight() {
    DecoderProcess service({QStringLiteral("--threads"), QStringLiteral("1")});
    const QString started = service.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    RawConnection c(service.port());
    QVERIFY(c.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
    QCOMPARE(c.read().body, QByteArray("ok"));  // the connection is being served
    // Asks for keep-alive, so a close in the reply can only come from the stop.
    QByteArray request = Upload(qr_).replace("Connection: close", "Connection: keep-alive");
    QVERIFY(c.send(request.left(request.size() / 2)));
    ::kill(pid_t(service.pid()), SIGTERM);
    QVERIFY(c.send(request.mid(request.size() / 2)));
    const HttpReply reply = c.read();
    QCOMPARE(reply.json().value(QStringLiteral("txt")).toString(),
             QStringLiteral("Hello, Velmarin! 0123456789"));
    QCOMPARE(reply.header("connection"), QByteArray("close"));
    QVERIFY(c.closedWithin(std::chrono::seconds(30)));
    VERIFY_CLEAN_EXIT(service);
  }

  // Usage errors exit 2 and print Usage:, --help exits 0 listing the options, and --version exits
  // 0 with the program name.
  void commandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("output");  // expected in stdout and stderr together
    QTest::newRow("unknown option")
        << QStringList{QStringLiteral("--bogus")} << 2 << QByteArray("Usage:");
    QTest::newRow("listen without a port")
        << QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1")} << 2
        << QByteArray("Usage:");
    QTest::newRow("threads not a number")
        << QStringList{QStringLiteral("--threads"), QStringLiteral("many")} << 2
        << QByteArray("Usage:");
    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0
                          << QByteArray("--max-upload-mib");
    QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0
                             << QByteArray("velmarin-decoder ");
  }

  void commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, output);
    const ProgramRun run = RunDecoderProgram(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2((run.out + run.err).contains(output), (run.out + run.err).constData());
  }

  // service_ already holds this address, so a second instance exits 1 with nothing on stdout and a
  // single stderr line naming the address.
  void addressInUse() {
    const ProgramRun run = RunDecoderProgram({QStringLiteral("--listen"), service_.address()});
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.out.isEmpty());
    QCOMPARE(run.err.count('\n'), 1);
    QVERIFY2(run.err.contains(service_.address().toUtf8()), run.err.constData());
  }

 private:
  Corpus corpus_;
  // Two threads and a 1 MiB upload limit, which the limit rows of badInputs depend on.
  DecoderProcess service_{{QStringLiteral("--threads"), QStringLiteral("2"),
                           QStringLiteral("--max-upload-mib"), QStringLiteral("1")}};
  QByteArray qr_;
};

QTEST_GUILESS_MAIN(DecoderServiceTest)
#include "DecoderServiceTest.moc"
