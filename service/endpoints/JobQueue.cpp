#include "JobQueue.h"

#include <algorithm>

namespace service {

std::size_t ShareOf(std::size_t total, int percent) {
  if (total == 0) return 0;
  const std::size_t p = std::size_t(std::clamp(percent, 1, 100));
  return std::max<std::size_t>(1, (total * p + 99) / 100);
}

JobQueue::JobQueue(JobQueueLimits limits) : limits_(limits) {
  for (int i = 0; i < std::max(1, limits_.threads); ++i) threads_.emplace_back([this] { Serve(); });
  expiry_ = std::thread([this] { Expire(); });
}

JobQueue::~JobQueue() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  for (auto& t : threads_) t.join();
  expiry_.join();
  for (Waiting& job : waiting_)
    if (job.refuse) job.refuse(Refusal::Stopping);
}

std::optional<Refusal> JobQueue::Post(const std::string& client, Job run, Refuse refuse) {
  {
    std::lock_guard lock(mutex_);
    if (closing_) return Refusal::Stopping;
    const auto now = Clock::now();
    const std::size_t threads = std::size_t(std::max(1, limits_.threads));
    if (running_ + waiting_.size() >= threads + limits_.maxWaiting) return Refusal::QueueFull;
    Load& load = loads_[client];
    const auto forget = [&] {
      if (load.running + load.waiting == 0) loads_.erase(client);
    };
    // Saturating: either share may be "no limit".
    const std::size_t share =
        limits_.clientWaiting > std::numeric_limits<std::size_t>::max() - limits_.clientRunning
            ? std::numeric_limits<std::size_t>::max()
            : limits_.clientRunning + limits_.clientWaiting;
    if (load.running + load.waiting >= share) {
      forget();
      return Refusal::ClientFull;
    }
    auto deadline = limits_.maxWait.count() > 0 ? now + limits_.maxWait : Clock::time_point::max();
    if (stopAt_) {
      // Stopping: one that would run at once still does; past the grace, no other waits.
      const bool runsNow =
          running_ + waiting_.size() < threads && load.running < limits_.clientRunning;
      if (!runsNow && now >= *stopAt_) {
        forget();
        return Refusal::Stopping;
      }
      if (!runsNow) deadline = std::min(deadline, *stopAt_);
    }
    ++load.waiting;
    waiting_.push_back({client, std::move(run), std::move(refuse), deadline});
  }
  changed_.notify_all();
  return std::nullopt;
}

void JobQueue::Stop(std::chrono::milliseconds grace) {
  {
    std::lock_guard lock(mutex_);
    if (stopAt_) return;
    stopAt_ = Clock::now() + grace;
    for (Waiting& job : waiting_) job.deadline = std::min(job.deadline, *stopAt_);
  }
  changed_.notify_all();
}

std::deque<JobQueue::Waiting>::iterator JobQueue::NextRunnable() {
  return std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& job) {
    return loads_[job.client].running < limits_.clientRunning;
  });
}

void JobQueue::Unload(const std::string& client, bool running) {
  const auto it = loads_.find(client);
  if (it == loads_.end()) return;
  --(running ? it->second.running : it->second.waiting);
  if (it->second.running + it->second.waiting == 0) loads_.erase(it);
}

void JobQueue::Serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    auto next = waiting_.end();
    changed_.wait(lock, [&] {
      if (closing_) return true;
      next = NextRunnable();
      return next != waiting_.end();
    });
    if (closing_) return;
    Waiting job = std::move(*next);
    waiting_.erase(next);
    Load& load = loads_[job.client];
    --load.waiting;
    ++load.running;
    ++running_;
    lock.unlock();
    job.run();
    // What it holds goes before the next job is taken.
    job.run = nullptr;
    job.refuse = nullptr;
    lock.lock();
    --running_;
    Unload(job.client, true);
    // Another client's job, or this client's next, may run now.
    changed_.notify_all();
  }
}

void JobQueue::Expire() {
  std::unique_lock lock(mutex_);
  while (!closing_) {
    if (waiting_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const auto due = std::min_element(waiting_.begin(), waiting_.end(), [](auto& a, auto& b) {
                       return a.deadline < b.deadline;
                     })->deadline;
    if (due == Clock::time_point::max()) {
      changed_.wait(lock);  // none is bound in time
      continue;
    }
    if (Clock::now() < due) {
      changed_.wait_until(lock, due);
      continue;
    }
    std::vector<Waiting> expired;
    const auto now = Clock::now();
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (it->deadline > now) {
        ++it;
        continue;
      }
      Unload(it->client, false);
      expired.push_back(std::move(*it));
      it = waiting_.erase(it);
    }
    const Refusal why = stopAt_ && *stopAt_ <= now ? Refusal::Stopping : Refusal::WaitedTooLong;
    lock.unlock();
    for (Waiting& job : expired)
      if (job.refuse) job.refuse(why);
    expired.clear();
    lock.lock();
  }
}

}  // namespace service
