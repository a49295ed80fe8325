#include "WorkerPool.h"

#include "WorkerProtocol.h"
#include "WorkerSandbox.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtGlobal>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace service {
namespace {

using Clock = std::chrono::steady_clock;

std::string Describe(int status) {
  if (WIFSIGNALED(status)) {
    return "ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
           strsignal(WTERMSIG(status)) + ")";
  }
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  return "ended";
}

void Log(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

WorkerProcess::WorkerProcess(pid_t pid, UniqueFd toWorker, UniqueFd fromWorker)
    : pid_(pid), toWorker_(std::move(toWorker)), fromWorker_(std::move(fromWorker)) {}

std::unique_ptr<WorkerProcess> WorkerProcess::Start(const WorkerPoolOptions& options) {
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

  std::vector<std::string> args{"velmarin-decoder"};
  args.insert(args.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc =
      ::posix_spawn(&pid, options.program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // Only the worker keeps its ends: a worker that dies before it is ready is seen at once.
  inRead.reset();
  outWrite.reset();
  if (rc != 0) {
    Log("cannot start decoder worker " + options.program + ": " + std::strerror(rc));
    return nullptr;
  }
  auto worker = std::make_unique<WorkerProcess>(pid, std::move(inWrite), std::move(outRead));
  // It says when it is ready, so that the decode limit does not count its start-up.
  QByteArray ready;
  if (ReadFrameUntil(worker->output(), ready, 16, Clock::now() + std::chrono::seconds(60)) !=
      IoStatus::Done) {
    Log("decoder worker " + std::to_string(pid) + " did not start: " + worker->Reap());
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

WorkerPool::WorkerPool(WorkerPoolOptions options) : options_(std::move(options)) {
  if (options_.workers < 1) options_.workers = 1;
  for (int i = 0; i < options_.workers; ++i) {
    auto worker = WorkerProcess::Start(options_);
    if (!worker) throw std::runtime_error("cannot start the decoder workers");
    idle_.push_back(std::move(worker));
  }
  available_ = options_.workers;
}

WorkerPool::~WorkerPool() = default;

DecodeResult WorkerPool::Decode(const QByteArray& picture) {
  std::unique_ptr<WorkerProcess> worker;
  {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return available_ > 0; });
    --available_;
    if (!idle_.empty()) {
      worker = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  DecodeResult result = RunOn(worker, ReadMode::AllCodes, picture);
  if (result.outcome == Outcome::Crashed) {
    // The search for all codes aborts on some pictures; the single-code search may not.
    result = RunOn(worker, ReadMode::SingleCode, picture);
  }
  {
    std::lock_guard lock(mutex_);
    if (worker) idle_.push_back(std::move(worker));
    ++available_;
  }
  freed_.notify_one();
  return result;
}

DecodeResult WorkerPool::RunOn(std::unique_ptr<WorkerProcess>& worker, ReadMode mode,
                               const QByteArray& picture) {
  DecodeResult failed;
  failed.outcome = Outcome::Crashed;
  QByteArray request;
  request.reserve(picture.size() + 1);
  request.append(char(mode));
  request.append(picture);
  auto deadline = Clock::now();
  IoStatus status = IoStatus::Closed;
  for (int attempt = 0; attempt < 2 && status == IoStatus::Closed; ++attempt) {
    if (!worker) worker = WorkerProcess::Start(options_);
    if (!worker) return failed;
    deadline = Clock::now() + options_.decodeTimeout;
    status = WriteFrameUntil(worker->input(), request, deadline);
    if (status == IoStatus::Closed) {
      // It ended while idle, before it took the whole picture: not this picture's doing.
      Log("decoder worker " + std::to_string(worker->pid()) + " " + worker->Reap() + " while idle");
      worker.reset();
    }
  }
  if (!worker) return failed;
  QByteArray reply;
  if (status == IoStatus::Done)
    status = ReadFrameUntil(worker->output(), reply, 64u << 20, deadline);
  if (status == IoStatus::Done) {
    if (auto result = DecodeResultFrom(reply)) return *result;
  }
  const pid_t pid = worker->pid();
  if (status == IoStatus::TimedOut) {
    worker->Kill();
    worker.reset();
    Log("decoder worker " + std::to_string(pid) + " killed: decode ran past " +
        std::to_string(options_.decodeTimeout.count()) + " ms");
    failed.outcome = Outcome::TimedOut;
    return failed;
  }
  Log("decoder worker " + std::to_string(pid) + " " + worker->Reap());
  worker.reset();
  return failed;
}

namespace {

void QuietMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
  // Readers warn about every odd picture; only real trouble is worth the log.
  if (type == QtCriticalMsg || type == QtFatalMsg)
    std::fprintf(stderr, "decoder worker: %s\n", qPrintable(message));
}

// The test-only forbidden calls, each a different way out of the confinement.
void AttemptForbiddenCall(const QByteArray& name) {
  Log("decoder worker " + std::to_string(::getpid()) + " attempts " + name.toStdString());
  if (name == "open") {
    ::open("/etc/hostname", O_RDONLY | O_CLOEXEC);
  } else if (name == "socket") {
    ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  } else if (name == "exec") {
    char* const argv[] = {const_cast<char*>("true"), nullptr};
    ::execve("/bin/true", argv, environ);
  } else if (name == "fork") {
    if (::fork() == 0) ::_exit(0);
  }
}

DecodeResult DecodeInWorker(const QByteArray& picture, const DecoderWorkerOptions& options,
                            ReadMode mode) {
  DecodeResult result;
  errno = 0;
  try {
    result = DecodePicture(picture, options.limits, mode);
  } catch (const std::bad_alloc&) {
    result = {};
    result.outcome = Outcome::OutOfMemory;
  } catch (const std::exception&) {
    result = {};
    result.outcome = Outcome::Unreadable;
  }
  // The image readers report a failed allocation as an unreadable picture; the allocation
  // left its mark in errno.
  if (result.outcome == Outcome::Unreadable && errno == ENOMEM && AddressSpaceLimited())
    result.outcome = Outcome::OutOfMemory;
  return result;
}

[[noreturn]] void EndWorker(int status) {
  // Straight out: exit handlers (the leak checker among them) would need calls the
  // confinement forbids.
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace

int RunDecoderWorker(const DecoderWorkerOptions& options) {
  // A picture that aborts the decoder should not leave a core file each time.
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  qInstallMessageHandler(QuietMessages);
  // Replies go on a descriptor of their own: whatever a library prints to standard output
  // ends up in the log instead of in a reply frame.
  const UniqueFd replies(::fcntl(1, F_DUPFD_CLOEXEC, 3));
  if (!replies || ::dup2(2, 1) < 0) return 1;
  // Unbuffered like the log it now is; a buffer would be set up, with a call the
  // confinement forbids, on the first print.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  ConfigurePictureReading(options.limits);
  PreloadDecoders();
  // glibc reads its message catalog on its first translated message; an assertion that
  // fails in a decoder must find it loaded to report and abort.
  std::strerror(ENOMEM);
  std::string failed = LimitAddressSpace(options.memoryMib);
  if (failed.empty()) failed = ForbidNewPrivileges();
  if (failed.empty()) failed = ConfineToDecoding();
  if (!failed.empty()) {
    Log("decoder worker cannot confine itself: " + failed);
    EndWorker(1);
  }
  if (!WriteFrame(replies.get(), QByteArray("ready"))) EndWorker(0);
  QByteArray frame;
  while (ReadFrame(0, frame, options.maxPictureBytes + 1)) {
    if (frame.isEmpty()) EndWorker(1);
    const auto mode = ReadMode(frame.front());
    const QByteArray picture = frame.mid(1);
    if (options.holdDecode.count() > 0) {
      // Tests wait for this line to know that the worker holds their picture.
      Log("decoder worker " + std::to_string(::getpid()) + " holds the decode for " +
          std::to_string(options.holdDecode.count()) + " ms");
      std::this_thread::sleep_for(options.holdDecode);
    }
    if (options.forbiddenCalls && picture.startsWith(kForbiddenCallPrefix))
      AttemptForbiddenCall(picture.mid(qsizetype(sizeof kForbiddenCallPrefix) - 1));
    const DecodeResult result = DecodeInWorker(
        picture, options, mode == ReadMode::SingleCode ? ReadMode::SingleCode : ReadMode::AllCodes);
    if (!WriteFrame(replies.get(), EncodeResult(result))) EndWorker(0);
  }
  EndWorker(0);
}

}  // namespace service
