// The program around the service: its command line, its start, stop and idle exit, and
// socket activation.

#include "DecoderHarness.h"
#include "ServiceHelpers.h"

#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <signal.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

class ProgramTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    const QString ready = StartOnCorpus(corpus_, service_, qr_);
    QVERIFY2(ready.isEmpty(), qPrintable(ready));
  }

  void cleanupTestCase() { VERIFY_CLEAN_EXIT(service_); }

  // Started by systemd's socket activation, it serves on the socket it was passed.
  void socketActivation() {
    const quint16 port = FreePort();
    QVERIFY(port);
    SocketActivator activator;
    // --listen names a taken address: it must be ignored.
    const QString why =
        activator.start(QStringLiteral("127.0.0.1:%1").arg(port),
                        {DecoderProgramPath(), QStringLiteral("--listen"), service_.address(),
                         QStringLiteral("--threads"), QStringLiteral("1")});
    if (!why.isEmpty()) QSKIP(qPrintable(why));
    const HttpReply reply = Exchange(port, Upload(qr_));
    QCOMPARE(reply.json().value(QStringLiteral("txt")).toString(),
             QStringLiteral("Hello, Velmarin! 0123456789"));
    QTRY_VERIFY_WITH_TIMEOUT(
        activator.said("listening on 127.0.0.1:" + QByteArray::number(port) + "\n"), 30000);
    QVERIFY(activator.stop());
    QVERIFY2(activator.exitedCleanly(), activator.output().constData());
  }

  // --idle-exit: it waits while a connection is open, and exits 0 once none has been for
  // that long.
  void idleExit() {
    DecoderProcess service({QStringLiteral("--threads"), QStringLiteral("1"),
                            QStringLiteral("--idle-exit"), QStringLiteral("1")});
    const QString started = service.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    {
      RawConnection open(service.port());
      QVERIFY(open.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
      QCOMPARE(open.read().body, QByteArray("ok"));
      QVERIFY(open.send("GET /healthz HTTP/1.1\r\n"));  // a request begun and left
      QTest::qWait(2500);
      QVERIFY(IsRunning(service.pid()));
    }
    const int exitCode = service.waitForExit();
    const QString report = service.sanitizerReport();
    QVERIFY2(report.isEmpty(), qPrintable(report));
    QCOMPARE(exitCode, 0);
    QVERIFY(service.log().contains("no connection for 1 s"));
  }

  void stopFinishesRequestInFlight() {
    DecoderProcess service({QStringLiteral("--threads"), QStringLiteral("1")});
    const QString started = service.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    RawConnection c(service.port());
    QVERIFY(c.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
    QCOMPARE(c.read().body, QByteArray("ok"));  // the connection is being served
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

  // A stop answers the uploads still waiting for a decoder with 503 and Retry-After after its
  // short grace, rather than decoding them all first; the one being decoded is finished.
  void stopAnswersWaitingUploads() {
    constexpr int kUploads = 4;
    std::vector<HttpReply> replies(kUploads);
    std::vector<std::unique_ptr<std::atomic<bool>>> done;
    for (int i = 0; i < kUploads; ++i) done.push_back(std::make_unique<std::atomic<bool>>(false));
    std::vector<std::jthread> clients;  // before the service: should a check fail, it goes first
    DecoderProcess service({QStringLiteral("--threads"), QStringLiteral("1"),
                            QStringLiteral("--max-queued-uploads"), QStringLiteral("2"),
                            QStringLiteral("--max-client-share"), QStringLiteral("100"),
                            QStringLiteral("--test-hold-decode-ms"), QStringLiteral("600000"),
                            QStringLiteral("--decode-timeout-ms"), QStringLiteral("1200000")});
    const QString started = service.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const auto send = [&](int i) {
      clients.emplace_back([&, i] {
        replies[size_t(i)] = Exchange(service.port(), Upload(qr_));
        *done[size_t(i)] = true;
      });
    };
    send(0);
    QTRY_COMPARE_WITH_TIMEOUT(HoldingWorkers(service.log()).size(), 1, 60000);
    // Two wait and the queue is full: a third is refused at once.
    for (int i = 1; i < kUploads; ++i) send(i);
    QTRY_VERIFY_WITH_TIMEOUT(*done[1] || *done[2] || *done[3], 60000);
    int full = 1;
    while (!*done[size_t(full)]) ++full;
    QCOMPARE(replies[size_t(full)].status, 503);

    QCOMPARE(::kill(pid_t(service.pid()), SIGTERM), 0);
    for (int i = 1; i < kUploads; ++i) {
      if (i == full) continue;
      QTRY_VERIFY_WITH_TIMEOUT(*done[size_t(i)], 60000);
      const HttpReply& reply = replies[size_t(i)];
      QCOMPARE(reply.status, 503);
      QCOMPARE(reply.header("retry-after"), QByteArray("1"));
      QVERIFY2(reply.json()
                   .value(QStringLiteral("message"))
                   .toString()
                   .contains(QStringLiteral("正在停止")),
               reply.body.constData());
    }
    QVERIFY(!*done[0]);
    // The held decode ends when its worker dies, twice: the service tries a second way.
    for (int i = 0; i < 600 && !*done[0]; ++i) {
      for (const pid_t pid : WorkerPids(service.pid())) ::kill(pid, SIGKILL);
      QTest::qWait(100);
    }
    clients.clear();
    QCOMPARE(replies[0].status, 200);
    QCOMPARE(service.waitForExit(), 0);
    QVERIFY2(service.sanitizerReport().isEmpty(), qPrintable(service.sanitizerReport()));
  }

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
    QTest::newRow("trusted proxy not an address")
        << QStringList{QStringLiteral("--trusted-proxy"), QStringLiteral("nginx.local")} << 2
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

  void addressInUse() {
    const ProgramRun run = RunDecoderProgram({QStringLiteral("--listen"), service_.address()});
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.out.isEmpty());
    QCOMPARE(run.err.count('\n'), 1);
    QVERIFY2(run.err.contains(service_.address().toUtf8()), run.err.constData());
  }

 private:
  Corpus corpus_;
  // Holds an address, for the tests of a taken one.
  DecoderProcess service_{{QStringLiteral("--threads"), QStringLiteral("1")}};
  QByteArray qr_;
};

QTEST_GUILESS_MAIN(ProgramTest)
#include "ProgramTest.moc"
