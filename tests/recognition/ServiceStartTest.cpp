/*
 * Tests how the local recognition service is found and started, and how its failures are reported.
 * IsLoopbackHost is checked against a table of hosts, and FindServiceProgram against a folder
 * beside the caller and against PATH. StartService is run on shell scripts, which record their
 * process id and arguments and may exec the real decoder. Helpers write such scripts, pick a free
 * loopback port, and stop a started service by the id its script wrote. The failure cases check
 * the UploadError text against patterns, and a wait hook that gives up must end the start with
 * UploadAbandoned.
 */
#include "ServiceStart.h"
#include "UploadError.h"
#include "UploadRequest.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using recognition::ServiceStartOptions;
using recognition::StartService;
using recognition::UploadError;

namespace {

// A shell script as a program; its own process id stays the service's through exec.
QString WriteScript(const QTemporaryDir& dir, const QString& name, const QByteArray& body) {
  const QString path = dir.filePath(name);
  QFile file(path);
  // The shebang is prepended here. A write failure ends the whole test run through qFatal.
  if (!file.open(QIODevice::WriteOnly) || file.write("#!/bin/sh\n" + body) < 0) {
    qFatal("cannot write %s", qPrintable(path));
  }
  // Owner-only execute permission is enough for the script to be run as a program.
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return path;
}

// Listening on port 0 lets the system choose a free port. The probe is closed on return, so the
// port is released for the service under test.
QString FreeLoopbackHost() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost)) qFatal("no free loopback port");
  return QStringLiteral("127.0.0.1:%1").arg(probe.serverPort());
}

QByteArray Read(const QString& path) {
  QFile file(path);
  // A missing file reads as empty. A pid file read this way yields 0, which fails the pid > 0
  // check.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Ends a service the test started, and waits until its address is free again.
void StopService(const QString& pidFile, const QString& host) {
  // Because the script execs the decoder, the $$ it wrote is the decoder's own process id.
  const pid_t pid = Read(pidFile).trimmed().toInt();
  QVERIFY(pid > 0);
  QCOMPARE(::kill(pid, SIGTERM), 0);
  // Polls until the address stops answering, for up to 30 s, so the service has really ended
  // before the test returns.
  QTRY_VERIFY_WITH_TIMEOUT(!recognition::ServiceAnswers(host, 1000ms), 30000);
}

}  // namespace

class ServiceStartTest : public QObject {
  Q_OBJECT

