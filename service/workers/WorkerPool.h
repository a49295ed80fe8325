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
// past the time limit costs only its own picture, and is replaced.
class WorkerPool {
 public:
  explicit WorkerPool(WorkerPoolOptions options);  // throws std::runtime_error
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Thread-safe; waits for a free worker.
  DecodeResult Decode(const QByteArray& picture);
  // Thread-safe: a free worker answers within the time. One that does not is killed, and
  // the next use starts another in its place.
  bool Ping(std::chrono::milliseconds within);

 private:
  DecodeResult RunOn(std::unique_ptr<WorkerProcess>& worker, ReadMode mode,
                     const QByteArray& picture);

  WorkerPoolOptions options_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<WorkerProcess>> idle_;
  int available_ = 0;  // workers not in use, started or not
};

}  // namespace service
