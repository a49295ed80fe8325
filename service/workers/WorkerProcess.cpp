#include "WorkerProcess.h"

#include "WorkerProtocol.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace service {
namespace {

std::string Describe(int status) {
  if (WIFSIGNALED(status)) {
    return "ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
           strsignal(WTERMSIG(status)) + ")";
  }
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  return "ended";
}

}  // namespace

void LogLine(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
}

WorkerProcess::WorkerProcess(pid_t pid, UniqueFd toWorker, UniqueFd fromWorker)
    : pid_(pid), toWorker_(std::move(toWorker)), fromWorker_(std::move(fromWorker)) {}

std::unique_ptr<WorkerProcess> WorkerProcess::Start(const std::string& program,
                                                    const WorkerSettings& settings) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return nullptr;
  UniqueFd inRead(in[0]), inWrite(in[1]);
  if (::pipe2(out, O_CLOEXEC) != 0) return nullptr;
  UniqueFd outRead(out[0]), outWrite(out[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inRead.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
  // Nothing else the service holds: no client connection or listening socket is within a
  // worker's reach, and a connection the service closes is closed.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The service blocks its stop signals in every thread; a worker must not inherit that.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

  // Only the flag: the settings follow on the pipe, so they show in no process list.
  std::string name = "velmarin-decoder", flag = kWorkerFlag;
  char* argv[] = {name.data(), flag.data(), nullptr};

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // Only the worker keeps its ends: a worker that dies before it is ready is seen at once.
  inRead.reset();
  outWrite.reset();
  if (rc != 0) {
    LogLine("cannot start decoder worker " + program + ": " + std::strerror(rc));
    return nullptr;
  }
  auto worker = std::make_unique<WorkerProcess>(pid, std::move(inWrite), std::move(outRead));
  // It says when it is ready, so that the decode limit does not count its start-up.
  const auto startUp = Clock::now() + std::chrono::seconds(60);
  QByteArray ready;
  if (WriteFrameUntil(worker->input(), EncodeSettings(settings), startUp) != IoStatus::Done ||
      ReadFrameUntil(worker->output(), ready, 16, startUp) != IoStatus::Done) {
    LogLine("decoder worker " + std::to_string(pid) + " did not start: " + worker->Reap());
    return nullptr;
  }
  return worker;
}

WorkerProcess::~WorkerProcess() {
  if (pid_ <= 0) return;
  toWorker_.reset();  // end of input: the worker leaves its loop and exits
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno != EINTR)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Kill();
}

std::size_t WorkerProcess::residentMib() const {
  if (pid_ <= 0) return 0;
  std::ifstream statm("/proc/" + std::to_string(pid_) + "/statm");
  std::uint64_t size = 0, resident = 0;
  if (!(statm >> size >> resident)) return 0;
  return std::size_t(resident * std::uint64_t(::sysconf(_SC_PAGESIZE)) >> 20);
}

void WorkerProcess::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

std::string WorkerProcess::Reap() {
  if (pid_ <= 0) return "ended";
  toWorker_.reset();
  fromWorker_.reset();
  int status = 0;
  // It closed its pipe or wrote garbage; give it a moment to end, then make sure.
  for (int i = 0; i < 200; ++i) {
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      return Describe(status);
    }
    if (r < 0 && errno != EINTR) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Kill();
  return "killed after it stopped answering";
}

}  // namespace service