 private slots:
  void loopbackHosts_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("loopback");
    QTest::newRow("127.0.0.1 with a port") << "127.0.0.1:8080" << true;
    QTest::newRow("anywhere in 127/8") << "127.20.30.40:1" << true;
    QTest::newRow("localhost, any case") << "LocalHost:8080" << true;
    QTest::newRow("::1 in brackets") << "[::1]:8080" << true;
    QTest::newRow("::1 alone") << "::1" << true;
    QTest::newRow("no port") << "127.0.0.1" << true;
    QTest::newRow("a LAN address") << "192.168.1.10:8080" << false;
    QTest::newRow("any address") << "0.0.0.0:8080" << false;
    QTest::newRow("another v6 address") << "[::2]:8080" << false;
    QTest::newRow("a name") << "decoder.example:8080" << false;
    QTest::newRow("a name that starts like loopback") << "127.0.0.1.example:80" << false;
  }
  void loopbackHosts() {
    QFETCH(QString, host);
    QFETCH(bool, loopback);
    QCOMPARE(recognition::IsLoopbackHost(host), loopback);
  }

  void findsTheProgramBesideElseOnPath() {
    QTemporaryDir beside;
    QTemporaryDir onPath;
    const QString pathProgram = WriteScript(onPath, "velmarin-decoder", "exit 0\n");
    const QByteArray path = qgetenv("PATH");
    // PATH holds only onPath, so the program there is the single fallback.
    qputenv("PATH", QFile::encodeName(onPath.path()));

    QCOMPARE(recognition::FindServiceProgram(beside.path()), pathProgram);
    QFile plain(beside.filePath("velmarin-decoder"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();  // there, but no program
    // A plain file beside the folder without the execute bit is passed over for the one on PATH.
    // Once it is executable it wins.
    QCOMPARE(recognition::FindServiceProgram(beside.path()), pathProgram);
    QVERIFY(plain.setPermissions(plain.permissions() | QFileDevice::ExeOwner));
    QCOMPARE(recognition::FindServiceProgram(beside.path()), beside.filePath("velmarin-decoder"));

    qputenv("PATH", QFile::encodeName(beside.filePath("nowhere")));
    // Neither beside nor on PATH gives an empty string.
    QCOMPARE(recognition::FindServiceProgram(onPath.filePath("nowhere")), QString());
    qputenv("PATH", path);
  }

  void startsTheRealDecoder() {
    QTemporaryDir dir;
    const QString host = FreeLoopbackHost();
    ServiceStartOptions options;
    options.host = host;
    options.program =
        WriteScript(dir, "decoder",
                    "echo $$ >'" + QFile::encodeName(dir.filePath("pid")) + "'\necho \"$@\" >'" +
                        QFile::encodeName(dir.filePath("args")) + "'\nexec '" +
                        VELMARIN_DECODER_PATH + "' \"$@\"\n");
    options.logPath = dir.filePath("cache/velmarin-decoder.log");
    int hookCalls = 0;
    // The hook counts its calls and returns true to keep waiting, so hookCalls > 0 shows that
    // StartService called it while waiting.
    options.waitHook = [&] { return ++hookCalls > 0; };
    // A busy machine may take a while to bring the sanitizer build up.
    options.readyTimeout = 60s;

    StartService(options);

    QVERIFY(recognition::ServiceAnswers(host, 5000ms));
    // The recorded arguments show what StartService passes to the program: --listen with the host,
    // and --idle-exit 600.
    QCOMPARE(Read(dir.filePath("args")).trimmed(),
             "--listen " + host.toUtf8() + " --idle-exit 600");
    // The log sits in a cache folder that did not exist before the start.
    QVERIFY2(Read(options.logPath).contains("listening on " + host.toUtf8()),
             Read(options.logPath).constData());
    QVERIFY(hookCalls > 0);
    StopService(dir.filePath("pid"), host);
  }

  void saysWhyItDidNotStart_data() {
    QTest::addColumn<QByteArray>("script");  // "": no program at all
    QTest::addColumn<QString>("message");    // a pattern
    // Each message is a regular expression matched against the what() text of the UploadError,
    // read as UTF-8. The empty script leaves options.program unset so that StartService searches
    // for the program, and "-" points it at a file that does not exist.
    QTest::newRow("no program") << QByteArray() << "^找不到识别服务程序 velmarin-decoder$";
    QTest::newRow("a program that is not there")
        << QByteArray("-") << "^无法启动识别服务 [^ ]+/gone（程序不存在）$";
    QTest::newRow("ends at once, saying why")
        << QByteArray("echo 'cannot listen on 127.0.0.1: address in use' >&2\nexit 3\n")
        << "^识别服务启动后随即退出（退出码 3）：cannot listen on 127\\.0\\.0\\.1: address in use$";
    QTest::newRow("never answers")
        << QByteArray("exec sleep 60\n") << "^识别服务启动后 1 秒内没有应答$";
  }
  void saysWhyItDidNotStart() {
    QFETCH(QByteArray, script);
    QFETCH(QString, message);
    QTemporaryDir dir;
    ServiceStartOptions options;
    options.host = FreeLoopbackHost();
    if (script == "-") {
      options.program = dir.filePath("gone");
    } else if (!script.isEmpty()) {
      options.program = WriteScript(dir, "decoder", script);
    }
    options.logPath = dir.filePath("decoder.log");
    // The one-second timeout is the "1" that the "never answers" pattern expects.
    options.readyTimeout = 1s;
    QString failure;
    try {
      StartService(options);
    } catch (const UploadError& error) {
      failure = QString::fromUtf8(error.what());
    }
    QVERIFY2(QRegularExpression(message).match(failure).hasMatch(), qPrintable(failure));
  }

  void waitHookMayGiveUp() {
    QTemporaryDir dir;
    ServiceStartOptions options;
    options.host = FreeLoopbackHost();
    options.program = WriteScript(dir, "decoder", "exec sleep 5\n");
    options.logPath = dir.filePath("decoder.log");
    // A hook that returns false must end the wait with UploadAbandoned. The script sleeps 5 s, so
    // the service never answers before the hook is asked.
    options.waitHook = [] { return false; };
    QVERIFY_THROWS_EXCEPTION(recognition::UploadAbandoned, StartService(options));
  }
};

QTEST_GUILESS_MAIN(ServiceStartTest)
#include "ServiceStartTest.moc"
