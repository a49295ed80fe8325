/*
 * Drives recognition::PostPicture against local servers and checks the exact bytes it sends, plus
 * how it turns replies and failures into text or an UploadError. Each test writes its picture into
 * the shared folder dir_ and starts a RawHttpServer that answers with a canned reply or a scripted
 * behaviour. The test then inspects server.lastRequest(), the returned text or the thrown error.
 * initTestCase must run first, because it creates the FIFO, the device link and the oversized
 * sparse file that reportsFailures names by relative path. Failure messages are matched as regular
 * expressions, with HOST and PATH replaced by the escaped host and path of that row.
 */
#include "LateWriter.h"
#include "RawHttpServer.h"
#include "UploadBody.h"
#include "UploadRequest.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <thread>

using namespace std::chrono_literals;
using recognition::PostPicture;
using recognition::UploadAbandoned;
using recognition::UploadError;
using recognition::UploadOptions;

namespace {

// A fixed browser-like User-Agent passed through Options; sendsTheFormUnchanged expects it
// verbatim in the request head, so changing it here changes the expected head too.
const QByteArray kUserAgent =
    "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1; Trident/4.0; Mozilla/4.0 (compatible; "
    "MSIE 6.0; Windows NT 5.1; SV1) ; .NET CLR 2.0.50727)";
// The Accept value the request head must carry; unlike the User-Agent, it is never set through
// Options, so PostPicture has to add it on its own.
const QByteArray kAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
// A minimal 200 reply whose Content-Length of 2 covers exactly the body "{}", which PostPicture
// should return as its text.
const QByteArray kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";

// Encodes a 7 x 5 picture with one red pixel in the named Qt format, giving each row a small valid
// file; if Qt has no writer for the format, the whole run aborts instead of the row testing an
// empty file.
QByteArray Picture(const char* format) {
  QImage image(7, 5, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  image.setPixel(3, 2, qRgb(255, 0, 0));
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, format)) qFatal("cannot write a %s picture", format);
  return buffer.data();
}

// One transparent pixel; Qt writes no GIF.
const QByteArray kGif = QByteArray::fromHex(
    "47494638396101000100800000ffffff00000021f90401000000002c00000000010001000002024401003b");

// Returns all 256 byte values, then CR LF, "--" and CR LF as a delimiter line might begin, then
// the 256 values again: 256 + 6 + 256 = 518 bytes, to show that file bytes reach the body
// unchanged.
QByteArray EveryByte() {
  QByteArray bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes + "\r\n--\r\n" + bytes;
}

// Options shared by the tests: 10 s to connect and 20 s of reply silence leave normal exchanges
// ample time, and reportsFailures shortens both to 300 ms where timing matters.
UploadOptions Options(const QString& host) {
  UploadOptions options;
  options.host = host;
  options.userAgent = kUserAgent;
  options.connectTimeout = 10s;
  options.replyIdleTimeout = 20s;
  return options;
}

// Writes bytes at a path inside dir and returns the absolute path, creating intermediate folders
// such as one/two; a failed open or short write aborts the run rather than leaving a test to
// upload a partial file.
QString WriteFile(const QTemporaryDir& dir, const QString& relativePath, const QByteArray& bytes) {
  const QString path = dir.filePath(relativePath);
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
    qFatal("cannot write %s", qPrintable(path));
  }
  return path;
}

// A loopback port whose queue of connections is full: a new one is never accepted, and waits
// for its limit as one to an unreachable host does.
class UnacceptingPort {
 public:
  // Binds port 0 on loopback so the kernel picks a free port, listens with a backlog of 0 and
  // never calls accept; getsockname then reads back the chosen port into the same address that the
  // fillers connect to.
  UnacceptingPort() : m_listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_listener, 0) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      qFatal("cannot listen on loopback");
    }
    // Converted from network to host order so that host() prints the usable number.
    m_port = ntohs(address.sin_port);
    // Fill the queue; the later ones wait unanswered.
    for (int& filler : m_fillers) {
      // Non-blocking, so connect returns at once instead of waiting on the full queue; its result
      // is not checked, since a pending attempt is all a filler needs to be.
      filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
  }
  // Closes the three fillers and then the listener, which ends every pending attempt on the port.
  ~UnacceptingPort() {
    for (const int filler : m_fillers) ::close(filler);
    ::close(m_listener);
  }
  // Copying would close the same descriptors twice, so the type cannot be copied or assigned;
  // reportsFailures builds it in place inside a std::optional.
  UnacceptingPort(const UnacceptingPort&) = delete;
  UnacceptingPort& operator=(const UnacceptingPort&) = delete;

  QString host() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

 private:
  int m_listener;
  // Three pending connections, each -1 until the constructor's loop opens it.
  int m_fillers[3] = {-1, -1, -1};
  quint16 m_port = 0;
};

}  // namespace

