#include "Program.h"

#include "Service.h"
#include "WorkerPool.h"
#include "WorkerSandbox.h"

#include <QCoreApplication>

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#ifndef VELMARIN_VERSION
#define VELMARIN_VERSION "0"
#endif

namespace service {
namespace {

constexpr char kWorkerFlag[] = "--decoder-worker";

constexpr char kUsage[] =
    "Usage: velmarin-decoder [options]\n"
    "Decodes QR codes and barcodes in pictures posted to /qrcode/deqrByImages.shtml.\n"
    "\n"
    "  --listen HOST:PORT         address to listen on (default 127.0.0.1:8080; port 0 picks\n"
    "                             a free one)\n"
    "  --threads N                decoder worker processes (default: number of cores)\n"
    "  --max-upload-mib N         largest upload accepted, in MiB (default 20)\n"
    "  --max-megapixels N         largest picture decoded, in megapixels (default 50)\n"
    "  --read-timeout-ms N        time for a whole request to arrive (default 30000)\n"
    "  --decode-timeout-ms N      time limit of one decode (default 10000)\n"
    "  --worker-memory-mib N      address space of each decoder worker, in MiB (default 2048)\n"
    "  --max-connections N        connections open at once; more wait to be accepted\n"
    "                             (default 1024)\n"
    "  --max-body-memory-mib N    request bodies held in memory at once, in MiB; beyond it\n"
    "                             uploads get 503 (default 256)\n"
    "  --max-queued-uploads N     uploads that may wait for a free decoder; beyond them\n"
    "                             uploads get 503 (default 64)\n"
    "  --idle-exit SECONDS        exit after that long without a connection (default: never)\n"
    "\n"
    "Started by systemd with a listening socket (LISTEN_FDS), it serves on that socket and\n"
    "ignores --listen.\n"
    "\n"
    "  --help                     show this help\n"
    "  --version                  show the version\n";

struct Options {
  std::string host = "127.0.0.1";
  int port = 8080;
  int threads = int(std::max(1u, std::thread::hardware_concurrency()));
  std::size_t maxUploadMib = 20;
  std::int64_t maxMegapixels = 50;
  int readTimeoutMs = 30'000;
  int decodeTimeoutMs = 10'000;
  std::size_t maxConnections = 1024;
  std::size_t maxBodyMemoryMib = 256;
  std::size_t maxQueuedUploads = 64;
  int idleExitSeconds = 0;
  bool help = false;
  bool version = false;
  bool worker = false;
  std::size_t workerMemoryMib = 2048;
  // Hidden, for tests only; passed on to the workers.
  int testHoldDecodeMs = 0;
  bool testForbiddenCalls = false;
};

template <typename T>
bool ParseNumber(std::string_view text, T min, T max, T& out) {
  T value{};
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || value < min || value > max)
    return false;
  out = value;
  return true;
}

bool ParseListen(std::string_view text, Options& options) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host.empty()) return false;
  options.host = host;
  return ParseNumber(text.substr(colon + 1), 0, 65535, options.port);
}

