/*
 * Starts velmarin-decoder processes for tests and talks HTTP to them over raw loopback sockets.
 * DecoderProcess runs the program with --listen on port 0, reads the address it prints on its
 * first line of output, keeps its standard error in a file inside its own temporary folder, and
 * ends it with SIGTERM, then SIGKILL if it lingers. RawConnection holds a blocking socket from
 * ConnectLoopback, sends whole buffers, and splits responses by their blank line and
 * Content-Length. Bytes that arrive past one response wait in pending_ for the next read. Corpus
 * and SocketActivator drive an outside script and tool the same way, reporting trouble as a
 * message string that is empty on success.
 */
#include "DecoderHarness.h"

#include "Clock.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

using service::Clock;

namespace {

// Milliseconds left before the deadline, clamped at 0, so poll and waitForReadyRead never get a
// negative wait; a passed deadline gives 0, which makes poll return at once.
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() <= 0 ? 0 : int(left.count());
}

}  // namespace

DecoderProcess::DecoderProcess(const QStringList& arguments) : arguments_(arguments) {}

// A polite SIGTERM with 30 s to finish comes first, so sanitizer reports and exit handlers can
// still run; only then does it use SIGKILL with a further 5 s wait.
DecoderProcess::~DecoderProcess() {
  if (process_.state() != QProcess::NotRunning) {
    ::kill(pid_t(process_.processId()), SIGTERM);
    if (!process_.waitForFinished(30000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
}

QString DecoderProcess::start() {
  // An empty program_ means this build's decoder; setProgram() must come before start() to take
  // effect.
  process_.setProgram(program_.isEmpty() ? QStringLiteral(VELMARIN_DECODER_PATH) : program_);
  // Port 0 lets the system choose a free port; the child then reports the one it got on its first
  // output line.
  QStringList args{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")};
  args += arguments_;
  process_.setArguments(args);
  // The log file is set before start() so that nothing the child writes early is lost, and log()
  // reads it back from the same folder.
  process_.setStandardErrorFile(dir_.filePath(QStringLiteral("stderr.log")));
  process_.start();
  if (!process_.waitForStarted(30000))
    return QStringLiteral("did not start: ") + process_.errorString();
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  // canReadLine() needs a whole line; waitForReadyRead fails on timeout or when the child exits,
  // and either ends the wait with the log attached.
  while (!process_.canReadLine()) {
    if (Clock::now() > deadline || !process_.waitForReadyRead(RemainingMs(deadline)))
      return QStringLiteral("no address line; log: ") + QString::fromUtf8(log());
  }
  const QByteArray line = process_.readLine().trimmed();
  if (!line.startsWith("listening on 127.0.0.1:"))
    return QStringLiteral("unexpected first line: ") + QString::fromUtf8(line);
  address_ = QString::fromUtf8(line.mid(int(sizeof "listening on ") - 1));
  port_ = quint16(line.mid(line.lastIndexOf(':') + 1).toUInt());
  // toUInt gives 0 for a missing or non-numeric port, which is reported as failure.
  return port_ ? QString() : QStringLiteral("no port in ") + QString::fromUtf8(line);
}

int DecoderProcess::stop() {
  // Returns -1 when the process was never started or has already been reaped.
  if (process_.state() == QProcess::NotRunning) return -1;
  ::kill(pid_t(process_.processId()), SIGTERM);
  return waitForExit();
}

int DecoderProcess::waitForExit(int timeoutMs) {
  if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(timeoutMs)) return -1;
  // A crash or a kill counts as -1 even if exitCode() holds a number. A process that had already
  // ended reports its last status without waiting.
  return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

QByteArray DecoderProcess::log() const {
  return ReadFileBytes(dir_.filePath(QStringLiteral("stderr.log")));
}

// Works from the whole log each call, so it can be called again after the process has ended.
QString DecoderProcess::sanitizerReport() const {
  const QByteArray text = log();
  // From the report's first line: UBSan names itself only in its closing summary.
  qsizetype first = -1;
  for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                           "UndefinedBehaviorSanitizer", "runtime error:"}) {
    const qsizetype at = text.indexOf(mark);
    // Keeps the earliest offset among all marks, whichever kind of report comes first.
    if (at >= 0 && (first < 0 || at < first)) first = at;
  }
  if (first < 0) return {};
  // Up to 200 bytes of context before the report and 3000 bytes in all. A mark at offset 50 starts
  // the excerpt at 0.
  return QString::fromUtf8(text.mid(std::max<qsizetype>(0, first - 200), 3000));
}

QString DecoderProgramPath() {
  return QStringLiteral(VELMARIN_DECODER_PATH);
}

// Unlike DecoderProcess, this uses pipes for both outputs, so it suits short runs with small
// output.
ProgramRun RunDecoderProgram(const QStringList& arguments, int timeoutMs) {
  QProcess p;
  p.start(QStringLiteral(VELMARIN_DECODER_PATH), arguments);
  ProgramRun run;
  // On timeout the child is killed and a default ProgramRun is returned: exit code -1 and empty
  // outputs.
  if (!p.waitForFinished(timeoutMs)) {
    p.kill();
    p.waitForFinished();
    return run;
  }
  run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  run.out = p.readAllStandardOutput();
  run.err = p.readAllStandardError();
  return run;
}

QByteArray HttpReply::header(const QByteArray& name) const {
  // Compares names exactly, so callers pass lower-case names as read() stores them. The first
  // match wins; an absent header and an empty value both give an empty array.
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return {};
}

QJsonObject HttpReply::json() const {
  return QJsonDocument::fromJson(body).object();
}

// With source 0 no bind happens and the system picks the local address. Otherwise the socket is
// bound to that address with port 0 (any port) before connecting.
int ConnectLoopback(quint16 port, quint32 source) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(source);
  // A failed bind or connect closes the socket, so callers only ever see -1 or a connected
  // descriptor.
  if (fd >= 0 &&
      ((source != 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) ||
       ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

RawConnection::RawConnection(quint16 port, quint32 source) : fd_(ConnectLoopback(port, source)) {}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send(const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::send(fd_, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte send counts as failure, which keeps the loop from spinning.
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

// The deadline covers the whole response, not each wait. On timeout, error or close, the reply
// comes back with complete still false.
HttpReply RawConnection::read(std::chrono::milliseconds timeout, bool stopAtContinue) {
  const auto deadline = Clock::now() + timeout;
  HttpReply reply;
  // One poll and at most one recv per call. It returns false on timeout, on error, or when the
  // peer closes (recv gives 0).
  const auto fill = [&]() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, RemainingMs(deadline)) <= 0) return false;
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    pending_.append(chunk, n);
    return true;
  };
  for (;;) {
    qsizetype end;
    while ((end = pending_.indexOf("\r\n\r\n")) < 0)
      if (!fill()) return reply;
    // Lines split on '\n' alone; trimming removes the trailing '\r' from the status line and from
    // each header name and value.
    const QList<QByteArray> lines = pending_.left(end).split('\n');
    pending_.remove(0, end + 4);
    reply.statusLine = lines.front().trimmed();
    // Takes the second space-separated field: "HTTP/1.1 204 No Content" gives 204. A malformed
    // status line gives 0.
    reply.status = reply.statusLine.split(' ').value(1).toInt();
    reply.headers.clear();
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const qsizetype colon = lines[i].indexOf(':');
      if (colon > 0)
        reply.headers.append(
            {lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed()});
    }
    // Interim 100 responses are dropped and parsing restarts on the bytes that follow, unless the
    // caller asked to stop at them.
    if (reply.status == 100 && !stopAtContinue) continue;
    break;
  }
  // A 100 response has no body, so it is complete as soon as its headers end.
  if (reply.status == 100) {
    reply.complete = true;
    return reply;
  }
  // A missing Content-Length reads as 0, giving an empty body. Any bytes after the headers then
  // stay in pending_.
  const qsizetype length = reply.header("content-length").toLongLong();
  while (pending_.size() < length)
    if (!fill()) return reply;
  reply.body = pending_.left(length);
  pending_.remove(0, length);
  reply.complete = true;
  return reply;
}

// Data that arrives meanwhile is kept in pending_, not dropped, so a later read() still sees it. A
// recv error also counts as closed.
bool RawConnection::closedWithin(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const int n = ::poll(&p, 1, RemainingMs(deadline));
    if (n <= 0) return false;
    char chunk[4096];
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) return true;
    pending_.append(chunk, got);
  }
}

