#include "Multipart.h"
#include "RequestReader.h"

#include <QTest>

#include <optional>

Q_DECLARE_METATYPE(std::optional<QByteArray>)

class RequestParsingTest : public QObject {
  Q_OBJECT

 private slots:
  void uploadPart_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("boundary");
    QTest::addColumn<bool>("wellFormed");
    QTest::addColumn<std::optional<QByteArray>>("upload");
    const QByteArray b = "--------121626004955123";
    // Picture bytes that nearly hold the delimiter must come through whole.
    const QByteArray tricky = QByteArray("\x89PNG\r\n--") + b.left(b.size() - 1) + "\r\n\0end";
    QTest::newRow("window form, no line break after the closing delimiter")
        << "--" + b +
               "\r\nContent-Disposition: form-data; name=\"upload\"; "
               "filename=\"=?UTF-8?B?5LqMLnBuZw==?=\"\r\n"
               "Content-Type: image/png\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
               tricky + "\r\n--" + b + "--"
        << b << true << std::optional(tricky);
    QTest::newRow("preamble, a field before, epilogue")
        << "ignored\r\n--B\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhi\r\n--B\r\n"
           "content-disposition: FORM-DATA; NAME=upload\r\n\r\npicture\r\n--B--\r\nafter"_qba
        << "B"_qba << true << std::optional("picture"_qba);
    QTest::newRow("a file named upload is no field named upload")
        << "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"upload\"\r\n\r\nx\r\n--B--"_qba
        << "B"_qba << true << std::optional<QByteArray>();
    QTest::newRow("empty file")
        << "--B\r\nContent-Disposition: form-data; name=\"upload\"\r\n\r\n\r\n--B--"_qba
        << "B"_qba << true << std::optional(QByteArray(""));
    QTest::newRow("part never closed")
        << "--B\r\nContent-Disposition: form-data; name=\"upload\"\r\n\r\npicture"_qba
        << "B"_qba << false << std::optional<QByteArray>();
    // Part headers cost memory many times their size: a form's own lines are kept small.
    QTest::newRow("part headers beyond 8 KiB")
        << "--B\r\nContent-Disposition: form-data; name=\"upload\"" +
               QByteArray(";a").repeated(5000) + "\r\n\r\nx\r\n--B--"
        << "B"_qba << false << std::optional<QByteArray>();
    QTest::newRow("more than 64 parts")
        << QByteArray("--B\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\nv\r\n")
                   .repeated(65) +
               "--B\r\nContent-Disposition: form-data; name=\"upload\"\r\n\r\nx\r\n--B--"
        << "B"_qba << false << std::optional<QByteArray>();
    QTest::newRow("64 parts, the file the last")
        << QByteArray("--B\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\nv\r\n")
                   .repeated(63) +
               "--B\r\nContent-Disposition: form-data; name=\"upload\"\r\n\r\nx\r\n--B--"
        << "B"_qba << true << std::optional("x"_qba);
    QTest::newRow("no boundary in the body") << "just text"_qba
                                             << "B"_qba << false << std::optional<QByteArray>();
  }

  void uploadPart() {
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, boundary);
    QFETCH(bool, wellFormed);
    QFETCH(std::optional<QByteArray>, upload);
    const std::string text = body.toStdString();  // the parts point into it
    const auto parts = service::ParseMultipart(text, boundary.toStdString());
    QCOMPARE(parts.has_value(), wellFormed);
    if (!parts) return;
    const auto found = service::FindFormField(*parts, "upload");
    QCOMPARE(found.has_value(), upload.has_value());
    if (found) QCOMPARE(QByteArray(found->data(), qsizetype(found->size())), *upload);
  }

  void boundary_data() {
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("boundary");  // empty: not a form
    QTest::newRow("plain") << "multipart/form-data; boundary=--------121626004955123"_qba
                           << "--------121626004955123"_qba;
    QTest::newRow("quoted, other parameters, any case")
        << "Multipart/Form-Data; charset=utf-8; BOUNDARY=\"a b;c\""_qba
        << "a b;c"_qba;
    QTest::newRow("other multipart type") << "multipart/mixed; boundary=x"_qba << QByteArray();
    QTest::newRow("no boundary") << "multipart/form-data"_qba << QByteArray();
    QTest::newRow("not multipart") << "application/x-www-form-urlencoded"_qba << QByteArray();
  }

  void boundary() {
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, boundary);
    const auto found = service::FormDataBoundary(contentType.toStdString());
    QCOMPARE(found ? QByteArray::fromStdString(*found) : QByteArray(), boundary);
  }

  // What the server hands on from a request's bytes, or the status it answers.
  void request_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("error");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("window request line, leading empty line")
        << "\r\nPOST /qrcode/deqrByImages.shtml HTTP/1.0\r\nConnection: keep-alive\r\n"
           "Content-Length: 3\r\n\r\nabc"_qba
        << 0 << "/qrcode/deqrByImages.shtml"_qba
        << "abc"_qba;
    QTest::newRow("chunked body, with an extension and a trailer")
        << "POST /healthz?x=1 HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
           "3;note=1\r\nabc\r\n2\r\nde\r\n0\r\nX-Trailer: 1\r\n\r\n"_qba
        << 0 << "/healthz"_qba
        << "abcde"_qba;
    QTest::newRow("absolute target") << "GET http://host:8080/healthz HTTP/1.1\r\n\r\n"_qba << 0
                                     << "/healthz"_qba << QByteArray();
    QTest::newRow("HTTP/2.0") << "GET / HTTP/2.0\r\n\r\n"_qba << 505 << QByteArray()
                              << QByteArray();
    QTest::newRow("bare line feeds")
        << "GET /healthz HTTP/1.1\nHost: a\n\n"_qba << 400 << QByteArray() << QByteArray();
    QTest::newRow("header without colon")
        << "GET / HTTP/1.1\r\nHost a\r\n\r\n"_qba << 400 << QByteArray() << QByteArray();
    QTest::newRow("space before colon")
        << "GET / HTTP/1.1\r\nHost : a\r\n\r\n"_qba << 400 << QByteArray() << QByteArray();
    QTest::newRow("two spaces in request line")
        << "GET  / HTTP/1.1\r\n\r\n"_qba << 400 << QByteArray() << QByteArray();
    QTest::newRow("target neither a path nor absolute")
        << "GET healthz HTTP/1.1\r\n\r\n"_qba << 400 << QByteArray() << QByteArray();
    QTest::newRow("two differing lengths")
        << "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab"_qba << 400
        << QByteArray() << QByteArray();
    QTest::newRow("length and chunked together")
        << "POST / HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n"
           "1\r\na\r\n0\r\n\r\n"_qba
        << 400 << QByteArray() << QByteArray();
    QTest::newRow("length over the limit") << "POST / HTTP/1.1\r\nContent-Length: 17\r\n\r\n"_qba
                                           << 413 << QByteArray() << QByteArray();
    QTest::newRow("chunks over the limit")
        << "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
           "10\r\n0123456789abcdef\r\n1\r\nx\r\n0\r\n\r\n"_qba
        << 413 << QByteArray() << QByteArray();
    QTest::newRow("trailer over the head's limit")
        << "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-T: " + QByteArray(300, 'a')
        << 431 << QByteArray() << QByteArray();
    QTest::newRow("a transfer coding besides chunked")
        << "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n"_qba << 501
        << QByteArray() << QByteArray();
    QTest::newRow("head over the limit")
        << "GET / HTTP/1.1\r\nX-Long: " + QByteArray(300, 'a') + "\r\n\r\n"
        << 431 << QByteArray() << QByteArray();
  }

  void request() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, error);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    const service::ParsedRequest parsed = service::ParseRequest(bytes.toStdString(), 16, 256);
    QCOMPARE(parsed.error, error);
    QCOMPARE(parsed.request.has_value(), error == 0);
    if (!parsed.request) return;
    QCOMPARE(QByteArray::fromStdString(parsed.request->path), path);
    QCOMPARE(QByteArray::fromStdString(parsed.request->body), body);
  }
};

QTEST_GUILESS_MAIN(RequestParsingTest)
#include "RequestParsingTest.moc"
