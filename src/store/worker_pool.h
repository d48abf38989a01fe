// A fixed set of worker threads for short read tasks (parallel batch reads over the shards).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kiv::store {

class WorkerPool {
 public:
  explicit WorkerPool(size_t threads);
  ~WorkerPool();  // finishes the queued tasks, then joins the workers
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The task's writes are journaled under the submitting thread's journal target, if any.
  void Submit(std::function<void()> task);

  // Runs every task, on the workers and on the calling thread, and returns when all of them
  // have finished.
  void RunAll(std::vector<std::function<void()>> tasks);

  size_t size() const { return workers_.size(); }

 private:
  void Work();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace kiv::store
