#pragma once

#include "UniqueFd.h"
#include "WorkerSettings.h"

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

namespace service {

// The program's flag that makes it a decoder worker.
inline constexpr char kWorkerFlag[] = "--decoder-worker";

// A decoder worker process, talking frames on two pipes. Closing its input ends it;
// the destructor waits for it and kills it if it does not end.
class WorkerProcess {
 public:
  // Starts `program` as a worker, hands it its settings and waits until it is ready;
  // nothing when it does not start.
  static std::unique_ptr<WorkerProcess> Start(const std::string& program,
                                              const WorkerSettings& settings);
  WorkerProcess(pid_t pid, UniqueFd toWorker, UniqueFd fromWorker);
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  pid_t pid() const { return pid_; }
  int input() const { return toWorker_.get(); }
  int output() const { return fromWorker_.get(); }
  // Its resident memory now, in MiB; zero where it cannot be read.
  std::size_t residentMib() const;
  // Kills it at once and reaps it.
  void Kill();
  // Reaps an ended worker; describes how it ended.
  std::string Reap();

 private:
  pid_t pid_;
  UniqueFd toWorker_;
  UniqueFd fromWorker_;
};

// One line on the service's log (standard error).
void LogLine(const std::string& line);

}  // namespace service
