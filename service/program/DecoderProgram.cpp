#include "DecoderProgram.h"

#include "AccessLog.h"
#include "DecoderRoutes.h"
#include "HttpServer.h"
#include "JobQueue.h"
#include "Listening.h"
#include "Options.h"
#include "PageRoutes.h"
#include "Replies.h"
#include "WorkerMain.h"
#include "WorkerPool.h"

#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#ifndef VELMARIN_VERSION
#define VELMARIN_VERSION "0"
#endif

namespace service {
namespace {

// How long a health check waits for a free worker to answer before it says not ready.
constexpr std::chrono::milliseconds kReadyWithin{2'000};
constexpr std::size_t kWaitingChecks = 16;
// On a stop, what an upload still waiting for a decoder may wait yet before its 503: one
// whose decoder is about to come free is still decoded.
constexpr std::chrono::milliseconds kStopGrace{1'000};
// A picture of up to this cost (UploadCost's pixels) is small.
constexpr std::int64_t kSmallPicturePixels = 2'500'000;
// Blocks from this size up are mapped alone.
constexpr int kOwnMappingBytes = 256 * 1024;

// Many connections want many descriptors: take what the hard limit allows.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

ServerLimits ServerLimitsOf(const Options& options) {
  ServerLimits limits;
  limits.ioThreads = std::clamp(int(std::thread::hardware_concurrency()), 2, 4);
  limits.maxConnections = options.maxConnections;
  limits.maxBodyBytes = (options.maxUploadMib << 20) + kFormOverheadBytes;
  limits.maxBodyMemoryBytes = options.maxBodyMemoryMib << 20;
  limits.readTimeout = std::chrono::milliseconds(options.readTimeoutMs);
  limits.keepAliveTimeout = std::min(limits.keepAliveTimeout, limits.readTimeout);
  limits.firstByteTimeout =
      std::min(std::chrono::milliseconds(options.firstByteTimeoutMs), limits.readTimeout);
  limits.idleExit = std::chrono::seconds(options.idleExitSeconds);
  return limits;
}

int Serve(const Options& options) {
  ::signal(SIGPIPE, SIG_IGN);  // a worker that died leaves a broken pipe
  // Request bodies and pictures in their own mappings, given back as each is freed: with the
  // threshold that glibc raises by itself after the first large free, a burst of uploads
  // would stay in the threads' heaps long after it ended.
  ::mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
  RaiseDescriptorLimit();
  const DecodeLimits limits = options.decodeLimits();

  // Listen first: a taken address should not cost starting the workers.
  std::optional<WorkerPool> pool;
  // Decodes block on a worker: they run on threads of their own, one per worker.
  std::optional<JobQueue> decodes;
  // Health checks wait for a worker's answer on a thread of their own, a few at most.
  std::optional<JobQueue> checks;
  const Decoder decode = [&](const QByteArray& picture) { return pool->Decode(picture); };
  UploadQueue uploads;
  uploads.run = [&](const std::string& client, std::int64_t cost, JobQueue::Job job,
                    JobQueue::Refuse refuse) {
    return decodes->Post(client, cost, std::move(job), std::move(refuse));
  };
  uploads.maxWait = std::chrono::milliseconds(options.maxQueueWaitMs);
  uploads.trustedProxies = options.trustedProxies;
  std::vector<Route> table = DecoderRoutes(
      decode, std::move(uploads), limits,
      [&] {
        return Readiness{pool->Ping(kReadyWithin), pool->workers()};
      },
      [&](const std::string& client, std::int64_t cost, JobQueue::Job job,
          JobQueue::Refuse refuse) {
        return checks->Post(client, cost, std::move(job), std::move(refuse));
      });
  std::ranges::move(PageRoutes(), std::back_inserter(table));
  const Routes routes(std::move(table));
  HttpCallbacks callbacks;
  callbacks.admit = [&](const HttpRequest& head) { return routes.Admit(head); };
  callbacks.handle = [&](HttpRequest request, Responder respond) {
    routes.Handle(std::move(request), std::move(respond));
  };
  callbacks.error = [&](int status) { return TransportErrorResponse(status, limits); };
  callbacks.log = [](const AccessRecord& record) {
    std::fprintf(stderr, "%s\n", AccessLogLine(record).c_str());
  };
  // Uploads still waiting get their 503 after the grace rather than all being decoded first.
  callbacks.stopping = [&] {
    if (decodes) decodes->Stop(kStopGrace);
  };
  HttpServer server(ServerLimitsOf(options), std::move(callbacks));
  // From here a stop signal waits for Run(), which then stops at once.
  server.StopOnSignals({SIGINT, SIGTERM});
  try {
    Listen(server, options);
  } catch (const BindError& e) {
    std::fprintf(stderr, "velmarin-decoder: %s\n", e.what());
    return 1;
  }

  WorkerPoolOptions workerOptions;
  workerOptions.settings.limits = limits;
  workerOptions.settings.holdDecode = std::chrono::milliseconds(options.testHoldDecodeMs);
  workerOptions.settings.forbiddenCalls = options.testForbiddenCalls;
  workerOptions.workers = options.threads;
  try {
    pool.emplace(workerOptions);
    JobQueueLimits uploadLimits;
    uploadLimits.threads = options.threads;
    uploadLimits.maxWaiting = options.maxQueuedUploads;
    uploadLimits.maxWait = std::chrono::milliseconds(options.maxQueueWaitMs);
    uploadLimits.clientRunning =
        ShareOf(std::size_t(options.threads), options.maxClientSharePercent);
    uploadLimits.clientWaiting = ShareOf(options.maxQueuedUploads, options.maxClientSharePercent);
    // Where there are several, one decoder is kept for small pictures: a phone photo takes
    // a second or more, a small picture a few dozen milliseconds.
    uploadLimits.cheapThreads = 1;
    uploadLimits.cheapCost = kSmallPicturePixels;
    decodes.emplace(uploadLimits);
    checks.emplace(JobQueueLimits{.threads = 1, .maxWaiting = kWaitingChecks});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmarin-decoder: %s\n", e.what());
    return 1;
  }

  std::printf("listening on %s\n", server.address().c_str());
  std::fflush(stdout);
  server.Run();
  // A decode thread may still be on its way out of a reply it handed over, holding on to the
  // connection's executor: it must be done before the server and its executors go.
  decodes.reset();
  checks.reset();
  if (server.idleExited())
    std::fprintf(stderr, "velmarin-decoder: no connection for %d s; stopped\n",
                 options.idleExitSeconds);
  else
    std::fprintf(stderr, "velmarin-decoder: stopped\n");
  return 0;
}

}  // namespace

int RunDecoderProgram(int argc, char** argv) {
  Options options;
  if (const auto complaint = ParseOptions(argc, argv, options)) {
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
  if (options.worker) return RunDecoderWorker(argc, argv);
  return Serve(options);
}

}  // namespace service