// Nothing on success; else the complaint to print above the usage.
std::optional<std::string> Parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::optional<std::string_view> inlineValue;
    if (const size_t eq = arg.find('='); arg.substr(0, 2) == "--" && eq != std::string_view::npos) {
      inlineValue = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    const auto value = [&]() -> std::optional<std::string_view> {
      if (inlineValue) return inlineValue;
      if (i + 1 < argc) return std::string_view(argv[++i]);
      return std::nullopt;
    };
    const auto bad = [&](std::string_view what) {
      return "velmarin-decoder: " + std::string(what) + " " + std::string(arg);
    };
    // Reads a number from `low` to `high` into `field`; the complaint names the range, or
    // `unit` where one is given.
    const auto number = [&]<typename T>(T& field, T low, T high,
                                        std::string_view unit = {}) -> std::optional<std::string> {
      if (const auto v = value(); v && ParseNumber(*v, low, high, field)) return std::nullopt;
      if (!unit.empty()) return bad("expects a number of " + std::string(unit) + " after");
      return bad("expects a number from " + std::to_string(low) + " to " + std::to_string(high) +
                 " after");
    };
    std::optional<std::string> complaint;
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == kWorkerFlag) {
      options.worker = true;
    } else if (arg == "--listen") {
      const auto v = value();
      if (!v || !ParseListen(*v, options)) return bad("expects HOST:PORT after");
    } else if (arg == "--threads") {
      complaint = number(options.threads, 1, 256);
    } else if (arg == "--max-upload-mib") {
      complaint = number(options.maxUploadMib, std::size_t{1}, std::size_t{1024});
    } else if (arg == "--max-megapixels") {
      complaint = number(options.maxMegapixels, std::int64_t{1}, std::int64_t{1000});
    } else if (arg == "--read-timeout-ms") {
      complaint = number(options.readTimeoutMs, 1, 3'600'000, "milliseconds");
    } else if (arg == "--decode-timeout-ms") {
      complaint = number(options.decodeTimeoutMs, 1, 3'600'000, "milliseconds");
    } else if (arg == "--worker-memory-mib") {
      complaint = number(options.workerMemoryMib, std::size_t{64}, std::size_t{1 << 20});
    } else if (arg == "--test-forbidden-calls") {
      options.testForbiddenCalls = true;
    } else if (arg == "--max-connections") {
      complaint = number(options.maxConnections, std::size_t{1}, std::size_t{1'000'000});
    } else if (arg == "--max-body-memory-mib") {
      complaint = number(options.maxBodyMemoryMib, std::size_t{1}, std::size_t{1'048'576});
    } else if (arg == "--max-queued-uploads") {
      complaint = number(options.maxQueuedUploads, std::size_t{0}, std::size_t{1'000'000});
    } else if (arg == "--idle-exit") {
      complaint = number(options.idleExitSeconds, 1, 30 * 86'400, "seconds");
    } else if (arg == "--test-hold-decode-ms") {
      complaint = number(options.testHoldDecodeMs, 0, 3'600'000, "milliseconds");
    } else {
      return "velmarin-decoder: unknown option " + std::string(argv[i]);
    }
    if (complaint) return complaint;
    if (inlineValue && (arg == "--help" || arg == "--version" || arg == kWorkerFlag ||
                        arg == "--test-forbidden-calls"))
      return bad("takes no value:");
  }
  return std::nullopt;
}

int RunWorker(int argc, char** argv, const Options& options) {
  // Shutdown comes as end of input; a Ctrl-C meant for the service must not end a decode.
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGTERM, SIG_IGN);
  QCoreApplication app(argc, argv);  // for the image format plugins
  DecoderWorkerOptions worker;
  worker.limits.maxPixels = options.maxMegapixels * 1'000'000;
  worker.limits.searchBudget = std::chrono::milliseconds(options.decodeTimeoutMs / 2);
  worker.maxPictureBytes = options.maxUploadMib << 20;
  worker.memoryMib = options.workerMemoryMib;
  worker.holdDecode = std::chrono::milliseconds(options.testHoldDecodeMs);
  worker.forbiddenCalls = options.testForbiddenCalls;
  return RunDecoderWorker(worker);
}

// Many connections want many descriptors: take what the hard limit allows.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// The sockets systemd passed, or else the address of the command line. Throws BindError.
void Listen(HttpServer& server, const Options& options) {
  const int passed = sd_listen_fds(1);
  if (passed < 0)
    throw BindError("cannot take the sockets systemd passed: " + std::string(strerror(-passed)),
                    false);
  if (passed == 0) return server.Bind(options.host, options.port);
  for (int fd = SD_LISTEN_FDS_START; fd < SD_LISTEN_FDS_START + passed; ++fd) {
    if (sd_is_socket_inet(fd, AF_UNSPEC, SOCK_STREAM, 1, 0) <= 0)
      throw BindError(
          "descriptor " + std::to_string(fd) + " from systemd is no listening TCP socket", false);
    server.Adopt(fd);
  }
}

}  // namespace