// A QtTest case: each private slot is a test, and a slot named X_data supplies the rows that X is
// run with.
class UploadRequestTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void sendsTheFormUnchanged_data();
  void sendsTheFormUnchanged();
  void boundaryFromLocalTime();
  void boundaryAvoidsTheFileBytes();
  void returnsTheReplyBody_data();
  void returnsTheReplyBody();
  void reportsFailures_data();
  void reportsFailures();
  void waitHookMayAbandon();
  void waitHookMayUploadAgain();

 private:
  // Shared by every test for written pictures and for the special files from initTestCase;
  // QTemporaryDir removes it when the object is destroyed.
  QTemporaryDir dir_;
};

// Files that are no picture to read: a FIFO nothing writes to, a device under a picture's
// name, and a picture (sparse) past the upload limit.
void UploadRequestTest::initTestCase() {
  QVERIFY(dir_.isValid());
  // The FIFO has no writer, so opening it for reading blocks until one appears; reportsFailures
  // starts a LateWriter for it.
  QCOMPARE(::mkfifo(QFile::encodeName(dir_.filePath("pipe.png")).constData(), 0600), 0);
  // A symbolic link, so a name ending in .png resolves to a character device rather than a regular
  // file.
  QVERIFY(QFile::link(QStringLiteral("/dev/zero"), dir_.filePath("zero.png")));
  QFile huge(dir_.filePath("huge.png"));
  // resize extends the empty file to 21 << 20 bytes without writing any data, leaving it sparse;
  // the expected message reports this as 21.0 MiB against a 20 MiB limit.
  QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(qint64(21) << 20));
}

// relativePath is where the file is written, content holds its bytes, and fileNameValue is the
// exact text expected between the quotes of the filename parameter.
void UploadRequestTest::sendsTheFormUnchanged_data() {
  QTest::addColumn<QString>("relativePath");
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<QByteArray>("fileNameValue");

  QTest::newRow("PNG") << "code.png" << Picture("PNG") << QByteArray("code.png");
  QTest::newRow("JPEG") << "photo.jpg" << Picture("JPEG") << QByteArray("photo.jpg");
  QTest::newRow("GIF") << "anim.gif" << kGif << QByteArray("anim.gif");
  QTest::newRow("BMP") << "scan.bmp" << Picture("BMP") << QByteArray("scan.bmp");
  QTest::newRow("every byte value") << "bytes.png" << EveryByte() << QByteArray("bytes.png");
  QTest::newRow("empty file") << "empty.png" << QByteArray() << QByteArray("empty.png");
  // Only the last path component is sent as the file name, never the folders above it.
  QTest::newRow("only the last path component")
      << "one/two/last.png" << Picture("PNG") << QByteArray("last.png");
  // Quote, CR and LF become %22, %0D and %0A, so the name can neither close the quoted value nor
  // start a header line; the colon and space stay as they are.
  QTest::newRow("quote, CR and LF escaped") << "a\"b\r\nX-Injected: 1\r\n.png" << kGif
                                            << QByteArray("a%22b%0D%0AX-Injected: 1%0D%0A.png");
  // A non-ASCII name is sent as an RFC 2047 encoded word holding base64 of its UTF-8 bytes.
  QTest::newRow("non-ASCII as an encoded word")
      << "二维码.png" << kGif << QByteArray("=?UTF-8?B?5LqM57u056CBLnBuZw==?=");
  // A longer name is sent as two encoded words joined by a space, split so that no UTF-8 character
  // is cut between them.
  QTest::newRow("long non-ASCII split between characters")
      << "a二二二二二二二二二二二二二二二二二二二二.png" << kGif
      << QByteArray(
             "=?UTF-8?B?YeS6jOS6jOS6jOS6jOS6jOS6jOS6jOS6jOS6jOS6jOS6jOS6jOS6jOS6jA==?= "
             "=?UTF-8?B?5LqM5LqM5LqM5LqM5LqM5LqMLnBuZw==?=");
}

