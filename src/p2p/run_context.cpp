/*
 * A context ends either by Cancel, which sets an atomic flag and wakes the shared end timer, or at
 * the deadline that timer was armed with. Wait loops on that timer until Done. Sleep races a
 * private timer against Wait.
 */
#include "p2p/run_context.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kiv::p2p {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

std::shared_ptr<RunContext> RunContext::Background(asio::any_io_executor ex) {
  return std::make_shared<RunContext>(std::move(ex), Clock::time_point::max());
}

std::shared_ptr<RunContext> RunContext::WithTimeout(asio::any_io_executor ex,
                                                    Clock::duration limit) {
  return std::make_shared<RunContext>(std::move(ex), Clock::now() + limit);
}

RunContext::RunContext(asio::any_io_executor ex, Clock::time_point deadline)
    : ex_(ex), deadline_(deadline), end_timer_(ex, deadline) {}

void RunContext::Cancel() {
  cancelled_ = true;
  // The timer belongs to the executor's thread; the flag alone already stops new waits.
  asio::post(ex_, [self = shared_from_this()] { self->end_timer_.cancel(); });
}

bool RunContext::Done() const {
  return cancelled_ || Clock::now() >= deadline_;
}

Awaitable<void> RunContext::Wait() {
  while (!Done()) {
    co_await end_timer_.async_wait(asio::as_tuple(asio::use_awaitable));
    asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    // When Sleep's || finishes on its own timer it cancels this Wait; returning here lets that
    // race complete.
    if (state.cancelled() != asio::cancellation_type::none) co_return;
  }
}

Awaitable<bool> RunContext::Sleep(Clock::duration d) {
  if (Done()) co_return false;
  asio::steady_timer timer(ex_, d);
  auto which = co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) || Wait());
  // True only when the own timer won and the context has not ended meanwhile.
  co_return which.index() == 0 && !Done();
}

}  // namespace kiv::p2p
