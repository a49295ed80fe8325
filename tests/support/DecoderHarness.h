#pragma once

#include "FormatSamples.h"  // EncodeImage

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

// A velmarin-decoder process on a free loopback port, stopped when this goes away.
// Its standard error goes to a file, so a long test cannot fill a pipe.
class DecoderProcess {
 public:
  explicit DecoderProcess(const QStringList& arguments = {});
  ~DecoderProcess();
  DecoderProcess(const DecoderProcess&) = delete;
  DecoderProcess& operator=(const DecoderProcess&) = delete;

  // Another velmarin-decoder than this build's, such as an older one to compare with.
  void setProgram(const QString& path) { program_ = path; }
  // Starts it and reads the address from its first line. Empty string on success, else why not.
  QString start();
  quint16 port() const { return port_; }
  QString address() const { return address_; }
  qint64 pid() const { return process_.processId(); }
  // SIGTERM and wait; the exit code, or -1 when it did not exit normally in time.
  int stop();
  // Waits for it to end by itself; the exit code, or -1 as for stop().
  int waitForExit(int timeoutMs = 60000);
  QByteArray log() const;
  // The first sanitizer report in its log (the service's or a worker's), or empty.
  QString sanitizerReport() const;

 private:
  QStringList arguments_;
  QString program_;
  QTemporaryDir dir_;
  QProcess process_;
  quint16 port_ = 0;
  QString address_;
};

// systemd-socket-activate listening on an address and starting a command on the first
// connection, as the user socket unit does; stopped when this goes away.
class SocketActivator {
 public:
  SocketActivator() = default;
  ~SocketActivator();
  SocketActivator(const SocketActivator&) = delete;
  SocketActivator& operator=(const SocketActivator&) = delete;

  // Empty once it listens; else why it cannot run here, for the test to skip.
  QString start(const QString& address, const QStringList& command);
  // What it and the command printed holds text, reading what has come meanwhile.
  bool said(const QByteArray& text);
  QByteArray output() const { return said_; }
  // SIGTERM; true when it ended within a minute.
  bool stop();
  // It ended by itself with status 0.
  bool exitedCleanly() const;

 private:
  QProcess process_;
  QByteArray said_;
};

// Where the velmarin-decoder program of this build is.
QString DecoderProgramPath();

// Runs the program to its end; the exit code and both outputs.
struct ProgramRun {
  int exitCode = -1;
  QByteArray out;
  QByteArray err;
};
ProgramRun RunDecoderProgram(const QStringList& arguments, int timeoutMs = 60000);

struct HttpReply {
  bool complete = false;  // a whole response arrived
  QByteArray statusLine;  // "HTTP/1.1 200 OK"
  int status = 0;
  QList<QPair<QByteArray, QByteArray>> headers;  // lower-case names
  QByteArray body;
  QByteArray header(const QByteArray& name) const;
  QJsonObject json() const;
};

// A socket connected to the port on 127.0.0.1, or -1. From `source` where one is given, such
// as another loopback address (0x7f000002 is 127.0.0.2), to stand for another client.
int ConnectLoopback(quint16 port, quint32 source = 0);

// A blocking loopback connection with a deadline on every wait.
class RawConnection {
 public:
  explicit RawConnection(quint16 port, quint32 source = 0);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  bool send(const QByteArray& bytes);
  // Reads one response (skipping 100 Continue unless wanted).
  HttpReply read(std::chrono::milliseconds timeout = std::chrono::seconds(60),
                 bool stopAtContinue = false);
  // True when the server closed the connection within the time.
  bool closedWithin(std::chrono::milliseconds timeout);

 private:
  int fd_ = -1;
  QByteArray pending_;
};

// One request on a fresh connection (from `source`, as for ConnectLoopback).
HttpReply Exchange(quint16 port, const QByteArray& request, quint32 source = 0);

// The window's request, byte for byte as it goes out: HTTP/1.0, keep-alive, one part
// "upload" with an RFC 2047 file name, part type image/png whatever the picture.
QByteArray ToolRequest(const QString& host, const QByteArray& picture,
                       const QString& fileName = QStringLiteral("二维码.png"),
                       const QByteArray& boundary = "--------121626004955123");

QByteArray ReadFileBytes(const QString& path);

// A loopback port that nothing listens on just now.
quint16 FreePort();

// The decoder's golden corpus, made by its script into a temporary folder.
class Corpus {
 public:
  QString make();  // empty on success, else the script's complaint
  QString dir() const { return dir_.path(); }
  QString picture(const QString& name) const;  // path of <name>.<ext>

 private:
  QTemporaryDir dir_;
};
