#include "ServiceStart.h"

#include "UploadError.h"
#include "UploadRequest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace recognition {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kProgramName[] = "velmarin-decoder";

class Fd {
 public:
  explicit Fd(int fd) : m_fd(fd) {}
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

// A posix_spawn set-up object, initialised with it and destroyed with it.
template <typename T, int (*Init)(T*), int (*Destroy)(T*)>
class SpawnObject {
 public:
  SpawnObject() { Init(&m_object); }
  ~SpawnObject() { Destroy(&m_object); }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  T* get() { return &m_object; }

 private:
  T m_object;
};
using SpawnActions = SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
                                 posix_spawn_file_actions_destroy>;
using SpawnAttributes =
    SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

UploadError Failure(const QString& message) {
  return UploadError(message.toStdString());
}

// The service outlives the wait; someone has to collect its exit, or it stays a zombie as long
// as the window runs.
void ReapLater(pid_t pid) {
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

void Stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  ReapLater(pid);
}

// The last line the service wrote, which says why it ended.
QString LastLogLine(const QString& logPath) {
  QFile log(logPath);
  if (!log.open(QIODevice::ReadOnly)) return {};
  if (log.size() > 4096) log.seek(log.size() - 4096);
  const QList<QByteArray> lines = log.readAll().trimmed().split('\n');
  return QString::fromUtf8(lines.isEmpty() ? QByteArray() : lines.last().trimmed());
}

QString ExitDescription(int status) {
  if (WIFEXITED(status)) return QStringLiteral("退出码 %1").arg(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return QStringLiteral("被信号 %1 终止").arg(WTERMSIG(status));
  return QStringLiteral("状态 %1").arg(status);
}

// The caller's environment, less a socket activation meant for the caller itself.
std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> variables;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string variable = *entry;
    if (variable.starts_with("LISTEN_FDS=") || variable.starts_with("LISTEN_PID=") ||
        variable.starts_with("LISTEN_FDNAMES=")) {
      continue;
    }
    variables.push_back(variable);
  }
  return variables;
}

pid_t Spawn(const ServiceStartOptions& options) {
  QDir().mkpath(QFileInfo(options.logPath).absolutePath());
  Fd log(::open(QFile::encodeName(options.logPath).constData(),
                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  Fd nothing(::open("/dev/null", O_RDWR | O_CLOEXEC));
  const int output = log.get() >= 0 ? log.get() : nothing.get();

  SpawnActions actions;
  if (nothing.get() >= 0) posix_spawn_file_actions_adddup2(actions.get(), nothing.get(), 0);
  if (output >= 0) {
    posix_spawn_file_actions_adddup2(actions.get(), output, 1);
    posix_spawn_file_actions_adddup2(actions.get(), output, 2);
  }
  // Nothing of the window's (sockets, its display connection) goes along.
  posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  SpawnAttributes attributes;
  // A session of its own: it neither gets the window's terminal signals nor ends with it.
  posix_spawnattr_setflags(attributes.get(),
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(attributes.get(), &none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(attributes.get(), &all);

  const QByteArray program = QFile::encodeName(options.program);
  const QByteArray host = options.host.toUtf8();
  std::vector<const char*> argv{program.constData(), "--listen", host.constData(),
                                "--idle-exit",       "600",      nullptr};
  const std::vector<std::string> environment = ChildEnvironment();
  std::vector<const char*> envp;
  for (const std::string& variable : environment) envp.push_back(variable.c_str());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int error =
      posix_spawn(&pid, program.constData(), actions.get(), attributes.get(),
                  const_cast<char* const*>(argv.data()), const_cast<char* const*>(envp.data()));
  if (error != 0) {
    const QString why = error == ENOENT   ? QStringLiteral("程序不存在")
                        : error == EACCES ? QStringLiteral("没有执行它的权限")
                                          : QString::fromLocal8Bit(std::strerror(error));
    throw Failure(QStringLiteral("无法启动识别服务 %1（%2）").arg(options.program, why));
  }
  return pid;
}

}  // namespace

bool IsLoopbackHost(const QString& host) {
  QString name = host;
  if (name.startsWith(u'[')) {
    name = name.mid(1, name.indexOf(u']') - 1);
  } else if (name.count(u':') == 1) {
    name = name.left(name.indexOf(u':'));
  }
  if (name.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QByteArray text = name.toLatin1();
  unsigned char v4[4];
  if (::inet_pton(AF_INET, text.constData(), v4) == 1) return v4[0] == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.constData(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

QString FindServiceProgram(const QString& folder) {
  const QFileInfo beside(QDir(folder).filePath(QString::fromLatin1(kProgramName)));
  if (!folder.isEmpty() && beside.isFile() && beside.isExecutable()) {
    return beside.absoluteFilePath();
  }
  return QStandardPaths::findExecutable(QString::fromLatin1(kProgramName));
}

void StartService(const ServiceStartOptions& options) {
  if (options.program.isEmpty()) {
    throw Failure(QStringLiteral("找不到识别服务程序 %1").arg(QString::fromLatin1(kProgramName)));
  }
  const pid_t pid = Spawn(options);
  const auto deadline = Clock::now() + options.readyTimeout;
  try {
    for (;;) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        const QString said = LastLogLine(options.logPath);
        throw Failure(QStringLiteral("识别服务启动后随即退出（%1）%2")
                          .arg(ExitDescription(status),
                               said.isEmpty() ? QString() : QStringLiteral("：") + said));
      }
      if (ServiceAnswers(options.host, 1000ms, options.waitHook)) {
        ReapLater(pid);
        return;
      }
      if (Clock::now() >= deadline) {
        Stop(pid);
        throw Failure(
            QStringLiteral("识别服务启动后 %1 秒内没有应答")
                .arg(std::chrono::duration_cast<std::chrono::seconds>(options.readyTimeout)
                         .count()));
      }
      // A refused connection comes back at once: pause a little between the tries.
      for (auto until = Clock::now() + 100ms; Clock::now() < until;) {
        if (options.waitHook && !options.waitHook()) throw UploadAbandoned();
        std::this_thread::sleep_for(10ms);
      }
    }
  } catch (const UploadAbandoned&) {
    // Left running: it may serve the next window, and ends by itself when idle.
    ReapLater(pid);
    throw;
  }
}

}  // namespace recognition