// Uploads each row's file, then takes the captured request apart: the line endings of the head,
// the request line, the set of headers and, byte for byte, the body.
void UploadRequestTest::sendsTheFormUnchanged() {
  QFETCH(QString, relativePath);
  QFETCH(QByteArray, content);
  QFETCH(QByteArray, fileNameValue);
  const QString path = WriteFile(dir_, relativePath, content);
  const RawHttpServer server(kOk);

  QCOMPARE(PostPicture(path, Options(server.host())), QStringLiteral("{}"));

  const QByteArray request = server.lastRequest();
  // The blank line that ends the head; the body starts 4 bytes further on.
  const qsizetype headEnd = request.indexOf("\r\n\r\n");
  QVERIFY(headEnd > 0);
  // Adding 2 keeps the CR LF of the last header, so every head line, the request line included,
  // ends in CR LF.
  QByteArray headText = request.left(headEnd + 2);
  // Every line ends with CR LF, and no header is folded onto a second line.
  QCOMPARE(headText.count('\n'), headText.count("\r\n"));
  QCOMPARE(headText.count('\r'), headText.count("\r\n"));
  QVERIFY(!headText.contains("\n ") && !headText.contains("\n\t"));
  headText.replace('\r', QByteArrayView());
  // With the CRs gone, the text ends in a single LF; chopping it stops split from yielding a
  // trailing empty line.
  headText.chop(1);
  QList<QByteArray> head = headText.split('\n');
  // The request line is HTTP/1.0 even though a keep-alive Connection header follows.
  QCOMPARE(head.takeFirst(), QByteArray("POST /qrcode/deqrByImages.shtml HTTP/1.0"));

  const QByteArray body = request.mid(headEnd + 4);
  const QByteArray contentTypePrefix = "Content-Type: multipart/form-data; boundary=";
  const auto contentType = std::find_if(head.begin(), head.end(), [&](const QByteArray& line) {
    return line.startsWith(contentTypePrefix);
  });
  QVERIFY(contentType != head.end());
  const QByteArray boundary = contentType->mid(contentTypePrefix.size());
  // Eight dashes and fifteen digits, the shape that TimeBoundary produces; on a mismatch the
  // boundary itself is printed.
  QVERIFY2(QRegularExpression("^-{8}[0-9]{15}$").match(QString::fromLatin1(boundary)).hasMatch(),
           boundary.constData());
  // Header order is not checked, because both lists are sorted before comparing, but the set must
  // match exactly, with nothing extra or missing.
  std::sort(head.begin(), head.end());
  QList<QByteArray> expectedHead{
      contentTypePrefix + boundary,
      "Content-Length: " + QByteArray::number(body.size()),
      "Host: " + server.host().toLatin1(),
      "Connection: keep-alive",
      "Accept: " + kAccept,
      "User-Agent: " + kUserAgent,
  };
  std::sort(expectedHead.begin(), expectedHead.end());
  QCOMPARE(head, expectedHead);

  // A single part named upload, with the escaped file name, Content-Type image/png whatever the
  // picture's real format, binary transfer encoding and the content unchanged, then CR LF and the
  // closing delimiter with its own CR LF.
  QCOMPARE(body, "--" + boundary + "\r\n" +
                     "Content-Disposition: form-data; name=\"upload\"; filename=\"" +
                     fileNameValue + "\"\r\n" + "Content-Type: image/png\r\n" +
                     "Content-Transfer-Encoding: binary\r\n" + "\r\n" + content + "\r\n" + "--" +
                     boundary + "--\r\n");
}

// TimeBoundary writes eight dashes, then month, day, two-digit year, hour, minute, second and
// three-digit milliseconds: 2018-01-05 09:03:07.045 gives 01 05 18 09 03 07 045.
void UploadRequestTest::boundaryFromLocalTime() {
  const QDateTime time(QDate(2018, 1, 5), QTime(9, 3, 7, 45));
  QCOMPARE(recognition::TimeBoundary(time), QByteArray("--------010518090307045"));
  // The second example shows the year cut to 09 and milliseconds at their maximum of 999.
  QCOMPARE(recognition::TimeBoundary(QDateTime(QDate(2009, 12, 31), QTime(23, 59, 59, 999))),
           QByteArray("--------123109235959999"));
}

