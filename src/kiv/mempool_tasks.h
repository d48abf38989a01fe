// The bounded executor of mempool work: at most as many tasks run at once as the slot
// semaphore has slots, and whoever starts a task waits while all of them are taken.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

#include "common/status.h"

namespace kiv::indexer {

// Tasks that write run inside a group: `begin` when the first task of a busy spell starts,
// `end` when the last one has finished, or when the group has been open for `max_open`, at
// which point a new group begins before the old one ends. The store's syncs are deferred
// while a group is open and made once at its end.
struct TaskGroupCommit {
  std::function<void()> begin;
  std::function<Status()> end;
  std::chrono::milliseconds max_open{50};
};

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
  // From now on, tasks run inside groups (set before the first task).
  void SetGroupCommit(TaskGroupCommit group);
  // Waits until every task started so far has finished and the group they ran in has ended.
  void WaitIdle();
  // Tasks started and not finished.
  size_t Running() const;

 private:
  void Work();
  // Ends the open group (with mu_ held by `lock`, released during the end).
  void EndGroup(std::unique_lock<std::mutex>& lock, bool begin_next);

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
  TaskGroupCommit group_;
  bool group_open_ = false;
  size_t groups_ending_ = 0;
  std::chrono::steady_clock::time_point group_opened_;
};

}  // namespace kiv::indexer
