#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace service {

// Runs blocking jobs on threads of its own. Beyond one job per thread, at most maxWaiting
// jobs wait; a job beyond those is refused at once rather than queued without end.
class JobQueue {
 public:
  JobQueue(int threads, std::size_t maxWaiting);
  // Runs the jobs accepted so far, then joins.
  ~JobQueue();
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  // Thread-safe. False, and the job dropped, when the queue is full.
  bool TryPost(std::function<void()> job);

 private:
  void Serve();

  const std::size_t capacity_;  // threads + maxWaiting
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> jobs_;
  std::size_t running_ = 0;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace service