// The file holds the time boundary as a closing delimiter and also followed by each of 0-9 and A;
// the composed boundary must keep the time prefix, grow longer and, with "--" in front, appear
// nowhere in the content.
void UploadRequestTest::boundaryAvoidsTheFileBytes() {
  const QDateTime time(QDate(2018, 1, 5), QTime(9, 3, 7, 45));
  const QByteArray timeBoundary = recognition::TimeBoundary(time);
  QByteArray content = "\r\n--" + timeBoundary + "--\r\n";
  // Iterating the QByteArray visits its 11 characters, without a terminating zero.
  for (const char c : QByteArray("0123456789A")) content += "--" + timeBoundary + c;
  const QString path = WriteFile(dir_, "collides.bin", content);

  // An explicit time makes the first candidate boundary equal to timeBoundary, so the collisions
  // above are certain.
  const recognition::MultipartBody body = recognition::ComposeUploadBody(path, time);
  QVERIFY(body.boundary.startsWith(timeBoundary));
  QVERIFY(body.boundary.size() > timeBoundary.size());
  QVERIFY(!content.contains("--" + body.boundary));
  QVERIFY(body.bytes.endsWith("\r\n" + content + "\r\n--" + body.boundary + "--\r\n"));
  // Exactly two occurrences, the opening and closing delimiters, so no content byte matches the
  // chosen boundary.
  QCOMPARE(body.bytes.count("--" + body.boundary), 2);
}

void UploadRequestTest::returnsTheReplyBody_data() {
  QTest::addColumn<QByteArray>("reply");
  QTest::addColumn<QString>("text");

  QTest::newRow("200 with length") << QByteArray(
                                          "HTTP/1.1 200 OK\r\nContent-Length: 15\r\n\r\n"
                                          "{\"status\":500}\n")
                                   << "{\"status\":500}\n";
  // With no length, an HTTP/1.0 body runs until the server closes, and it is decoded as UTF-8.
  QTest::newRow("HTTP/1.0 body up to the close")
      << QByteArray("HTTP/1.0 200 OK\r\n\r\n二维码") << QStringLiteral("二维码");
  // A 204 carries no body, so the result is an empty QString.
  QTest::newRow("204 is an empty text")
      << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << QString();
  QTest::newRow("201 with a body")
      << QByteArray("HTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nx") << "x";
  // Each invalid byte becomes its own replacement character, so the bytes FF and FE give two of
  // them between a and b.
  QTest::newRow("invalid UTF-8 becomes U+FFFD")
      << QByteArray(
             "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\na\xff\xfe"
             "b")
      << QStringLiteral("a\uFFFD\uFFFDb");
  // Chunks of 2 and 1 bytes followed by the zero chunk join into abc.
  QTest::newRow("chunked") << QByteArray(
                                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                  "2\r\nab\r\n1\r\nc\r\n0\r\n\r\n")
                           << "abc";
}

// Every row uploads the same small GIF; only the server's reply varies.
void UploadRequestTest::returnsTheReplyBody() {
  QFETCH(QByteArray, reply);
  QFETCH(QString, text);
  const QString path = WriteFile(dir_, "reply.gif", kGif);
  const RawHttpServer server(reply);
  const QString result = PostPicture(path, Options(server.host()));
  QCOMPARE(result, text);
}

