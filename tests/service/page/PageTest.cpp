// The service's own page as a browser fetches it: its files, their headers, their revalidation,
// and the JSON answers beside them, which stay as they were.
#include "DecoderHarness.h"

#include <QJsonObject>
#include <QSet>
#include <QTest>

namespace {

const QByteArray kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src blob: data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

QByteArray Get(const QByteArray& method, const QByteArray& path, const QByteArray& extra = {}) {
  return method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra +
         "\r\n";
}

}  // namespace

class PageTest : public QObject {
  Q_OBJECT

  DecoderProcess service_{{QStringLiteral("--threads"), QStringLiteral("1")}};

 private slots:
  void initTestCase() {
    const QString started = service_.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
  }

  void cleanupTestCase() {
    QCOMPARE(service_.stop(), 0);
    QVERIFY2(service_.sanitizerReport().isEmpty(), qPrintable(service_.sanitizerReport()));
  }

  void pageFiles_data() {
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("starts");
    QTest::newRow("page") << QByteArray("/") << QByteArray("text/html; charset=utf-8")
                          << QByteArray("<!doctype html>");
    QTest::newRow("page with a query")
        << QByteArray("/?from=phone") << QByteArray("text/html; charset=utf-8")
        << QByteArray("<!doctype html>");
    QTest::newRow("style sheet") << QByteArray("/page.css") << QByteArray("text/css; charset=utf-8")
                                 << QByteArray("/*");
    QTest::newRow("script") << QByteArray("/page.js")
                            << QByteArray("text/javascript; charset=utf-8")
                            << QByteArray("'use strict';");
  }

  // Each file comes whole with the headers that confine what the page may do, and HEAD
  // gives the same headers without the body.
  void pageFiles() {
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, starts);
    const HttpReply get = Exchange(service_.port(), Get("GET", path));
    QVERIFY(get.complete);
    QCOMPARE(get.status, 200);
    QCOMPARE(get.header("content-type"), contentType);
    QVERIFY2(get.body.startsWith(starts), get.body.left(80).constData());
    QCOMPARE(get.header("content-security-policy"), kPolicy);
    QCOMPARE(get.header("x-content-type-options"), QByteArray("nosniff"));
    QCOMPARE(get.header("referrer-policy"), QByteArray("no-referrer"));
    const QByteArray etag = get.header("etag");
    QVERIFY2(etag.size() > 2 && etag.startsWith('"') && etag.endsWith('"'), etag.constData());

    const HttpReply head = Exchange(service_.port(), Get("HEAD", path));
    QCOMPARE(head.status, 200);
    QVERIFY(head.body.isEmpty());
    QCOMPARE(head.header("content-length"), QByteArray::number(get.body.size()));
    QCOMPARE(head.header("etag"), etag);
    QCOMPARE(head.header("content-security-policy"), kPolicy);
  }

  // Every file has its own tag: a page whose script changed is never taken for the old one.
  void tagsDiffer() {
    QSet<QByteArray> tags;
    for (const char* path : {"/", "/page.css", "/page.js"})
      tags.insert(Exchange(service_.port(), Get("GET", path)).header("etag"));
    QCOMPARE(tags.size(), 3);
  }

  void conditionalRequest_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("ifNoneMatch");  // %1 stands for the file's tag
    QTest::addColumn<int>("status");
    QTest::newRow("its tag") << QByteArray("GET") << QByteArray("%1") << 304;
    QTest::newRow("its tag, HEAD") << QByteArray("HEAD") << QByteArray("%1") << 304;
    QTest::newRow("its tag, weak") << QByteArray("GET") << QByteArray("W/%1") << 304;
    QTest::newRow("in a list") << QByteArray("GET") << QByteArray("\"old\", %1") << 304;
    QTest::newRow("any") << QByteArray("GET") << QByteArray("*") << 304;
    QTest::newRow("an older tag") << QByteArray("GET") << QByteArray("\"old\"") << 200;
    QTest::newRow("its tag unquoted") << QByteArray("GET") << QByteArray("%2") << 200;
  }

  // A browser that holds a file asks whether it is still current and gets 304 without a body.
  void conditionalRequest() {
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, ifNoneMatch);
    QFETCH(int, status);
    for (const char* path : {"/", "/page.css", "/page.js"}) {
      const HttpReply first = Exchange(service_.port(), Get("GET", path));
      const QByteArray etag = first.header("etag");
      QByteArray value = ifNoneMatch;
      value.replace("%1", etag).replace("%2", etag.mid(1, etag.size() - 2));
      const HttpReply reply =
          Exchange(service_.port(), Get(method, path, "If-None-Match: " + value + "\r\n"));
      QCOMPARE(reply.status, status);
      QCOMPARE(reply.header("etag"), etag);
      QCOMPARE(reply.header("content-security-policy"), kPolicy);
      if (status == 304) {
        QVERIFY(reply.body.isEmpty());
        QVERIFY2(reply.header("content-length").isEmpty(), reply.header("content-length"));
        QVERIFY(reply.header("content-type").isEmpty());
      } else {
        QCOMPARE(reply.body, first.body);
      }
    }
  }

  void otherRequests_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown path") << Get("GET", "/index.html") << 404
                                  << QStringLiteral("没有这个地址");
    QTest::newRow("below a page file")
        << Get("GET", "/page.js/x") << 404 << QStringLiteral("没有这个地址");
    QTest::newRow("favicon") << Get("GET", "/favicon.ico") << 404 << QStringLiteral("没有这个地址");
    QTest::newRow("post to the page") << Get("POST", "/", "Content-Length: 0\r\n") << 405
                                      << QStringLiteral("此地址只接受 GET 请求");
    QTest::newRow("get of the upload") << Get("GET", "/qrcode/deqrByImages.shtml") << 405
                                       << QStringLiteral("此地址只接受 POST 上传");
  }

  // Addresses beside the page keep their JSON answers, without the page's headers.
  void otherRequests() {
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QString, message);
    const HttpReply reply = Exchange(service_.port(), request);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.header("content-type"), QByteArray("application/json; charset=utf-8"));
    QCOMPARE(reply.json().value(QStringLiteral("status")).toInt(), status);
    QCOMPARE(reply.json().value(QStringLiteral("message")).toString(), message);
    QVERIFY(reply.header("content-security-policy").isEmpty());
    QVERIFY(reply.header("etag").isEmpty());
  }

  void healthUnchanged() {
    const HttpReply reply = Exchange(service_.port(), Get("GET", "/healthz"));
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, QByteArray("ok"));
    QVERIFY(reply.header("content-security-policy").isEmpty());
    QVERIFY(reply.header("etag").isEmpty());
  }
};

QTEST_GUILESS_MAIN(PageTest)
#include "PageTest.moc"
