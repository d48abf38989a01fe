// The bounded executor of mempool work: at most as many tasks run at once as the slot
// semaphore has slots, and whoever starts a task waits while all of them are taken.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

namespace kiv::indexer {

class MempoolTasks {
 public:
  using Slots = std::counting_semaphore<256>;
  // Runs tasks on up to `max_workers` threads, started as they are needed; `slots` bounds how
  // many tasks are started and not yet finished.
  MempoolTasks(Slots& slots, size_t max_workers);
  ~MempoolTasks();  // finishes the queued tasks, then joins the workers
  MempoolTasks(const MempoolTasks&) = delete;
  MempoolTasks& operator=(const MempoolTasks&) = delete;

  // Takes a slot (waiting while none is free) and hands the task to a worker; the slot comes
  // back when the task returns.
  void runMempoolTask(std::function<void()> task);
  // Waits until every task started so far has finished.
  void WaitIdle();
  // Tasks started and not finished.
  size_t Running() const;

 private:
  void Work();

  Slots& slots_;
  const size_t max_workers_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> workers_;
  size_t waiting_workers_ = 0;
  size_t unfinished_ = 0;
  bool stopping_ = false;
};

}  // namespace kiv::indexer
