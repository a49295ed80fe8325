#include "WorkerPool.h"

#include "WorkerProtocol.h"

#include <stdexcept>

namespace service {

WorkerPool::WorkerPool(WorkerPoolOptions options) : options_(std::move(options)) {
  if (options_.workers < 1) options_.workers = 1;
  for (int i = 0; i < options_.workers; ++i) {
    auto worker = WorkerProcess::Start(options_.program, options_.settings);
    if (!worker) throw std::runtime_error("cannot start the decoder workers");
    idle_.push_back(std::move(worker));
  }
  available_ = options_.workers;
}

WorkerPool::~WorkerPool() = default;

DecodeResult WorkerPool::Decode(const QByteArray& picture) {
  std::unique_ptr<WorkerProcess> worker;
  {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return available_ > 0; });
    --available_;
    if (!idle_.empty()) {
      worker = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  // The search for all codes aborts on some pictures; a cautious search for all codes
  // gives most of them, and the single-code search is the last resort.
  DecodeResult result = RunOn(worker, ReadMode::AllCodes, picture);
  if (result.outcome == Outcome::Crashed)
    result = RunOn(worker, ReadMode::AllCodesCautiously, picture);
  if (result.outcome == Outcome::Crashed) result = RunOn(worker, ReadMode::SingleCode, picture);
  {
    std::lock_guard lock(mutex_);
    if (worker) idle_.push_back(std::move(worker));
    ++available_;
  }
  freed_.notify_one();
  return result;
}

bool WorkerPool::Ping(std::chrono::milliseconds within) {
  const auto deadline = Clock::now() + within;
  std::unique_ptr<WorkerProcess> worker;
  {
    std::unique_lock lock(mutex_);
    if (!freed_.wait_until(lock, deadline, [&] { return available_ > 0; })) return false;
    --available_;
    if (!idle_.empty()) {
      worker = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!worker) worker = WorkerProcess::Start(options_.program, options_.settings);
  // The answer's time counts from when there is a worker: a start is not a worker's fault.
  const auto answerBy = Clock::now() + within;
  QByteArray reply;
  const bool answered =
      worker &&
      WriteFrameUntil(worker->input(), QByteArray(1, kPing), answerBy) == IoStatus::Done &&
      ReadFrameUntil(worker->output(), reply, 16, answerBy) == IoStatus::Done && reply == kPong;
  if (worker && !answered) {
    LogLine("decoder worker " + std::to_string(worker->pid()) + " did not answer within " +
            std::to_string(within.count()) + " ms; killed");
    worker->Kill();
    worker.reset();
  }
  {
    std::lock_guard lock(mutex_);
    if (worker) idle_.push_back(std::move(worker));
    ++available_;
  }
  freed_.notify_one();
  return answered;
}

DecodeResult WorkerPool::RunOn(std::unique_ptr<WorkerProcess>& worker, ReadMode mode,
                               const QByteArray& picture) {
  DecodeResult failed;
  failed.outcome = Outcome::Crashed;
  QByteArray request;
  request.reserve(picture.size() + 1);
  request.append(char(mode));
  request.append(picture);
  auto deadline = Clock::now();
  IoStatus status = IoStatus::Closed;
  for (int attempt = 0; attempt < 2 && status == IoStatus::Closed; ++attempt) {
    if (!worker) worker = WorkerProcess::Start(options_.program, options_.settings);
    if (!worker) return failed;
    deadline = Clock::now() + options_.settings.limits.decodeTimeout;
    status = WriteFrameUntil(worker->input(), request, deadline);
    if (status == IoStatus::Closed) {
      // It ended while idle, before it took the whole picture: not this picture's doing.
      // The pid first: reaping forgets it.
      const pid_t pid = worker->pid();
      LogLine("decoder worker " + std::to_string(pid) + " " + worker->Reap() + " while idle");
      worker.reset();
    }
  }
  if (!worker) return failed;
  QByteArray reply;
  if (status == IoStatus::Done)
    status = ReadFrameUntil(worker->output(), reply, 64u << 20, deadline);
  if (status == IoStatus::Done) {
    if (auto result = DecodeResultFrom(reply)) return *result;
  }
  const pid_t pid = worker->pid();
  if (status == IoStatus::TimedOut) {
    worker->Kill();
    worker.reset();
    LogLine("decoder worker " + std::to_string(pid) + " killed: decode ran past " +
            std::to_string(options_.settings.limits.decodeTimeout.count()) + " ms");
    failed.outcome = Outcome::TimedOut;
    return failed;
  }
  LogLine("decoder worker " + std::to_string(pid) + " " + worker->Reap());
  worker.reset();
  return failed;
}

}  // namespace service
