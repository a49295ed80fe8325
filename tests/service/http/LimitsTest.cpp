// The bounds on connections and load: read and idle times, slow clients, the connection
// cap, the body memory budget and the decode queue, its wait and its shares. Each test starts
// a service with its own limits.

#include "DecoderHarness.h"
#include "ServiceHelpers.h"

#include <QJsonObject>
#include <QTest>

#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr quint32 kOtherClient = 0x7f000002;  // 127.0.0.2

// Uploads held in their decode end when their workers die (twice each: the service tries a
// second way): until `done` holds.
void EndHeldDecodes(const DecoderProcess& service, const std::function<bool()>& done) {
  for (int i = 0; i < 600 && !done(); ++i) {
    for (const pid_t pid : WorkerPids(service.pid())) ::kill(pid, SIGKILL);
    QTest::qWait(100);
  }
}

// Uploads on threads of their own, each reply kept where it came.
class Uploads {
 public:
  ~Uploads() { clients_.clear(); }
  void send(quint16 port, const QByteArray& request, quint32 source = 0) {
    auto reply = std::make_shared<HttpReply>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    replies_.push_back(reply);
    finished_.push_back(finished);
    clients_.emplace_back([=] {
      *reply = Exchange(port, request, source);
      *finished = true;
    });
  }
  bool done(int i) const { return *finished_[size_t(i)]; }
  bool allDone() const {
    for (const auto& f : finished_)
      if (!*f) return false;
    return true;
  }
  const HttpReply& reply(int i) const { return *replies_[size_t(i)]; }

 private:
  std::vector<std::shared_ptr<HttpReply>> replies_;
  std::vector<std::shared_ptr<std::atomic<bool>>> finished_;
  std::vector<std::jthread> clients_;
};

}  // namespace

class LimitsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // Room for the tests that hold a few hundred connections.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
      files.rlim_cur = files.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &files);
    }
    const QString made = corpus_.make();
    QVERIFY2(made.isEmpty(), qPrintable(made));
    qr_ = ReadFileBytes(corpus_.picture(QStringLiteral("qr-ascii")));
    QVERIFY(!qr_.isEmpty());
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
    for (int i = 0; i < 300 && !dropped; ++i)
      dropped = !slow.send("a") || slow.closedWithin(std::chrono::milliseconds(100));
    QVERIFY(dropped);
    const HttpReply reply = slow.read(std::chrono::milliseconds(0));
    QCOMPARE(reply.statusLine, QByteArray("HTTP/1.1 408 Request Timeout"));
    QCOMPARE(reply.header("connection"), QByteArray("close"));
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

  // A connection that never sends a byte is closed after the first-byte limit, not kept for
  // the whole request's time, and gets no 408 for a request it never began.
  void silentConnectionClosed() {
    DecoderProcess service({QStringLiteral("--threads"), QStringLiteral("1"),
                            QStringLiteral("--first-byte-timeout-ms"), QStringLiteral("300"),
                            QStringLiteral("--read-timeout-ms"), QStringLiteral("600000")});
    const QString started = service.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    RawConnection c(service.port());
    QVERIFY(c.isOpen());
    QVERIFY(c.closedWithin(std::chrono::seconds(30)));
    QVERIFY(!c.read(std::chrono::milliseconds(0)).complete);
    VERIFY_CLEAN_EXIT(service);
  }

  // Connections that trickle their heads hold no thread: a normal upload is answered
  // meanwhile, and they stay open until their own time is up.
  void manySlowClients() {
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
    for (auto& c : slow) QVERIFY(c->send("a"));
    QVERIFY(!slow.front()->closedWithin(std::chrono::milliseconds(0)));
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
    for (RawConnection* c : {first.get(), &second}) {
      QVERIFY(c->send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
      QCOMPARE(c->read().body, QByteArray("ok"));
      QVERIFY(c->send("GET /healthz HTTP/1.1\r\n"));
    }
    RawConnection third(service.port());
    QVERIFY(third.send("GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    QVERIFY(!third.read(std::chrono::milliseconds(500)).complete);
    first.reset();
    const HttpReply reply = third.read();
    QVERIFY(reply.complete);
    QCOMPARE(reply.body, QByteArray("ok"));
    second.send("\r\n");  // ends its request, which the stop would wait for
    VERIFY_CLEAN_EXIT(service);
  }

  // At the cap, a connection that has sent nothing gives way to a new one: the oldest idle is
  // closed, with no reply, and the new one is served.
  void idleConnectionGivesWay() {
    DecoderProcess service({QStringLiteral("--threads"), QStringLiteral("1"),
                            QStringLiteral("--max-connections"), QStringLiteral("2"),
                            QStringLiteral("--first-byte-timeout-ms"), QStringLiteral("600000"),
                            QStringLiteral("--read-timeout-ms"), QStringLiteral("600000")});
    const QString started = service.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    RawConnection silent(service.port());
    QVERIFY(silent.isOpen());
    // Served after the silent one was taken in, and idle after it.
    RawConnection kept(service.port());
    QVERIFY(kept.send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
    QCOMPARE(kept.read().body, QByteArray("ok"));
    const HttpReply reply =
        Exchange(service.port(), "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    QCOMPARE(reply.body, QByteArray("ok"));
    QVERIFY(silent.closedWithin(std::chrono::seconds(30)));
    QVERIFY(!silent.read(std::chrono::milliseconds(0)).complete);
    VERIFY_CLEAN_EXIT(service);
  }

  // An upload that finds no decoder within --max-queue-wait-ms gets 503 with Retry-After and
  // the reply saying why, while the decoder stays busy.
  void queueWaitBounded() {
    Uploads uploads;  // before the service: should a check fail, the service goes first
    DecoderProcess service({QStringLiteral("--threads"), QStringLiteral("1"),
                            QStringLiteral("--max-queue-wait-ms"), QStringLiteral("300"),
                            QStringLiteral("--test-hold-decode-ms"), QStringLiteral("600000"),
                            QStringLiteral("--decode-timeout-ms"), QStringLiteral("1200000")});
    const QString started = service.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    uploads.send(service.port(), Upload(qr_));
    QTRY_COMPARE_WITH_TIMEOUT(HoldingWorkers(service.log()).size(), 1, 60000);
    const HttpReply waited = Exchange(service.port(), Upload(qr_));
    QCOMPARE(waited.statusLine, QByteArray("HTTP/1.1 503 Service Unavailable"));
    QCOMPARE(waited.header("retry-after"), QByteArray("1"));
    QCOMPARE(waited.json().value(QStringLiteral("status")).toInt(), 503);
    QVERIFY2(waited.json()
                 .value(QStringLiteral("message"))
                 .toString()
                 .contains(QStringLiteral("0.3 秒")),
             waited.body.constData());
    QVERIFY(!uploads.done(0));
    EndHeldDecodes(service, [&] { return uploads.allDone(); });
    QCOMPARE(uploads.reply(0).status, 200);
    VERIFY_CLEAN_EXIT(service);
  }

  // One client holds at most its share of the decoders and of the queue: its upload beyond
  // that gets 503 at once, and another client's upload takes the free decoder ahead of the
  // first client's waiting one. Clients are told apart by their address, or behind a trusted
  // proxy by X-Forwarded-For; that header from anyone else changes nothing.
  void clientShare_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("firstForwardedFor");
    QTest::addColumn<QByteArray>("otherForwardedFor");
    QTest::addColumn<quint32>("otherSource");
    QTest::addColumn<bool>("otherServed");
    QTest::newRow("by peer address")
        << QStringList() << QByteArray() << QByteArray() << kOtherClient << true;
    QTest::newRow("by X-Forwarded-For from a trusted proxy")
        << QStringList{QStringLiteral("--trusted-proxy"), QStringLiteral("127.0.0.1")}
        << QByteArray("198.51.100.7, 203.0.113.1") << QByteArray("198.51.100.7, 203.0.113.2")
        << quint32(0) << true;
    QTest::newRow("X-Forwarded-For from anyone else ignored")
        << QStringList() << QByteArray("203.0.113.1") << QByteArray("203.0.113.2") << quint32(0)
        << false;
  }

  void clientShare() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, firstForwardedFor);
    QFETCH(QByteArray, otherForwardedFor);
    QFETCH(quint32, otherSource);
    QFETCH(bool, otherServed);
    Uploads first, other;  // before the service: should a check fail, the service goes first
    // Two decoders and two waiting places: a client's half is one of each.
    DecoderProcess service(
        QStringList{QStringLiteral("--threads"), QStringLiteral("2"),
                    QStringLiteral("--max-queued-uploads"), QStringLiteral("2"),
                    QStringLiteral("--test-hold-decode-ms"), QStringLiteral("600000"),
                    QStringLiteral("--decode-timeout-ms"), QStringLiteral("1200000")} +
        arguments);
    const QString started = service.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const auto upload = [&](const QByteArray& forwardedFor) {
      QByteArray request = Upload(qr_);
      if (!forwardedFor.isEmpty())
        request.insert(request.indexOf("\r\n\r\n"), "\r\nX-Forwarded-For: " + forwardedFor);
      return request;
    };
    first.send(service.port(), upload(firstForwardedFor));
    QTRY_COMPARE_WITH_TIMEOUT(HoldingWorkers(service.log()).size(), 1, 60000);
    // A second waits, a third is over the share: one of them is refused at once.
    first.send(service.port(), upload(firstForwardedFor));
    first.send(service.port(), upload(firstForwardedFor));
    QTRY_VERIFY_WITH_TIMEOUT(first.done(1) || first.done(2), 60000);
    const HttpReply& refused = first.reply(first.done(1) ? 1 : 2);
    QCOMPARE(refused.status, 503);
    QCOMPARE(refused.header("retry-after"), QByteArray("1"));
    QVERIFY2(refused.json()
                 .value(QStringLiteral("message"))
                 .toString()
                 .contains(QStringLiteral("同一来源")),
             refused.body.constData());

    other.send(service.port(), upload(otherForwardedFor), otherSource);
    if (otherServed) {
      // Its decode begins on the second decoder while the first client's upload waits.
      QTRY_COMPARE_WITH_TIMEOUT(HoldingWorkers(service.log()).size(), 2, 60000);
      QVERIFY(!other.done(0));
    } else {
      QTRY_VERIFY_WITH_TIMEOUT(other.done(0), 60000);
      QCOMPARE(other.reply(0).status, 503);
      QCOMPARE(HoldingWorkers(service.log()).size(), 1);
    }
    EndHeldDecodes(service, [&] { return first.allDone() && other.allDone(); });
    QCOMPARE(first.reply(0).status, 200);
    VERIFY_CLEAN_EXIT(service);
  }

  // One upload holds the only decoder; with no room to wait, another gets 503 at once.
  void saturatedDecodeQueue() {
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
    const HttpReply& held = replies[1 - first];
    QCOMPARE(held.status, 200);
    QCOMPARE(held.json().value(QStringLiteral("status")).toInt(), 500);
    VERIFY_CLEAN_EXIT(service);
  }

  // Bodies that would pass the memory budget get 503 before they are read.
  void bodyMemoryBudget_data() {
    QTest::addColumn<QByteArray>("request");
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

  // A declared length holds no part of the budget before its bytes come: heads alone,
  // declaring the whole budget between them, leave room for an upload that sends its body.
  void declaredLengthReservesNothing() {
    DecoderProcess service({QStringLiteral("--threads"), QStringLiteral("1"),
                            QStringLiteral("--max-body-memory-mib"), QStringLiteral("1")});
    const QString started = service.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    std::vector<std::unique_ptr<RawConnection>> heads;
    for (int i = 0; i < 2; ++i) {
      heads.push_back(std::make_unique<RawConnection>(service.port()));
      QVERIFY(heads.back()->send(
          "POST /qrcode/deqrByImages.shtml HTTP/1.1\r\nHost: x\r\nContent-Type: "
          "multipart/form-data; boundary=XyZ\r\nContent-Length: 524288\r\n\r\n"));
    }
    // Both heads are in once the service answers on a later connection.
    QCOMPARE(Exchange(service.port(), "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n").body,
             QByteArray("ok"));
    const HttpReply reply = Exchange(service.port(), Upload(qr_));
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json().value(QStringLiteral("txt")).toString(),
             QStringLiteral("Hello, Velmarin! 0123456789"));
    heads.clear();
    VERIFY_CLEAN_EXIT(service);
  }

 private:
  Corpus corpus_;
  QByteArray qr_;
};

QTEST_GUILESS_MAIN(LimitsTest)
#include "LimitsTest.moc"
