// Keeps confirmed PIN writes apart from unconfirmed ones. Unconfirmed writers share the gate;
// a confirmed writer has it alone and goes first: once it waits, no further unconfirmed writer
// comes in, so a steady stream of mempool writes cannot hold the block loop back.
// Meets the SharedMutex requirements for std::unique_lock and std::shared_lock.
#pragma once

#include <condition_variable>
#include <mutex>

namespace kiv::store {

class WriteGate {
 public:
  void lock() {
    std::unique_lock<std::mutex> l(mu_);
    ++writers_waiting_;
    cv_.wait(l, [this] { return !writing_ && readers_ == 0; });
    --writers_waiting_;
    writing_ = true;
  }
  void unlock() {
    std::lock_guard<std::mutex> l(mu_);
    writing_ = false;
    cv_.notify_all();
  }
  void lock_shared() {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [this] { return !writing_ && writers_waiting_ == 0; });
    ++readers_;
  }
  void unlock_shared() {
    std::lock_guard<std::mutex> l(mu_);
    if (--readers_ == 0) cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int readers_ = 0;
  int writers_waiting_ = 0;
  bool writing_ = false;
};

}  // namespace kiv::store
