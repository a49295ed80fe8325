/*
 * Runs each picture decode on one of a fixed number of worker slots, each holding a worker process
 * or null when its process is gone and another is to be started on next use. Decode and Ping take
 * slots under mutex_ with TakeFree, work on them with the lock released, and return them with
 * GiveBack, which wakes waiters on freed_. available_ counts the slots not taken. RunOn sends one
 * request and reads its reply, replacing a worker that ended while idle and killing or reaping one
 * that times out, closes its pipe or sends an unreadable reply.
 */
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

// The lock argument only shows that the caller holds mutex_. Each slot taken lowers available_ by
// one, whether or not idle_ still has a process for it: with available_ 2, one idle worker and
// most 3, it returns that worker and then one null.
std::vector<std::unique_ptr<WorkerProcess>> WorkerPool::TakeFree(std::unique_lock<std::mutex>&,
                                                                 std::size_t most) {
  std::vector<std::unique_ptr<WorkerProcess>> taken;
  for (; available_ > 0 && taken.size() < most; --available_) {
    taken.emplace_back();
    if (idle_.empty()) continue;
    taken.back() = std::move(idle_.back());
    idle_.pop_back();
  }
  return taken;
}

// Every slot counts back into available_, a null one too, so the number of slots stays
// options_.workers. Nulls are not kept in idle_; TakeFree hands them out again as nulls when idle_
// runs short.
void WorkerPool::GiveBack(std::vector<std::unique_ptr<WorkerProcess>> workers) {
  {
    std::lock_guard lock(mutex_);
    for (auto& worker : workers) {
      if (worker) idle_.push_back(std::move(worker));
      ++available_;
    }
  }
  freed_.notify_all();
}

DecodeResult WorkerPool::Decode(const QByteArray& picture) {
  std::vector<std::unique_ptr<WorkerProcess>> taken;
  {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return available_ > 0; });
    taken = TakeFree(lock, 1);
  }
  std::unique_ptr<WorkerProcess>& worker = taken.front();
  // The search for all codes aborts on some pictures; a cautious search for all codes
  // gives most of them, and the single-code search is the last resort.
  DecodeResult result = RunOn(worker, ReadMode::AllCodes, picture);
  // Only Crashed moves on to the next mode, and RunOn has already reset the dead worker, so the
  // next call starts a new one. TimedOut and OutOfMemory end the sequence.
  if (result.outcome == Outcome::Crashed)
    result = RunOn(worker, ReadMode::AllCodesCautiously, picture);
  if (result.outcome == Outcome::Crashed) result = RunOn(worker, ReadMode::SingleCode, picture);
  if (worker && result.outcome == Outcome::OutOfMemory) {
    // What its failed allocations left behind would fail the next pictures it gets.
    LogLine("decoder worker " + std::to_string(worker->pid()) +
            " retired: it ran into its memory limit");
    worker->Kill();
    worker.reset();
  }
  RetireIfSwollen(worker);
  GiveBack(std::move(taken));
  return result;
}

bool WorkerPool::RetireIfSwollen(std::unique_ptr<WorkerProcess>& worker) {
  if (!worker) return false;
  const std::size_t ceiling = ResidentCeilingMib(options_.settings.limits);
  const std::size_t resident = worker->residentMib();
  if (resident <= ceiling) return false;
  LogLine("decoder worker " + std::to_string(worker->pid()) + " retired: it keeps " +
          std::to_string(resident) + " MiB resident, above the ceiling of " +
          std::to_string(ceiling) + " MiB");
  worker->Kill();
  worker.reset();
  return true;
}

int WorkerPool::Ping(std::chrono::milliseconds within) {
  const auto deadline = Clock::now() + within;
  std::vector<std::unique_ptr<WorkerProcess>> taken;
  int atWork = 0;
  {
    std::unique_lock lock(mutex_);
    // It waits only for one slot to come free by the deadline; when every slot stays busy until
    // then, the answer is zero even though workers exist.
    if (!freed_.wait_until(lock, deadline, [&] { return available_ > 0; })) return 0;
    taken = TakeFree(lock, std::size_t(options_.workers));
    // Slots not taken are busy with a decode and count as serving without being asked: 4 workers
    // with 1 decoding give 3 taken and atWork 1.
    atWork = options_.workers - int(taken.size());
  }
  for (auto& worker : taken) {
    RetireIfSwollen(worker);
    // Null slots and those just retired get a fresh worker. One that cannot start stays null, is
    // not asked and does not count.
    if (!worker) worker = WorkerProcess::Start(options_.program, options_.settings);
  }
  // The answer's time counts from when there are workers: a start is not a worker's fault.
  // Every one is asked before any answer is awaited, so that they answer at once.
  const auto answerBy = Clock::now() + within;
  std::vector<bool> asked;
  for (auto& worker : taken)
    asked.push_back(worker && WriteFrameUntil(worker->input(), QByteArray(1, kPing), answerBy) ==
                                  IoStatus::Done);
  int answered = 0;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    std::unique_ptr<WorkerProcess>& worker = taken[i];
    QByteArray reply;
    if (asked[i] && ReadFrameUntil(worker->output(), reply, 16, answerBy) == IoStatus::Done &&
        reply == kPong) {
      ++answered;
    } else if (worker) {
      LogLine("decoder worker " + std::to_string(worker->pid()) + " did not answer within " +
              std::to_string(within.count()) + " ms; killed");
      worker->Kill();
      worker.reset();
    }
  }
  GiveBack(std::move(taken));
  return atWork + answered;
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
  // A Closed write on the first attempt means the worker ended before this request, so it is
  // replaced and the request sent once more. A second Closed leaves worker null and gives Crashed.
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
    // A reply that does not parse falls through to the reap below and counts as Crashed.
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
