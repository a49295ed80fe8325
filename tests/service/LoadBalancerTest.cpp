// Two replicas of the service behind Debian's nginx with the shipped configuration.

#include "DecoderHarness.h"
#include "NginxProcess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

int Uploads(const QByteArray& log) {
  return int(log.count(" POST /qrcode/deqrByImages.shtml 200 200 "));
}

// One replica started, and nginx before it with the shipped configuration: empty on success.
QString StartBehindNginx(DecoderProcess& replica, NginxProcess& nginx) {
  if (const QString started = replica.start(); !started.isEmpty()) return started;
  return nginx.start(QStringLiteral(VELMARIN_NGINX_CONFIG), {replica.address()});
}

}  // namespace

class LoadBalancerTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    const QString made = corpus_.make();
    QVERIFY2(made.isEmpty(), qPrintable(made));
  }

  // Uploads keep coming through nginx while one replica dies: each is answered right, by
  // the other replica when the first is gone, its own upload sent again if it was in flight.
  void replicaKilledMidRun() {
    DecoderProcess first({QStringLiteral("--threads"), QStringLiteral("1")});
    DecoderProcess second({QStringLiteral("--threads"), QStringLiteral("1")});
    for (DecoderProcess* replica : {&first, &second}) {
      const QString started = replica->start();
      QVERIFY2(started.isEmpty(), qPrintable(started));
    }
    NginxProcess nginx;
    const QString started =
        nginx.start(QStringLiteral(VELMARIN_NGINX_CONFIG), {first.address(), second.address()});
    QVERIFY2(started.isEmpty(), qPrintable(started));

    const struct Case {
      QByteArray request;
      QString txt;
    } cases[] = {
        {ToolRequest(QStringLiteral("decoder"),
                     ReadFileBytes(corpus_.picture(QStringLiteral("qr-ascii")))),
         QStringLiteral("Hello, Velmarin! 0123456789")},
        {ToolRequest(QStringLiteral("decoder"),
                     ReadFileBytes(corpus_.picture(QStringLiteral("ean13")))),
         QStringLiteral("6901234567892")},
    };
    constexpr int kClients = 4, kEach = 30;
    std::atomic<int> answered{0}, wrong{0};
    QStringList wrongReplies;
    std::mutex wrongMutex;
    {
      std::vector<std::jthread> clients;
      for (int t = 0; t < kClients; ++t) {
        clients.emplace_back([&, t] {
          for (int i = 0; i < kEach; ++i) {
            const Case& c = cases[(t + i) % 2];
            const HttpReply reply = Exchange(nginx.port(), c.request);
            if (reply.status != 200 ||
                reply.json().value(QStringLiteral("txt")).toString() != c.txt) {
              ++wrong;
              std::lock_guard lock(wrongMutex);
              wrongReplies << QString::fromUtf8(reply.statusLine + " " + reply.body.left(200));
            }
            ++answered;
          }
        });
      }
      QTRY_VERIFY_WITH_TIMEOUT(answered >= kClients * kEach / 4, 120000);
      QVERIFY(Uploads(first.log()) > 0);  // both replicas were serving
      QVERIFY(Uploads(second.log()) > 0);
      QCOMPARE(::kill(pid_t(first.pid()), SIGKILL), 0);
    }
    QCOMPARE(answered.load(), kClients * kEach);
    QVERIFY2(wrong == 0, qPrintable(wrongReplies.join('\n') + '\n' + nginx.log()));
    // After the kill the second replica took all that was left.
    QVERIFY(Uploads(second.log()) > kClients * kEach / 2);
    QCOMPARE(second.stop(), 0);
    QVERIFY2(second.sanitizerReport().isEmpty(), qPrintable(second.sanitizerReport()));
  }

  // A flood of slow uploads from one client through nginx: every reply, its and another
  // client's, is 200 or the busy 503 with Retry-After, never 502; the other client keeps
  // being decoded, and the replicas' own 503s reach the flooding client once all are busy.
  void floodAnsweredWithoutBadGateway() {
    const QStringList arguments{QStringLiteral("--threads"),
                                QStringLiteral("2"),
                                QStringLiteral("--test-hold-decode-ms"),
                                QStringLiteral("400"),
                                QStringLiteral("--max-queue-wait-ms"),
                                QStringLiteral("1000"),
                                QStringLiteral("--trusted-proxy"),
                                QStringLiteral("127.0.0.1")};
    DecoderProcess first(arguments), second(arguments);
    for (DecoderProcess* replica : {&first, &second}) {
      const QString started = replica->start();
      QVERIFY2(started.isEmpty(), qPrintable(started));
    }
    NginxProcess nginx;
    const QString started =
        nginx.start(QStringLiteral(VELMARIN_NGINX_CONFIG), {first.address(), second.address()});
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const QByteArray request = ToolRequest(
        QStringLiteral("decoder"), ReadFileBytes(corpus_.picture(QStringLiteral("qr-ascii"))));
    const QString txt = QStringLiteral("Hello, Velmarin! 0123456789");

    std::mutex mutex;
    QStringList wrong;             // replies that are neither 200 nor the busy 503
    int floodBusyFromReplica = 0;  // 503s the replicas said themselves
    const auto check = [&](const HttpReply& reply, const char* who) {
      const bool busy = reply.status == 503 && reply.header("retry-after") == "1" &&
                        reply.json().value(QStringLiteral("status")).toInt() == 503;
      const bool decoded =
          reply.status == 200 && reply.json().value(QStringLiteral("txt")).toString() == txt;
      std::lock_guard lock(mutex);
      if (!busy && !decoded)
        wrong << QString::fromUtf8(who + (" " + reply.statusLine) + " " + reply.body.left(200));
      const QString message = reply.json().value(QStringLiteral("message")).toString();
      if (busy && (message.contains(QStringLiteral("同一来源")) ||
                   message.contains(QStringLiteral("没有空闲"))))
        ++floodBusyFromReplica;
      return decoded;
    };
    std::atomic<bool> stop{false};
    {
      std::vector<std::jthread> flood;
      for (int i = 0; i < 24; ++i)
        flood.emplace_back([&] {
          while (!stop) {
            const HttpReply reply = Exchange(nginx.port(), request, 0x7f000002);  // 127.0.0.2
            if (!check(reply, "flood")) QThread::msleep(50);
          }
        });
      QThread::sleep(1);  // the flood is under way
      int decoded = 0;
      for (int i = 0; i < 10; ++i) decoded += check(Exchange(nginx.port(), request), "good");
      stop = true;
      QVERIFY(decoded > 0);
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n') + '\n' + nginx.log()));
    QVERIFY(floodBusyFromReplica > 0);
  }

  // An upload over the limit is refused by nginx itself, with a reply the window can read.
  void oversizedUploadRefused() {
    DecoderProcess replica({QStringLiteral("--threads"), QStringLiteral("1")});
    NginxProcess nginx;
    const QString up = StartBehindNginx(replica, nginx);
    QVERIFY2(up.isEmpty(), qPrintable(up));
    // One byte past the replica's own limit for the form, 20 MiB and 64 KiB.
    RawConnection c(nginx.port());
    QVERIFY(
        c.send("POST /qrcode/deqrByImages.shtml HTTP/1.1\r\nHost: x\r\n"
               "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
               QByteArray::number((20 << 20) + (64 << 10) + 1) + "\r\n\r\n"));
    const HttpReply reply = c.read();
    QCOMPARE(reply.status, 413);
    QCOMPARE(reply.json().value(QStringLiteral("status")).toInt(), 413);
    QVERIFY2(
        reply.json().value(QStringLiteral("message")).toString().contains(QStringLiteral("20 MiB")),
        reply.body.constData());
    QCOMPARE(Uploads(replica.log()), 0);
  }

  // The page comes from a replica through nginx with its headers, and a browser's
  // revalidation of it gets the replica's 304.
  void pagePassedThrough() {
    DecoderProcess replica({QStringLiteral("--threads"), QStringLiteral("1")});
    NginxProcess nginx;
    const QString up = StartBehindNginx(replica, nginx);
    QVERIFY2(up.isEmpty(), qPrintable(up));
    for (const QByteArray path : {"/", "/page.css", "/page.js"}) {
      const HttpReply page = Exchange(
          nginx.port(), "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
      QCOMPARE(page.status, 200);
      const HttpReply direct = Exchange(
          replica.port(), "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
      QCOMPARE(page.body, direct.body);
      for (const char* header : {"content-type", "content-security-policy", "etag",
                                 "x-content-type-options", "referrer-policy"})
        QCOMPARE(page.header(header), direct.header(header));
      const HttpReply again = Exchange(nginx.port(), "GET " + path +
                                                         " HTTP/1.1\r\nHost: x\r\nConnection: "
                                                         "close\r\nIf-None-Match: " +
                                                         page.header("etag") + "\r\n\r\n");
      QCOMPARE(again.status, 304);
      QVERIFY(again.body.isEmpty());
    }
  }

 private:
  Corpus corpus_;
};

QTEST_GUILESS_MAIN(LoadBalancerTest)
#include "LoadBalancerTest.moc"
