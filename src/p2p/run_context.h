// A cancellable run context for the peer tasks: cancelled by hand or at a deadline, and
// awaitable, so a loop can wait for "a tick, a signal or the end" in one expression.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>

#include "p2p/libp2p/byte_stream.h"

namespace kiv::p2p {

class RunContext : public std::enable_shared_from_this<RunContext> {
 public:
  using Clock = std::chrono::steady_clock;

  // Ends only when cancelled.
  static std::shared_ptr<RunContext> Background(boost::asio::any_io_executor ex);
  // Ends when cancelled or when `limit` has passed.
  static std::shared_ptr<RunContext> WithTimeout(boost::asio::any_io_executor ex,
                                                 Clock::duration limit);

  // Use the factories: Cancel needs the context to be owned by a shared_ptr.
  RunContext(boost::asio::any_io_executor ex, Clock::time_point deadline);

  boost::asio::any_io_executor executor() const { return ex_; }
  // Safe from any thread; the waiters wake on the context's executor.
  void Cancel();
  bool Done() const;

  // Completes when the context ends, or early when the waiting operation itself is cancelled.
  Awaitable<void> Wait();
  // Waits `d`; false when the context ended first.
  Awaitable<bool> Sleep(Clock::duration d);

 private:
  boost::asio::any_io_executor ex_;
  Clock::time_point deadline_;
  std::atomic<bool> cancelled_{false};
  boost::asio::steady_timer end_timer_;
};

}  // namespace kiv::p2p
