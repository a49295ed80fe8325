#include "JobQueue.h"

#include <algorithm>

namespace service {

JobQueue::JobQueue(int threads, std::size_t maxWaiting)
    : capacity_(std::size_t(std::max(1, threads)) + maxWaiting) {
  for (int i = 0; i < std::max(1, threads); ++i) threads_.emplace_back([this] { Serve(); });
}

JobQueue::~JobQueue() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  posted_.notify_all();
  for (auto& t : threads_) t.join();
}

bool JobQueue::TryPost(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (running_ + jobs_.size() >= capacity_) return false;
    jobs_.push_back(std::move(job));
  }
  posted_.notify_one();
  return true;
}

void JobQueue::Serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    posted_.wait(lock, [&] { return !jobs_.empty() || closing_; });
    if (jobs_.empty()) return;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    ++running_;
    lock.unlock();
    job();
    job = nullptr;  // what it holds goes before the next job is taken
    lock.lock();
    --running_;
  }
}

}  // namespace service
