#include "kiv/mempool_tasks.h"

namespace kiv::indexer {
namespace {

// Gives the slot back however the task ends.
struct SlotRelease {
  MempoolTasks::Slots& slots;
  ~SlotRelease() { slots.release(); }
};

}  // namespace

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

void MempoolTasks::runMempoolTask(std::function<void()> task) {
  slots_.acquire();
  std::lock_guard<std::mutex> lock(mu_);
  ++unfinished_;
  queue_.push_back(std::move(task));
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
    if (queue_.empty()) return;  // stopping, and nothing left to do
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    {
      SlotRelease release{slots_};
      task();
    }
    lock.lock();
    if (--unfinished_ == 0) idle_.notify_all();
  }
}

void MempoolTasks::WaitIdle() {
  std::unique_lock<std::mutex> lock(mu_);
  idle_.wait(lock, [this] { return unfinished_ == 0; });
}

size_t MempoolTasks::Running() const {
  std::lock_guard<std::mutex> lock(mu_);
  return unfinished_;
}

}  // namespace kiv::indexer
