/*
 * Runs mempool tasks on worker threads that start on demand, up to a cap. Each task holds one
 * semaphore slot from runMempoolTask until the task returns. runMempoolTask queues the task under
 * mu_ and then either wakes an idle worker or starts a new one. Work pops tasks, runs them with
 * the lock released and counts them down. With group commit set, the first task of a spell opens a
 * group. The group is ended through EndGroup by the last task to finish, or by one finishing after
 * max_open.
 */
#include "kiv/mempool_tasks.h"

#include "common/log.h"

namespace kiv::indexer {
namespace {

// Gives the slot back however the task ends.
struct SlotRelease {
  MempoolTasks::Slots& slots;
  ~SlotRelease() { slots.release(); }
};

}  // namespace

// With zero, workers_.size() >= max_workers_ would always hold and no worker would ever start, so
// zero becomes one.
MempoolTasks::MempoolTasks(Slots& slots, size_t max_workers)
    : slots_(slots), max_workers_(max_workers == 0 ? 1 : max_workers) {}

MempoolTasks::~MempoolTasks() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void MempoolTasks::SetGroupCommit(TaskGroupCommit group) {
  std::lock_guard<std::mutex> lock(mu_);
  group_ = std::move(group);
}

void MempoolTasks::runMempoolTask(std::function<void()> task) {
  // The slot is taken before mu_, so a caller blocked on a full semaphore does not stop workers
  // from finishing and releasing slots.
  slots_.acquire();
  std::lock_guard<std::mutex> lock(mu_);
  if (!group_open_ && group_.begin && group_.end) {
    group_.begin();
    group_open_ = true;
    group_opened_ = std::chrono::steady_clock::now();
  }
  ++unfinished_;
  queue_.push_back(std::move(task));
  // For example, 2 idle workers and 1 queued task means one is woken. With no idle worker, threads
  // are added until max_workers_, and tasks past that wait in the queue.
  if (waiting_workers_ >= queue_.size() || workers_.size() >= max_workers_) {
    wake_.notify_one();
  } else {
    workers_.emplace_back([this] { Work(); });
  }
}

void MempoolTasks::Work() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    ++waiting_workers_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --waiting_workers_;
    // Workers leave only on an empty queue, so tasks queued before stopping still run.
    if (queue_.empty()) return;  // stopping, and nothing left to do
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    {
      SlotRelease release{slots_};
      task();
    }
    lock.lock();
    if (--unfinished_ == 0) {
      EndGroup(lock, false);
    } else if (group_open_ && std::chrono::steady_clock::now() - group_opened_ >= group_.max_open) {
      EndGroup(lock, true);  // a steady stream of tasks still gets its writes synced
    }
    // A worker in EndGroup has mu_ released, so another worker may see unfinished_ at zero while
    // that end still runs. WaitIdle must not wake then.
    if (unfinished_ == 0 && groups_ending_ == 0) idle_.notify_all();
  }
}

void MempoolTasks::EndGroup(std::unique_lock<std::mutex>& lock, bool begin_next) {
  if (!group_open_) return;
  if (begin_next) {
    group_.begin();  // taken before the old group lets go, so no write escapes both
    group_opened_ = std::chrono::steady_clock::now();
  } else {
    group_open_ = false;
  }
  // The copy taken under the lock keeps the called function intact if SetGroupCommit replaces
  // group_ meanwhile.
  std::function<Status()> end = group_.end;
  ++groups_ending_;
  lock.unlock();
  if (Status s = end(); !s.ok())
    log::Printf("[Mempool] unconfirmed pins are not durable yet: %s", s.message().c_str());
  lock.lock();
  --groups_ending_;
}

void MempoolTasks::WaitIdle() {
  std::unique_lock<std::mutex> lock(mu_);
  idle_.wait(lock, [this] { return unfinished_ == 0 && groups_ending_ == 0; });
}

size_t MempoolTasks::Running() const {
  std::lock_guard<std::mutex> lock(mu_);
  return unfinished_;
}

}  // namespace kiv::indexer
