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

std::optional<Refusal> JobQueue::Post(const std::string& client, std::int64_t cost, Job run,
                                      Refuse refuse) {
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
    if (!waiting_.empty()) {
      const auto least = std::min_element(waiting_.begin(), waiting_.end(),
                                          [](auto& a, auto& b) { return a.start < b.start; });
      virtualTime_ = std::max(virtualTime_, least->start);
    }
    std::int64_t& finish = finishes_[client];
    const std::int64_t start = std::max(finish, virtualTime_);
    finish = start + std::max<std::int64_t>(cost, 1);
    waiting_.push_back({client, std::move(run), std::move(refuse), deadline, start, finish,
                        cost > limits_.cheapCost});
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
  const std::size_t threads = std::size_t(std::max(1, limits_.threads));
  const std::size_t forCostly =
      threads - std::min(threads - 1, std::size_t(std::max(0, limits_.cheapThreads)));
  auto next = waiting_.end();
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (it->costly && runningCostly_ >= forCostly) continue;
    // Of equal finishes, the one that came first.
    if ((next == waiting_.end() || it->finish < next->finish) &&
        loads_[it->client].running < limits_.clientRunning)
      next = it;
  }
  return next;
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
    if (job.start > virtualTime_) {
      virtualTime_ = job.start;
      // A client at or behind the queue's time starts from it anyway.
      std::erase_if(finishes_, [&](const auto& entry) { return entry.second <= virtualTime_; });
    }
    Load& load = loads_[job.client];
    --load.waiting;
    ++load.running;
    ++running_;
    runningCostly_ += job.costly;
    lock.unlock();
    job.run();
    // What it holds goes before the next job is taken.
    job.run = nullptr;
    job.refuse = nullptr;
    lock.lock();
    --running_;
    runningCostly_ -= job.costly;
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
