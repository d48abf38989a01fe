#include "store/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <latch>
#include <memory>

#include "store/undo_journal.h"

namespace kiv::store {

WorkerPool::WorkerPool(size_t threads) {
  if (threads == 0) threads = 1;
  workers_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& w : workers_) w.join();
}

void WorkerPool::Submit(std::function<void()> task) {
  // A task runs for its submitter: the writes it makes are journaled as the submitter's are.
  if (const JournalTarget* target = CurrentJournalTarget()) {
    task = [target = *target, task = std::move(task)] {
      JournalScope scope(target);
      task();
    };
  }
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void WorkerPool::RunAll(std::vector<std::function<void()>> tasks) {
  if (tasks.empty()) return;
  // The tasks are shared out: each worker woken for this call, and the caller itself, takes
  // the next task not yet taken until none is left. A busy pool therefore delays nothing: the
  // caller runs whatever the workers do not reach.
  struct Job {
    std::vector<std::function<void()>> tasks;
    std::atomic<size_t> next{0};
    std::latch done;
    explicit Job(std::vector<std::function<void()>> t)
        : tasks(std::move(t)), done(static_cast<std::ptrdiff_t>(tasks.size())) {}
    void Drain() {
      for (size_t i; (i = next.fetch_add(1)) < tasks.size();) {
        tasks[i]();
        done.count_down();
      }
    }
  };
  auto job = std::make_shared<Job>(std::move(tasks));
  const size_t helpers = std::min(workers_.size(), job->tasks.size() - 1);
  for (size_t i = 0; i < helpers; ++i) Submit([job] { job->Drain(); });
  job->Drain();
  job->done.wait();
}

void WorkerPool::Work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and drained
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

}  // namespace kiv::store
