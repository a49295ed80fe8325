// Decoding in supervised worker processes: what they read, and how a worker that crashes,
// overruns its time or is killed costs only its own picture.

#include "DecoderHarness.h"
#include "ServiceHelpers.h"

#include <QFile>
#include <QImage>
#include <QJsonObject>
#include <QPainter>
#include <QTest>

#include <signal.h>

#include <atomic>
#include <thread>
#include <vector>

class WorkersTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    const QString ready = StartOnCorpus(corpus_, service_, qr_);
    QVERIFY2(ready.isEmpty(), qPrintable(ready));
  }

  void cleanupTestCase() { VERIFY_CLEAN_EXIT(service_); }

  // Every format the service accepts is read in a confined worker: whatever its reader
  // needs was loaded before the confinement.
  void acceptedFormats_data() {
    QTest::addColumn<QByteArray>("picture");
    QImage code;
    QVERIFY(code.loadFromData(qr_));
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
    QVERIFY(!service_.log().contains("signal 31"));
  }

  // A 16-bit RGBA picture takes 8 bytes a pixel as it is read: within the pixel limit it is
  // read, not called damaged.
  void deepPictureWithinPixelLimit() {
    DecoderProcess service({QStringLiteral("--threads"), QStringLiteral("1"),
                            QStringLiteral("--max-megapixels"), QStringLiteral("20"),
                            QStringLiteral("--decode-timeout-ms"), QStringLiteral("600000")});
    const QString started = service.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    QImage code;
    QVERIFY(code.loadFromData(qr_));
    QImage deep(4800, 4000, QImage::Format_RGBA64);
    deep.fill(Qt::white);
    {
      QPainter painter(&deep);
      painter.drawImage(QRect(2000, 1600, 800, 800), code);
    }
    const HttpReply reply = Exchange(service.port(), Upload(EncodeImage(deep, "PNG")));
    QCOMPARE(reply.json().value(QStringLiteral("txt")).toString(),
             QStringLiteral("Hello, Velmarin! 0123456789"));
    VERIFY_CLEAN_EXIT(service);
  }

  void crashingPicture_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("crashes");
    // ZXing's search for all codes fails an assertion on this picture where it merges the
    // readings of its own downscaled copies; the search reads it without them.
    QTest::newRow("search for all codes would abort")
        << QStringLiteral(VELMARIN_SHARED_FIXTURES "/abort-code128.png") << 200
        << QStringLiteral("123456") << QString() << false;
    // A damaged 46 x 46 GIF without a code on which the Micro QR detector fails one.
    QTest::newRow("Micro QR detector aborts")
        << QStringLiteral(VELMARIN_TEST_FIXTURES "/micro-qr-assert.gif") << 500 << QString()
        << QStringLiteral("未在图片中找到") << true;
  }

  void crashingPicture() {
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QString, text);
    QFETCH(QString, message);
    QFETCH(bool, crashes);
    if (!QFile::exists(path)) QSKIP("the shared fixtures are not here");
    const HttpReply reply =
        Exchange(service_.port(), ToolRequest(service_.address(), ReadFileBytes(path)));
    QCOMPARE(reply.json().value(QStringLiteral("status")).toInt(), status);
    QCOMPARE(reply.json().value(QStringLiteral("txt")).toString(), text);
    QVERIFY(reply.json().value(QStringLiteral("message")).toString().contains(message));
    // A worker that crashed is contained: the upload gets what the single-code retry reads.
    QCOMPARE(service_.log().contains("signal 6"), crashes);
    const HttpReply next = Exchange(service_.port(), Upload(qr_));
    QCOMPARE(next.json().value(QStringLiteral("txt")).toString(),
             QStringLiteral("Hello, Velmarin! 0123456789"));
  }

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
      std::jthread client([&] { reply = Exchange(service.port(), Upload(qr_)); });
      // A crashed picture is tried twice more on fresh workers (a cautious search for all
      // codes, then for one): kill all three while they hold it.
      for (int held = 1; held <= 3; ++held) {
        QTRY_COMPARE_WITH_TIMEOUT(HoldingWorkers(service.log()).size(), held, 30000);
        QCOMPARE(::kill(HoldingWorkers(service.log()).last(), SIGKILL), 0);
      }
    }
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

  // The health check says ok only when every worker answers: with one of two stopped it
  // names the one that cannot serve, with the only one stopped it says 503. It replaces the
  // stopped worker, so that the service is ready again.
  void healthNamesWorkersThatCannotServe_data() {
    QTest::addColumn<int>("workers");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("the only worker stopped") << 1 << 503 << "no decoder answers"_qba;
    QTest::newRow("one of two workers stopped")
        << 2 << 200 << "degraded: 1 of 2 decoders cannot serve"_qba;
  }

  void healthNamesWorkersThatCannotServe() {
    QFETCH(int, workers);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    DecoderProcess service({QStringLiteral("--threads"), QString::number(workers)});
    const QString started = service.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const QByteArray health = "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    QTRY_COMPARE_WITH_TIMEOUT(Exchange(service.port(), health).body, QByteArray("ok"), 60000);
    const QList<pid_t> pids = WorkerPids(service.pid());
    QCOMPARE(pids.size(), workers);
    QCOMPARE(::kill(pids.front(), SIGSTOP), 0);
    const HttpReply stopped = Exchange(service.port(), health);
    QCOMPARE(stopped.status, status);
    QCOMPARE(stopped.body, body);
    if (status == 503) QCOMPARE(stopped.header("retry-after"), QByteArray("1"));
    QTRY_COMPARE_WITH_TIMEOUT(Exchange(service.port(), health).body, QByteArray("ok"), 60000);
    const HttpReply reply = Exchange(service.port(), Upload(qr_));
    QCOMPARE(reply.json().value(QStringLiteral("txt")).toString(),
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
    QTRY_VERIFY(IsZombie(workers.front()));
    const HttpReply reply = Exchange(
        service.port(), Upload(ReadFileBytes(corpus_.picture(QStringLiteral("three-codes")))));
    QCOMPARE(reply.json().value(QStringLiteral("status")).toInt(), 200);
    QCOMPARE(reply.json().value(QStringLiteral("txt")).toString(),
             QStringLiteral("first code<br />second code<br />third code"));
    // The log names the worker that ended.
    const QByteArray line =
        "decoder worker " + QByteArray::number(workers.front()) + " ended by signal 9";
    QVERIFY2(service.log().contains(line), service.log().constData());
    VERIFY_CLEAN_EXIT(service);
  }

 private:
  Corpus corpus_;
  DecoderProcess service_{{QStringLiteral("--threads"), QStringLiteral("2")}};
  QByteArray qr_;
};

QTEST_GUILESS_MAIN(WorkersTest)
#include "WorkersTest.moc"
