#include "WorkerMain.h"

#include "WorkerProcess.h"
#include "WorkerProtocol.h"
#include "WorkerSandbox.h"
#include "WorkerSettings.h"

#include <QCoreApplication>
#include <QtGlobal>

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <thread>

extern char** environ;

namespace service {

PictureLimits PictureLimitsOf(const DecodeLimits& limits) {
  PictureLimits picture;
  picture.maxPixels = limits.maxPixels;
  // Half the time limit: what is found by then still makes it out before the kill.
  picture.searchBudget = limits.decodeTimeout / 2;
  return picture;
}

namespace {

// The settings frame is a few numbers.
constexpr std::size_t kSettingsBytes = 4096;

void Log(const std::string& line) {
  LogLine(line);
}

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

// An allocation failed during the decode, whether or not a reader swallowed its exception.
std::atomic<bool> allocationFailed{false};

void NoteFailedAllocation() {
  allocationFailed = true;
  throw std::bad_alloc();
}

DecodeResult DecodeInWorker(const QByteArray& picture, const PictureLimits& limits, ReadMode mode) {
  DecodeResult result;
  errno = 0;
  allocationFailed = false;
  try {
    result = DecodePicture(picture, limits, mode);
  } catch (const std::bad_alloc&) {
    result = {};
    result.outcome = Outcome::OutOfMemory;
  } catch (const std::exception&) {
    result = {};
    result.outcome = Outcome::Unreadable;
  }
  // The image readers report a failed allocation as an unreadable picture, and a search that
  // failed one finds nothing: what they read is not all there was. The allocation left its
  // mark in errno or in the flag.
  const bool failedForMemory = allocationFailed || (errno == ENOMEM && AddressSpaceLimited());
  if (failedForMemory &&
      (result.outcome == Outcome::Unreadable || result.outcome == Outcome::NothingFound))
    result.outcome = Outcome::OutOfMemory;
  // What the picture took goes back to the system, so that what the worker keeps is what
  // it holds.
  ::malloc_trim(0);
  return result;
}

[[noreturn]] void EndWorker(int status) {
  // Straight out: exit handlers (the leak checker among them) would need calls the
  // confinement forbids.
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace

int RunDecoderWorker(int argc, char** argv) {
  // Shutdown comes as end of input; a Ctrl-C meant for the service must not end a decode.
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGTERM, SIG_IGN);
  // One malloc arena for every thread. The HEIF and AV1 decoders start threads, and each
  // further arena would hold 64 MiB of the limited address space for good, and glibc reads a
  // file in /proc when it first gives memory of one back, which the confinement forbids.
  ::mallopt(M_ARENA_MAX, 1);
  QCoreApplication app(argc, argv);  // for the image format plugins
  // A picture that aborts the decoder should not leave a core file each time.
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  qInstallMessageHandler(QuietMessages);
  std::set_new_handler(NoteFailedAllocation);
  // Replies go on a descriptor of their own: whatever a library prints to standard output
  // ends up in the log instead of in a reply frame.
  const UniqueFd replies(::fcntl(1, F_DUPFD_CLOEXEC, 3));
  if (!replies || ::dup2(2, 1) < 0) return 1;
  // Unbuffered like the log it now is; a buffer would be set up, with a call the
  // confinement forbids, on the first print.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  QByteArray frame;
  if (!ReadFrame(0, frame, kSettingsBytes)) EndWorker(0);
  const std::optional<WorkerSettings> settings = SettingsFrom(frame);
  if (!settings) {
    Log("decoder worker: unreadable settings");
    EndWorker(1);
  }
  const PictureLimits limits = PictureLimitsOf(settings->limits);
  ConfigurePictureReading(limits);
  PreloadDecoders();
  // glibc reads its message catalog on its first translated message; an assertion that
  // fails in a decoder must find it loaded to report and abort.
  std::strerror(ENOMEM);
  std::string failed = LimitAddressSpace(settings->limits.workerMemoryMib);
  if (failed.empty()) failed = ForbidNewPrivileges();
  if (failed.empty()) failed = ConfineToDecoding();
  if (!failed.empty()) {
    Log("decoder worker cannot confine itself: " + failed);
    EndWorker(1);
  }
  if (!WriteFrame(replies.get(), QByteArray("ready"))) EndWorker(0);
  while (ReadFrame(0, frame, settings->limits.maxUploadBytes + 1)) {
    if (frame.isEmpty()) EndWorker(1);
    if (frame.size() == 1 && frame.front() == kPing) {
      if (!WriteFrame(replies.get(), QByteArray(kPong))) EndWorker(0);
      continue;
    }
    const auto mode = ReadMode(frame.front());
    const QByteArray picture = frame.mid(1);
    if (settings->holdDecode.count() > 0) {
      // Tests wait for this line to know that the worker holds their picture.
      Log("decoder worker " + std::to_string(::getpid()) + " holds the decode for " +
          std::to_string(settings->holdDecode.count()) + " ms");
      std::this_thread::sleep_for(settings->holdDecode);
    }
    if (settings->forbiddenCalls && picture.startsWith(kForbiddenCallPrefix))
      AttemptForbiddenCall(picture.mid(qsizetype(sizeof kForbiddenCallPrefix) - 1));
    const bool known = mode == ReadMode::SingleCode || mode == ReadMode::AllCodesCautiously;
    const DecodeResult result = DecodeInWorker(picture, limits, known ? mode : ReadMode::AllCodes);
    if (!WriteFrame(replies.get(), EncodeResult(result))) EndWorker(0);
  }
  EndWorker(0);
}

}  // namespace service