int RunDecoderProgram(int argc, char** argv) {
  Options options;
  if (const auto complaint = Parse(argc, argv, options)) {
    std::fprintf(stderr, "%s\n\n%s", complaint->c_str(), kUsage);
    return 2;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (options.version) {
    std::printf("velmarin-decoder %s\n", VELMARIN_VERSION);
    return 0;
  }
  if (options.worker) return RunWorker(argc, argv, options);

  // Stop signals go to one thread that waits for them; every other thread blocks them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);  // a worker that died leaves a broken pipe
  RaiseDescriptorLimit();

  const std::size_t maxUploadBytes = options.maxUploadMib << 20;
  ReplyTexts texts;
  texts.maxPixels = options.maxMegapixels * 1'000'000;
  texts.decodeTimeoutMs = options.decodeTimeoutMs;
  texts.workerMemoryMib = options.workerMemoryMib;

  ServerLimits limits;
  limits.ioThreads = std::clamp(int(std::thread::hardware_concurrency()), 2, 4);
  limits.maxConnections = options.maxConnections;
  limits.maxBodyBytes = maxUploadBytes + kFormOverheadBytes;
  limits.maxBodyMemoryBytes = options.maxBodyMemoryMib << 20;
  limits.readTimeout = std::chrono::milliseconds(options.readTimeoutMs);
  limits.keepAliveTimeout = std::min(limits.keepAliveTimeout, limits.readTimeout);
  limits.idleExit = std::chrono::seconds(options.idleExitSeconds);

  // Listen first: a taken address should not cost starting the workers.
  std::optional<WorkerPool> pool;
  // Decodes block on a worker: they run on threads of their own, one per worker.
  std::optional<JobQueue> decodes;
  const Decoder decode = [&](const QByteArray& picture) { return pool->Decode(picture); };
  HttpCallbacks callbacks;
  callbacks.admit = AdmitRequest;
  callbacks.handle = [&](HttpRequest request, Responder respond) {
    DispatchRequest(std::move(request), std::move(respond), *decodes, decode, texts,
                    maxUploadBytes);
  };
  callbacks.error = [&](int status) { return ErrorResponse(status, maxUploadBytes); };
  callbacks.log = [](const AccessRecord& record) {
    std::fprintf(stderr, "%s\n", AccessLogLine(record).c_str());
  };
  HttpServer server(limits, std::move(callbacks));
  try {
    Listen(server, options);
  } catch (const BindError& e) {
    std::fprintf(stderr, "velmarin-decoder: %s\n", e.what());
    return 1;
  }

  WorkerPoolOptions workerOptions;
  workerOptions.arguments = {kWorkerFlag,
                             "--max-megapixels",
                             std::to_string(options.maxMegapixels),
                             "--max-upload-mib",
                             std::to_string(options.maxUploadMib),
                             "--decode-timeout-ms",
                             std::to_string(options.decodeTimeoutMs),
                             "--worker-memory-mib",
                             std::to_string(options.workerMemoryMib),
                             "--test-hold-decode-ms",
                             std::to_string(options.testHoldDecodeMs)};
  if (options.testForbiddenCalls) workerOptions.arguments.emplace_back("--test-forbidden-calls");
  workerOptions.workers = options.threads;
  workerOptions.decodeTimeout = std::chrono::milliseconds(options.decodeTimeoutMs);
  workerOptions.maxPictureBytes = maxUploadBytes;
  try {
    pool.emplace(workerOptions);
    decodes.emplace(options.threads, options.maxQueuedUploads);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmarin-decoder: %s\n", e.what());
    return 1;
  }

  std::atomic<bool> signalled{false};
  std::thread signalWaiter([&] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    signalled = true;
    server.Stop();
  });

  std::printf("listening on %s\n", server.address().c_str());
  std::fflush(stdout);
  server.Run();
  // A decode thread may still be on its way out of a reply it handed over, holding on to the
  // connection's executor: it must be done before the server and its executors go.
  decodes.reset();
  if (!signalled) ::kill(::getpid(), SIGTERM);  // Run ended by itself: release the waiter
  signalWaiter.join();
  if (server.idleExited())
    std::fprintf(stderr, "velmarin-decoder: no connection for %d s; stopped\n",
                 options.idleExitSeconds);
  else
    std::fprintf(stderr, "velmarin-decoder: stopped\n");
  return 0;
}

}  // namespace service
