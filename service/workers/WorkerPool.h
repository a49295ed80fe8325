#pragma once

#include "Decode.h"
#include "UniqueFd.h"

#include <QByteArray>

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace service {

struct WorkerPoolOptions {
  std::string program = "/proc/self/exe";  // started once per worker
  std::vector<std::string> arguments;      // argv[1...] that make it a worker
  int workers = 2;
  std::chrono::milliseconds decodeTimeout{10'000};
  std::size_t maxPictureBytes = 20u << 20;
};

// A decoder worker process, talking frames on two pipes. Closing its input ends it;
// the destructor waits for it and kills it if it does not end.
class WorkerProcess {
 public:
  static std::unique_ptr<WorkerProcess> Start(const WorkerPoolOptions& options);
  WorkerProcess(pid_t pid, UniqueFd toWorker, UniqueFd fromWorker);
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  pid_t pid() const { return pid_; }
  int input() const { return toWorker_.get(); }
  int output() const { return fromWorker_.get(); }
  // Kills it at once and reaps it.
  void Kill();
  // Reaps an ended worker; describes how it ended.
  std::string Reap();

 private:
  pid_t pid_;
  UniqueFd toWorker_;
  UniqueFd fromWorker_;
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

 private:
  DecodeResult RunOn(std::unique_ptr<WorkerProcess>& worker, ReadMode mode,
                     const QByteArray& picture);

  WorkerPoolOptions options_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<WorkerProcess>> idle_;
  int available_ = 0;  // workers not in use, started or not
};

struct DecoderWorkerOptions {
  PictureLimits limits;
  std::size_t maxPictureBytes = 20u << 20;
  std::size_t memoryMib = 2048;  // address space of the worker
  // Tests only: a pause before each decode, so that a decode is slow for certain.
  std::chrono::milliseconds holdDecode{0};
  // Tests only: a picture whose bytes are kForbiddenCallPrefix and a call's name makes the
  // worker attempt that call, which its confinement forbids.
  bool forbiddenCalls = false;
};
inline constexpr char kForbiddenCallPrefix[] = "velmarin test: forbidden call ";

// The worker side: confines itself, then reads request frames on standard input until it
// ends. Returns only when it cannot start; otherwise it ends the process itself.
int RunDecoderWorker(const DecoderWorkerOptions& options);

}  // namespace service