void UploadRequestTest::reportsFailures_data() {
  using Behaviour = RawHttpServer::Behaviour;
  QTest::addColumn<int>("behaviour");  // -1: no test server, -2: a port that takes no connection
  QTest::addColumn<QByteArray>("reply");
  QTest::addColumn<QString>("host");     // SERVER stands for the test server
  QTest::addColumn<QString>("picture");  // in the test folder, not written; "": a PNG written
  QTest::addColumn<QString>("message");  // a pattern; HOST and PATH stand for themselves
  QTest::addColumn<bool>("refused");     // the kind a caller may start the service on

  // Behaviour values travel as int so that -1 and -2 can mark rows with no RawHttpServer.
  const auto reply = static_cast<int>(Behaviour::Reply);
  // For a non-2xx status, the error message is the status line alone, without the body.
  QTest::newRow("404: the status line")
      << reply << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found")
      << "SERVER"
      << ""
      << "^HTTP/1\\.1 404 Not Found$" << false;
  // A redirect is reported as a failure and the Location header is not followed.
  QTest::newRow("302 is not followed")
      << reply << QByteArray("HTTP/1.1 302 Found\r\nLocation: /\r\nContent-Length: 0\r\n\r\n")
      << "SERVER"
      << ""
      << "^HTTP/1\\.1 302 Found$" << false;
  QTest::newRow("500 of HTTP/1.0 without a body")
      << reply << QByteArray("HTTP/1.0 500 Internal Server Error\r\n\r\n") << "SERVER"
      << ""
      << "^HTTP/1\\.0 500 Internal Server Error$" << false;
  // A Content-Length of 65537, one over the 64 KiB maxReplyBytes that reportsFailures sets, fails
  // on the declared length alone.
  QTest::newRow("too large by its length")
      << reply
      << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 65537\r\n\r\n") + QByteArray(65537, 'x')
      << "SERVER"
      << ""
      << "^识别服务 HOST 的回复超过 64 KiB 的上限\\.$" << false;
  // Flood sends data with no length until the limit is passed.
  QTest::newRow("too large without end")
      << static_cast<int>(Behaviour::Flood) << QByteArray("HTTP/1.0 200 OK\r\n\r\n") << "SERVER"
      << ""
      << "^识别服务 HOST 的回复超过 64 KiB 的上限\\.$" << false;
  // Silent never answers, so the 300 ms replyIdleTimeout set in reportsFailures ends the wait.
  QTest::newRow("no reply within the read limit")
      << static_cast<int>(Behaviour::Silent) << QByteArray() << "SERVER"
      << ""
      << "^识别服务 HOST 没有回复：300 毫秒内没有收到任何数据。请稍后再试\\.$" << false;
  QTest::newRow("connection broken")
      << static_cast<int>(Behaviour::HangUp) << QByteArray() << "SERVER"
      << ""
      << "^与识别服务 HOST 的连接中断，未收到完整的回复。请稍后再试\\.$" << false;
  QTest::newRow("not HTTP") << reply << QByteArray("SSH-2.0-x\r\n\r\n") << "SERVER"
                            << ""
                            << "^识别服务 HOST 的回复无法读取：不是有效的 HTTP 回复。" << false;
  // ClosedPort gives a port that nothing listens on; this is the only row whose error is
  // Kind::Refused.
  QTest::newRow("connection refused")
      << -1 << QByteArray() << QStringLiteral("127.0.0.1:%1").arg(RawHttpServer::ClosedPort()) << ""
      << "^无法连接识别服务 HOST：连接被拒绝。请先启动识别服务 velmarin-decoder\\.$" << true;
  // -2 uses an UnacceptingPort, with connectTimeout cut to 300 ms to match the message.
  QTest::newRow("no connection within the limit")
      << -2 << QByteArray() << "SERVER"
      << ""
      << "^连接识别服务 HOST 超时：300 毫秒内未能建立连接。" << false;
  // Without a reachable name server the resolver runs into the connection limit instead.
  QTest::newRow("unresolvable host")
      << -1 << QByteArray() << "nothing.invalid:80"
      << ""
      << "^找不到识别服务的主机 nothing\\.invalid。|^连接识别服务 HOST 超时" << false;
  // The file rows expect the picture's own error, whatever the host.
  QTest::newRow("missing file") << -1 << QByteArray() << "127.0.0.1:9"
                                << "no such picture.png"
                                << "^无法读取图片文件“PATH”：文件不存在。请重新选择图片\\.$"
                                << false;
  // cleanPath turns "." into the test folder itself.
  QTest::newRow("a folder") << -1 << QByteArray() << "127.0.0.1:9"
                            << "."
                            << "^无法读取图片文件“PATH”：这是一个文件夹，不是文件。" << false;
  QTest::newRow("a FIFO") << -1 << QByteArray() << "127.0.0.1:9"
                          << "pipe.png"
                          << "^无法读取图片文件“PATH”：这不是普通文件，而是管道、设备或套接字。"
                          << false;
  // The zero.png link from initTestCase resolves to /dev/zero.
  QTest::newRow("a device under a picture's name")
      << -1 << QByteArray() << "127.0.0.1:9"
      << "zero.png"
      << "^无法读取图片文件“PATH”：这不是普通文件，而是管道、设备或套接字。" << false;
  QTest::newRow("past the upload limit")
      << -1 << QByteArray() << "127.0.0.1:9"
      << "huge.png"
      << "^图片文件“PATH”有 21\\.0 MiB，超过识别服务 20 MiB 的上传上限。请缩小或压缩图片后再试\\.$"
      << false;
  // A host with a path and query is rejected as an address before any upload.
  QTest::newRow("host with a path") << -1 << QByteArray() << "127.0.0.1/x?"
                                    << ""
                                    << "^识别服务的地址“127\\.0\\.0\\.1/x\\?”无效" << false;
}

