#include "NginxProcess.h"

#include "DecoderHarness.h"

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <signal.h>
#include <sys/prctl.h>

NginxProcess::~NginxProcess() {
  if (process_.state() == QProcess::NotRunning) return;
  ::kill(pid_t(process_.processId()), SIGQUIT);
  if (!process_.waitForFinished(10000)) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}

QString NginxProcess::start(const QString& shippedConfig, const QStringList& replicas) {
  QString config = QString::fromUtf8(ReadFileBytes(shippedConfig));
  // The example replicas give way to the real ones, with the parameters of the first.
  static const QRegularExpression servers(QStringLiteral("(\\n\\s*server [^;\\n]+;)+"));
  static const QRegularExpression parameters(QStringLiteral("\\n\\s*server \\S+([^;\\n]*);"));
  const QRegularExpressionMatch first = parameters.match(config);
  if (!first.hasMatch()) return QStringLiteral("no server lines in ") + shippedConfig;
  QStringList lines;
  for (const QString& r : replicas)
    lines << QStringLiteral("\n    server %1%2;").arg(r, first.captured(1));
  config.replace(servers, lines.join(QString()));
  if (!config.contains(QStringLiteral("listen 80;")))
    return QStringLiteral("no listen 80 in ") + shippedConfig;
  // nginx's workers run as nobody when the test runs as root: they must reach the prefix.
  QFile::setPermissions(dir_.path(), QFile::permissions(dir_.path()) | QFile::ExeGroup |
                                         QFile::ReadGroup | QFile::ExeOther | QFile::ReadOther);
  const QString nginx = QStandardPaths::findExecutable(
      QStringLiteral("nginx"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
  if (nginx.isEmpty()) return QStringLiteral("nginx is missing: run scripts/setup");
  QString failure;
  for (int attempt = 0; attempt < 5; ++attempt) {  // the free port may be taken meanwhile
    port_ = FreePort();
    QString server = config;
    server.replace(QStringLiteral("listen 80;"), QStringLiteral("listen 127.0.0.1:%1;").arg(port_));
    write(QStringLiteral("velmarin-decoder.conf"), server);
    write(QStringLiteral("nginx.conf"), MainConfig());
    process_.setProgram(nginx);
    process_.setArguments({QStringLiteral("-p"), dir_.path() + '/', QStringLiteral("-c"),
                           path(QStringLiteral("nginx.conf")), QStringLiteral("-e"),
                           path(QStringLiteral("error.log")), QStringLiteral("-g"),
                           QStringLiteral("daemon off;")});
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process_.start();
    if (!process_.waitForStarted(10000)) return QStringLiteral("nginx did not start");
    for (int i = 0; i < 200 && process_.state() == QProcess::Running; ++i) {
      if (Exchange(port_, "GET /healthz HTTP/1.0\r\n\r\n").body == "ok") return {};
      QTest::qWait(50);
    }
    process_.waitForFinished(1000);
    failure = QString::fromUtf8(process_.readAll() + ReadFileBytes(path("error.log")));
    if (process_.state() != QProcess::NotRunning) return QStringLiteral("no answer: ") + failure;
  }
  return QStringLiteral("nginx did not start: ") + failure;
}

QString NginxProcess::log() const {
  return QString::fromUtf8(ReadFileBytes(path(QStringLiteral("error.log"))));
}

void NginxProcess::write(const QString& name, const QString& text) {
  QFile f(path(name));
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(text.toUtf8());
}
QString NginxProcess::MainConfig() const {
  QString http;
  for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
    http += QStringLiteral("  %1_temp_path %2;\n")
                .arg(QLatin1String(temp), path(QLatin1String(temp) + QStringLiteral("-temp")));
  return QStringLiteral(
             "pid %1;\nerror_log %2;\nworker_processes 1;\nevents {}\nhttp {\n"
             "  access_log %3;\n%4  include %5;\n}\n")
      .arg(path(QStringLiteral("nginx.pid")), path(QStringLiteral("error.log")),
           path(QStringLiteral("access.log")), http, path(QStringLiteral("velmarin-decoder.conf")));
}