// A failed connect or send gives a default reply (status 0, not complete). The socket closes when
// c goes out of scope.
HttpReply Exchange(quint16 port, const QByteArray& request, quint32 source) {
  RawConnection c(port, source);
  if (!c.isOpen() || !c.send(request)) return {};
  return c.read();
}

QByteArray ToolRequest(const QString& host, const QByteArray& picture, const QString& fileName,
                       const QByteArray& boundary) {
  QByteArray name = fileName.toUtf8();
  bool ascii = true;
  // Only a name with a byte of 0x80 or above is wrapped in an RFC 2047 "B" word. For example,
  // "a.png" goes out as is.
  for (char c : name) ascii = ascii && uchar(c) < 0x80;
  if (!ascii) name = "=?UTF-8?B?" + name.toBase64() + "?=";
  QByteArray body;
  body += "--" + boundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"upload\"; filename=\"" + name + "\"\r\n";
  body += "Content-Type: image/png\r\n";
  body += "Content-Transfer-Encoding: binary\r\n";
  body += "\r\n";
  body += picture + "\r\n";
  // The closing delimiter has no trailing CRLF, and Content-Length below counts exactly these body
  // bytes.
  body += "--" + boundary + "--";
  QByteArray head;
  head += "POST /qrcode/deqrByImages.shtml HTTP/1.0\r\n";
  head += "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n";
  head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  head += "Host: " + host.toUtf8() + "\r\n";
  head += "Connection: keep-alive\r\n";
  head += "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n";
  head +=
      "User-Agent: Mozilla/5.0 (Windows NT 5.1) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/39.0.2171.65 Safari/537.36\r\n";
  head += "\r\n";
  return head + body;
}