// Builds the row's server or unaccepting port, puts its host:port in place of SERVER, runs
// PostPicture with short limits, and matches the error text and kind; a call that throws nothing
// leaves failure empty, and no pattern matches an empty failure.
void UploadRequestTest::reportsFailures() {
  QFETCH(int, behaviour);
  QFETCH(QByteArray, reply);
  QFETCH(QString, host);
  QFETCH(QString, picture);
  QFETCH(QString, message);
  QFETCH(bool, refused);

  std::optional<RawHttpServer> server;
  std::optional<UnacceptingPort> unaccepting;
  UploadOptions options = Options(host);
  // At -1 there is no server, and the row's host is used as given.
  if (behaviour >= 0) {
    server.emplace(reply, static_cast<RawHttpServer::Behaviour>(behaviour));
    host.replace("SERVER", server->host());
  } else if (behaviour == -2) {
    unaccepting.emplace();
    host.replace("SERVER", unaccepting->host());
    // Only the unaccepting port needs a short connect limit; other rows keep the 10 s from
    // Options.
    options.connectTimeout = 300ms;
  }
  // An empty picture column means a valid PNG is written; otherwise the named entry in the test
  // folder is used as it is.
  const QString path = picture.isEmpty() ? WriteFile(dir_, "failing.png", Picture("PNG"))
                                         : QDir::cleanPath(dir_.filePath(picture));

  struct stat info {};
  std::jthread unblock;
  // For the FIFO, LateWriter gives the pipe a writer so that the read cannot block; the jthread is
  // joined when the function ends.
  if (::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode))
    unblock = LateWriter(path);
  options.host = host;
  options.replyIdleTimeout = 300ms;
  // A 64 KiB reply limit, matching the messages of the too-large rows.
  options.maxReplyBytes = 64 * 1024;
  bool refusedKind = false;
  QString failure;
  try {
    PostPicture(path, options);
  } catch (const UploadError& error) {
    failure = QString::fromUtf8(error.what());
    refusedKind = error.kind() == UploadError::Kind::Refused;
  }
  // QString::replace edits message in place and returns it, so the calls chain; the host and path
  // are escaped because their dots and ? would otherwise act as pattern syntax.
  const QRegularExpression pattern(message.replace("HOST", QRegularExpression::escape(host))
                                       .replace("PATH", QRegularExpression::escape(path)));
  QVERIFY2(pattern.match(failure).hasMatch(), qPrintable(failure));
  QCOMPARE(refusedKind, refused);
  // The error box adds "." after a Chinese full stop.
  QVERIFY2(!failure.endsWith(u'。'), qPrintable(failure));
}

// The server never answers, so PostPicture keeps waiting and calls waitHook; the hook returns true
// twice and false on its third call, which must end the upload with UploadAbandoned after exactly
// three calls.
void UploadRequestTest::waitHookMayAbandon() {
  const QString path = WriteFile(dir_, "abandoned.png", Picture("PNG"));
  // An empty reply, since Silent never sends one.
  const RawHttpServer server({}, RawHttpServer::Behaviour::Silent);
  UploadOptions options = Options(server.host());
  int calls = 0;
  options.waitHook = [&] { return ++calls < 3; };
  QVERIFY_THROWS_EXCEPTION(UploadAbandoned, PostPicture(path, options));
  QCOMPARE(calls, 3);
}

void UploadRequestTest::waitHookMayUploadAgain() {
  // A window's hook runs events, and one of them may start another upload.
  const QString path = WriteFile(dir_, "outer.png", Picture("PNG"));
  // The outer reply must still come back as "{}" even after a nested upload has run inside its
  // wait.
  const RawHttpServer outer(kOk, RawHttpServer::Behaviour::Reply, 300ms);
  const RawHttpServer inner("HTTP/1.0 200 OK\r\n\r\ninner");
  UploadOptions options = Options(outer.host());
  QStringList innerReplies;
  // The hook starts a nested PostPicture only while innerReplies is empty, so it nests once; that
  // nested call sets no waitHook, so it cannot recurse further.
  options.waitHook = [&] {
    if (innerReplies.isEmpty()) innerReplies += PostPicture(path, Options(inner.host()));
    return true;
  };
  QCOMPARE(PostPicture(path, options), QStringLiteral("{}"));
  QCOMPARE(innerReplies, QStringList{"inner"});
  // One request on the outer server: the nested upload neither repeated nor displaced the outer
  // one.
  QCOMPARE(outer.requestCount(), 1);
}

// Generates a main that runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(UploadRequestTest)
#include "UploadRequestTest.moc"
