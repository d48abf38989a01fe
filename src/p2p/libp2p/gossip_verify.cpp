/*
 * Runs signature checks on a process-wide pool of one to four threads. Messages marked wanted are
 * moved into a shared Batch, split into strided parts, one task per part. The last part to finish
 * posts back to the caller's executor, which sets done and wakes the waiting coroutine before the
 * messages are moved back. The shared_ptr keeps the batch alive for the threads even if the caller
 * stops waiting.
 */
#include "p2p/libp2p/gossip_verify.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <thread>

#include "p2p/libp2p/gossip_sign.h"
#include "p2p/libp2p/wake_signal.h"

namespace kiv::p2p {
namespace {

namespace asio = boost::asio;

size_t CheckingThreads() {
  // Half the hardware threads, kept within 1 to 4: 16 gives 4, and 1 (or an unknown count of 0)
  // gives 1.
  return std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
}

asio::thread_pool& Checkers() {
  static auto* pool = new asio::thread_pool(CheckingThreads());  // never stopped, like the host
  return *pool;
}

// One call's messages while the checking threads hold them.
struct Batch {
  explicit Batch(asio::any_io_executor ex) : finished(std::move(ex)) {}
  std::vector<GossipMessage> messages;
  std::vector<size_t> todo;  // indexes of the messages to check
  CheckedAuthors authors;    // each entry written by one thread only
  std::atomic<size_t> parts_left{0};
  bool done = false;  // read and written on the caller's executor
  WakeSignal finished;
};

}  // namespace

Awaitable<bool> CheckGossipSignatures(std::vector<GossipMessage>& messages,
                                      const std::vector<bool>& wanted, CheckedAuthors* authors) {
  const asio::any_io_executor ex = co_await asio::this_coro::executor;
  auto batch = std::make_shared<Batch>(ex);
  for (size_t i = 0; i < messages.size() && i < wanted.size(); ++i) {
    if (wanted[i]) batch->todo.push_back(i);
  }
  // One slot per message, so unchecked ones stay empty optionals.
  batch->authors.resize(messages.size());
  if (batch->todo.empty()) {
    *authors = std::move(batch->authors);
    co_return true;
  }
  batch->messages = std::move(messages);
  const size_t parts = std::min(batch->todo.size(), CheckingThreads());
  batch->parts_left = parts;
  for (size_t part = 0; part < parts; ++part) {
    asio::post(Checkers(), [batch, part, parts, ex] {
      for (size_t k = part; k < batch->todo.size(); k += parts) {
        const size_t i = batch->todo[k];
        batch->authors[i] = VerifyGossipMessage(batch->messages[i]);
      }
      // fetch_sub returns the count before the decrement, so only the last part to finish sees 1.
      if (batch->parts_left.fetch_sub(1) != 1) return;
      // done is set on the caller's executor, the only place the waiting loop reads it.
      asio::post(ex, [batch] {
        batch->done = true;
        batch->finished.Wake();
      });
    });
  }
  while (!batch->done) {
    const bool woken = co_await batch->finished.Wait();
    // On cancellation the batch, and the messages in it, stay with the checking threads.
    if (!woken) co_return false;
  }
  messages = std::move(batch->messages);
  *authors = std::move(batch->authors);
  co_return true;
}

}  // namespace kiv::p2p
