#pragma once

#include "Decode.h"
#include "WorkerProcess.h"
#include "WorkerSettings.h"

#include <QByteArray>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace service {

struct WorkerPoolOptions {
  std::string program = "/proc/self/exe";  // started once per worker
  WorkerSettings settings;
  int workers = 2;
};

// Decodes pictures in a pool of supervised worker processes: a worker that dies or runs
// past the time limit costs only its own picture, and is replaced; so is one that ran into
// its memory limit or keeps more memory than the ceiling after a picture, which would fail
// the pictures after it.
class WorkerPool {
 public:
  explicit WorkerPool(WorkerPoolOptions options);  // throws std::runtime_error
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Thread-safe; waits for a free worker.
  DecodeResult Decode(const QByteArray& picture);
  // Thread-safe: how many workers can serve, those at work and the free ones that answer
  // within the time; none where no worker comes free in it. A free one that does not answer,
  // or keeps more than the ceiling, is killed, and the next use starts another in its place.
  int Ping(std::chrono::milliseconds within);
  int workers() const { return options_.workers; }

 private:
  DecodeResult RunOn(std::unique_ptr<WorkerProcess>& worker, ReadMode mode,
                     const QByteArray& picture);
  // Kills a worker that keeps more than the resident ceiling; true when it did.
  bool RetireIfSwollen(std::unique_ptr<WorkerProcess>& worker);
  // Takes the free workers (null where one is to be started) and gives them back.
  std::vector<std::unique_ptr<WorkerProcess>> TakeFree(std::unique_lock<std::mutex>& lock,
                                                       std::size_t most);
  void GiveBack(std::vector<std::unique_ptr<WorkerProcess>> workers);

  WorkerPoolOptions options_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<WorkerProcess>> idle_;
  int available_ = 0;  // workers not in use, started or not
};

}  // namespace service
