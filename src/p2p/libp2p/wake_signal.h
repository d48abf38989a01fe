// Parks one coroutine until another wakes it. Everything using it runs on one executor, so the
// waiter checks its condition, then waits, and no wake-up can fall in between.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "p2p/libp2p/byte_stream.h"

namespace kiv::p2p {

class WakeSignal {
 public:
  explicit WakeSignal(boost::asio::any_io_executor ex) : timer_(ex) {}
  // False when the waiting coroutine itself was cancelled (a "next or timeout" that timed out).
  Awaitable<bool> Wait() {
    namespace asio = boost::asio;
    timer_.expires_at(asio::steady_timer::time_point::max());
    co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() == asio::cancellation_type::none;
  }
  void Wake() { timer_.cancel(); }

 private:
  boost::asio::steady_timer timer_;
};

}  // namespace kiv::p2p
