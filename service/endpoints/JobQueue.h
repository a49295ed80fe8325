#pragma once

#include "Clock.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace service {

// Why a job was not run.
enum class Refusal {
  QueueFull,      // every thread busy and every waiting place taken
  ClientFull,     // its client holds its whole share of threads and waiting places
  WaitedTooLong,  // no thread came within the wait limit
  Stopping,       // the queue stops
};

struct JobQueueLimits {
  int threads = 1;
  std::size_t maxWaiting = 64;  // jobs waiting for a thread, beyond one running on each
  // A job that has not found a thread after this long is refused; zero: it waits on.
  std::chrono::milliseconds maxWait{0};
  // What one client may hold: jobs running, and beyond those, jobs waiting.
  std::size_t clientRunning = std::numeric_limits<std::size_t>::max();
  std::size_t clientWaiting = std::numeric_limits<std::size_t>::max();
  // Threads kept for cheap jobs: one that costs more than `cheapCost` does not take the last
  // `cheapThreads` free threads, so that a small job never waits for big ones to end.
  int cheapThreads = 0;
  std::int64_t cheapCost = std::numeric_limits<std::int64_t>::max();
};

// `percent` of `total`, rounded up, and at least one where there is any.
std::size_t ShareOf(std::size_t total, int percent);

// Runs blocking jobs on threads of its own, fairly between clients and by what each job
// costs. A job waits for a thread a bounded time, in a bounded queue; a client holds at most
// its share of either. Of the jobs of clients below their share of threads, the one that
// would be done first were the threads shared out evenly between the clients by cost goes
// first (fair queueing by finish, against the least start waiting): a client with nothing
// waiting goes before those with many, and a small picture before the big ones of others.
class JobQueue {
 public:
  using Job = std::function<void()>;
  using Refuse = std::function<void(Refusal)>;

  explicit JobQueue(JobQueueLimits limits);
  // Refuses the jobs still waiting (Stopping), lets the running ones end, then joins.
  ~JobQueue();
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  // Thread-safe. Nothing when the job is queued: then either `run` is called on one of the
  // queue's threads or, should it wait too long, `refuse` on another thread. Else why it is
  // refused, and neither is called. `cost` is what the job takes in any unit, the same for
  // every job.
  std::optional<Refusal> Post(const std::string& client, std::int64_t cost, Job run, Refuse refuse);
  // Thread-safe; returns at once. Jobs waiting now or posted from now on get `grace` to find
  // a thread, then are refused; after it, only a job that can run at once is taken.
  void Stop(std::chrono::milliseconds grace);

 private:
  struct Waiting {
    std::string client;
    Job run;
    Refuse refuse;
    Clock::time_point deadline;
    std::int64_t start;   // its client's virtual time when it is served
    std::int64_t finish;  // and after it
    bool costly;          // more than a cheap job
  };
  struct Load {
    std::size_t running = 0;
    std::size_t waiting = 0;
  };

  void Serve();
  void Expire();
  // The first waiting job whose client may run one more, or end.
  std::deque<Waiting>::iterator NextRunnable();
  void Unload(const std::string& client, bool running);

  const JobQueueLimits limits_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Waiting> waiting_;  // in the order they came
  std::map<std::string, Load> loads_;
  // Each client's virtual time after its jobs so far, while ahead of the queue's own.
  std::map<std::string, std::int64_t> finishes_;
  // The queue's own virtual time: the least start of the jobs waiting, or of the latest run.
  std::int64_t virtualTime_ = 0;
  std::size_t running_ = 0;
  std::size_t runningCostly_ = 0;
  std::optional<Clock::time_point> stopAt_;  // the end of the stop's grace
  bool closing_ = false;
  std::vector<std::thread> threads_;
  std::thread expiry_;
};

}  // namespace service
