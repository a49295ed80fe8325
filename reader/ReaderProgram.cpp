#include "ReaderProgram.h"

#include "Clock.h"
#include "ReaderInput.h"
#include "ReaderOptions.h"
#include "ReaderOutput.h"
#include "UniqueFd.h"
#include "WorkerMain.h"
#include "WorkerPool.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#ifndef VELMARIN_VERSION
#define VELMARIN_VERSION "0"
#endif

namespace reader {
namespace {

using service::Code;
using service::DecodeResult;
using service::Outcome;

// A file larger than this is not read: it is no picture anyone means.
constexpr qint64 kMaxFileBytes = qint64(256) << 20;
// A run shorter than this shows no progress.
constexpr auto kQuietFor = std::chrono::seconds(1);
constexpr auto kProgressEvery = std::chrono::milliseconds(200);

const QStringList kPictureNames = {
    QStringLiteral("*.png"),  QStringLiteral("*.jpg"),  QStringLiteral("*.jpeg"),
    QStringLiteral("*.gif"),  QStringLiteral("*.bmp"),  QStringLiteral("*.webp"),
    QStringLiteral("*.tif"),  QStringLiteral("*.tiff"), QStringLiteral("*.heic"),
    QStringLiteral("*.heif"), QStringLiteral("*.avif"), QStringLiteral("*.pdf"),
    QStringLiteral("*.ofd"),
};

struct Input {
  QString path;  // as the output names it
  bool standardInput = false;
  QString problem;  // why it cannot be read, when that is known before reading
};

// What one input gave: its lines for standard output and standard error.
struct Done {
  std::string out;
  std::string err;
  bool read = false;  // the picture was read (with or without codes)
  int codes = 0;
};

std::vector<Input> CollectInputs(const ReaderOptions& options) {
  std::vector<Input> inputs;
  for (const QString& arg : options.inputs) {
    if (arg == QLatin1StringView("-")) {
      inputs.push_back({QStringLiteral("-"), true, {}});
      continue;
    }
    const QFileInfo info(arg);
    if (!info.exists()) {
      inputs.push_back({arg, false, QStringLiteral("no such file or folder")});
      continue;
    }
    if (!info.isDir()) {
      inputs.push_back({arg, false, {}});
      continue;
    }
    QStringList found;
    // Symbolic links to folders are not followed: a link back up would never end.
    QDirIterator it(
        arg, kPictureNames, QDir::Files | QDir::NoDotAndDotDot,
        options.recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    while (it.hasNext()) found << it.next();
    std::sort(found.begin(), found.end());
    if (found.isEmpty()) {
      inputs.push_back({arg, false,
                        options.recursive ? QStringLiteral("no picture files in this folder")
                                          : QStringLiteral("no picture files in this folder "
                                                           "(-r reads the folders within it)")});
      continue;
    }
    for (const QString& path : found) inputs.push_back({path, false, {}});
  }
  return inputs;
}

QString WhyNotDecoded(const DecodeResult& result, const service::DecodeLimits& limits) {
  switch (result.outcome) {
    case Outcome::Decoded:
    case Outcome::NothingFound:
      return {};
    case Outcome::Unreadable:
      return QStringLiteral("not a picture of a known format, or damaged");
    case Outcome::TooLarge:
      return QStringLiteral("%1 x %2 pixels, more than the limit of %3 megapixels")
          .arg(result.width)
          .arg(result.height)
          .arg(double(limits.maxPixels) / 1e6);
    case Outcome::Crashed:
      return QStringLiteral("the decoder crashed on it");
    case Outcome::TimedOut:
      return QStringLiteral("decoding took longer than %1 s; given up")
          .arg(double(limits.decodeTimeout.count()) / 1000.0);
    case Outcome::OutOfMemory:
      return QStringLiteral("decoding it needs more than %1 MiB of memory")
          .arg(limits.workerMemoryMib);
  }
  return QStringLiteral("not decoded");
}

std::optional<QByteArray> ReadInput(const Input& input, const QByteArray& standardInput,
                                    QString& why) {
  if (input.standardInput) {
    if (standardInput.size() > kMaxFileBytes) {
      why = QStringLiteral("larger than %1 MiB").arg(kMaxFileBytes >> 20);
      return std::nullopt;
    }
    return standardInput;
  }
  return ReadInputFile(input.path, kMaxFileBytes, why);
}

std::string Complaint(const Input& input, const QString& why) {
  return "velmarin-read: " + EscapedText(input.path).toStdString() + ": " + why.toStdString() +
         "\n";
}

Done Process(const Input& input, const QByteArray& standardInput, const ReaderOptions& options,
             service::WorkerPool& pool, const service::DecodeLimits& limits) {
  Done done;
  QString why = input.problem;
  std::optional<QByteArray> bytes;
  if (why.isEmpty()) bytes = ReadInput(input, standardInput, why);
  if (bytes) {
    const DecodeResult result = pool.Decode(*bytes);
    why = WhyNotDecoded(result, limits);
    done.read = why.isEmpty();
    for (const Code& code : result.codes) {
      if (!options.formats.isEmpty() && !options.formats.contains(FormatKey(code.format))) continue;
      done.out += CodeLine(options.output, input.path, code);
      ++done.codes;
    }
  }
  if (!why.isEmpty()) done.err = Complaint(input, why);
  return done;
}

// One input's result, whatever went wrong with it: no input costs the others theirs.
Done ProcessAlone(const Input& input, const QByteArray& standardInput, const ReaderOptions& options,
                  service::WorkerPool& pool, const service::DecodeLimits& limits) {
  try {
    return Process(input, standardInput, options, pool, limits);
  } catch (const std::bad_alloc&) {
    return {{}, Complaint(input, QStringLiteral("not enough memory to read it")), false, 0};
  } catch (const std::exception& e) {
    return {{}, Complaint(input, QString::fromLocal8Bit(e.what())), false, 0};
  }
}

// The program's own messages on standard error, the decoders' elsewhere: image libraries
// complain about every damaged file, and the pool logs each worker it replaces, where each
// file's line already says what became of it. While this lives, standard error (which the
// workers inherit) is /dev/null unless verbose.
class Messages {
 public:
  explicit Messages(bool verbose) {
    if (verbose) return;
    service::UniqueFd saved(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
    const service::UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!saved || !null) return;
    std::FILE* own = ::fdopen(saved.get(), "w");
    if (!own) return;
    saved.release();
    own_.reset(own);
    std::fflush(stderr);
    ::dup2(null.get(), STDERR_FILENO);
  }
  ~Messages() {
    if (!own_) return;
    std::fflush(stderr);
    std::fflush(own_.get());
    // Back for what comes after: the sanitizers' report at exit among them.
    ::dup2(::fileno(own_.get()), STDERR_FILENO);
  }
  Messages(const Messages&) = delete;
  Messages& operator=(const Messages&) = delete;

  std::FILE* file() const { return own_ ? own_.get() : stderr; }

 private:
  struct Close {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Close> own_;
};

// The count of files done on standard error, when it is a terminal and the run is long.
class Progress {
 public:
  Progress(std::size_t total, std::FILE* out)
      : total_(total), out_(out), shown_(total > 1 && ::isatty(::fileno(out))) {}
  ~Progress() { Clear(); }

  void Update(std::size_t done) {
    const auto now = service::Clock::now();
    if (!shown_ || now - start_ < kQuietFor || now - last_ < kProgressEvery) return;
    last_ = now;
    std::fprintf(out_, "\r\033[Kvelmarin-read: %zu of %zu files", done, total_);
    std::fflush(out_);
    onScreen_ = true;
  }
  // Before any other output: the line is drawn again on the next update.
  void Clear() {
    if (!onScreen_) return;
    std::fputs("\r\033[K", out_);
    std::fflush(out_);
    onScreen_ = false;
  }

 private:
  const std::size_t total_;
  std::FILE* const out_;
  const bool shown_;
  const service::Clock::time_point start_ = service::Clock::now();
  service::Clock::time_point last_{};
  bool onScreen_ = false;
};

int Read(const ReaderOptions& options) {
  // A worker that died leaves a broken pipe, and so does a reader of our output that ended.
  ::signal(SIGPIPE, SIG_IGN);
  const std::vector<Input> inputs = CollectInputs(options);
  QByteArray standardInput;
  if (std::any_of(inputs.begin(), inputs.end(), [](const Input& i) { return i.standardInput; })) {
    QFile in;
    // One byte past the limit tells that it is too large.
    if (in.open(stdin, QIODevice::ReadOnly)) standardInput = in.read(kMaxFileBytes + 1);
  }

  const int jobs =
      options.jobs > 0 ? options.jobs : std::max(1, int(std::thread::hardware_concurrency()));
  const Messages messages(options.verbose);
  service::WorkerPoolOptions poolOptions;
  poolOptions.settings.limits.maxUploadBytes = std::size_t(kMaxFileBytes);
  poolOptions.workers = std::min<int>(jobs, int(std::max<std::size_t>(inputs.size(), 1)));
  const service::DecodeLimits limits = poolOptions.settings.limits;
  std::optional<service::WorkerPool> pool;
  try {
    pool.emplace(poolOptions);
  } catch (const std::exception& e) {
    std::fprintf(messages.file(), "velmarin-read: %s\n", e.what());
    return 2;
  }

  std::mutex mutex;
  std::condition_variable finished;
  std::vector<std::optional<Done>> results(inputs.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::vector<std::jthread> threads;
  for (int t = 0; t < poolOptions.workers; ++t) {
    threads.emplace_back([&] {
      for (std::size_t i; !stop && (i = next++) < inputs.size();) {
        Done done = ProcessAlone(inputs[i], standardInput, options, *pool, limits);
        std::lock_guard lock(mutex);
        results[i] = std::move(done);
        finished.notify_all();
      }
    });
  }

  // Printed in the order given, each as soon as all before it are.
  Progress progress(inputs.size(), messages.file());
  int codes = 0;
  std::size_t read = 0;
  bool headerWritten = false;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    Done done;
    {
      std::unique_lock lock(mutex);
      while (!finished.wait_for(lock, kProgressEvery, [&] { return results[i].has_value(); })) {
        lock.unlock();
        progress.Update(i);
        lock.lock();
      }
      done = std::move(*results[i]);
    }
    progress.Clear();
    if (!done.out.empty()) {
      if (!headerWritten) {
        const std::string header = OutputHeader(options.output);
        std::fwrite(header.data(), 1, header.size(), stdout);
        headerWritten = true;
      }
      std::fwrite(done.out.data(), 1, done.out.size(), stdout);
      // Whoever reads the lines sees each file's as it is done.
      if (std::fflush(stdout) != 0) {
        stop = true;  // nobody reads any more
        break;
      }
    }
    if (!done.err.empty()) {
      std::fputs(done.err.c_str(), messages.file());
      std::fflush(messages.file());
    }
    codes += done.codes;
    read += done.read ? 1 : 0;
    progress.Update(i + 1);
  }
  threads.clear();
  pool.reset();
  if (codes > 0) return 0;
  return read > 0 ? 1 : 2;
}

}  // namespace

int RunReaderProgram(int argc, char** argv) {
  ReaderOptions options;
  if (const auto complaint = ParseReaderOptions(argc, argv, options)) {
    std::fprintf(stderr, "%s\nTry 'velmarin-read --help' for more information.\n",
                 complaint->c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(kReaderUsage, stdout);
    return 0;
  }
  if (options.version) {
    std::printf("velmarin-read %s\n", VELMARIN_VERSION);
    return 0;
  }
  return Read(options);
}

}  // namespace reader