QByteArray ReadFileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Binds port 0 on loopback, reads back the port the system assigned, then releases it. Returns 0
// if any step fails.
quint16 FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  quint16 port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

// Runs the script with the folder as its argument and allows 3 minutes. A timeout, crash or
// non-zero exit returns the script's standard error.
QString Corpus::make() {
  QProcess p;
  p.start(QStringLiteral("bash"), {QStringLiteral(VELMARIN_CORPUS_SCRIPT), dir_.path()});
  if (!p.waitForFinished(180000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
    return QStringLiteral("corpus script failed: ") + QString::fromUtf8(p.readAllStandardError());
  return {};
}

QString Corpus::picture(const QString& name) const {
  // The pattern "<name>.*" also matches side files; .txt and .format are skipped so the first
  // other match is taken as the picture. No match gives an empty path.
  const QStringList found = QDir(dir_.path()).entryList({name + QStringLiteral(".*")}, QDir::Files);
  for (const QString& f : found)
    if (!f.endsWith(QStringLiteral(".txt")) && !f.endsWith(QStringLiteral(".format")))
      return dir_.filePath(f);
  return {};
}

// Goes straight to SIGKILL; stop() is the way to ask it to end gently.
SocketActivator::~SocketActivator() {
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();
    process_.waitForFinished(10000);
  }
}

QString SocketActivator::start(const QString& address, const QStringList& command) {
  const QString tool = QStandardPaths::findExecutable(QStringLiteral("systemd-socket-activate"));
  if (tool.isEmpty()) return QStringLiteral("systemd-socket-activate is not installed");
  // Merged channels put the tool's and the command's messages into one stream for said() to
  // search.
  process_.setProcessChannelMode(QProcess::MergedChannels);
  process_.start(tool, QStringList{QStringLiteral("-l"), address} + command);
  if (!process_.waitForStarted(30000))
    return QStringLiteral("systemd-socket-activate did not start");
  // It says so once it listens; it starts the command on the first connection.
  const auto until = Clock::now() + std::chrono::seconds(30);
  // Polls in 100 ms steps until the "Listening on" message shows, the tool exits, or 30 s pass. An
  // early exit usually means the tool cannot bind or run here, and its output is returned.
  while (!said("Listening on") && process_.state() != QProcess::NotRunning && Clock::now() < until)
    process_.waitForReadyRead(100);
  if (said("Listening on")) return {};
  return "systemd-socket-activate cannot run here: " + QString::fromUtf8(said_);
}

// Appends what has arrived to said_ before searching, so a message split across reads is still
// found.
bool SocketActivator::said(const QByteArray& text) {
  said_ += process_.readAll();
  return said_.contains(text);
}

bool SocketActivator::stop() {
  if (process_.state() == QProcess::NotRunning) return true;
  ::kill(pid_t(process_.processId()), SIGTERM);
  const bool ended = process_.waitForFinished(60000);
  // Collects the last output after the end, so output() holds everything printed.
  said_ += process_.readAll();
  return ended;
}

// A crash, a signal, or a process that is still running all give false.
bool SocketActivator::exitedCleanly() const {
  return process_.state() == QProcess::NotRunning &&
         process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
}
