/*
 * Keeps the node connected to its bootstrap peers. A single process-wide LoopState, guarded by its
 * mutex, records whether the loop runs and holds its reconnect channel. connectBootstrapNodes
 * registers itself there, runs a pass at start, then one per tick or reconnect signal until the
 * context ends, and unregisters on exit. triggerBootstrapReconnect either signals that channel or,
 * with no loop registered, spawns one pass under its own timed context. Each pass rereads the
 * configuration and the current node, so reloads and host changes take effect on the next pass.
 */
#include "p2p/host_bootstrap.h"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>

#include "common/log.h"
#include "common/quoted_text.h"
#include "p2p/host_node.h"
#include "p2p/libp2p/peer_addr.h"
#include "p2p/sync_config.h"

namespace kiv::p2p {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// Atomic because tests set it from one thread while passes on the executor read it.
std::atomic<int64_t> g_retry_ms{kDefaultBootstrapRetryInterval.count()};

struct LoopState {
  std::mutex mu;  // held only to read or change the two fields
  bool running = false;
  std::shared_ptr<Signal> reconnect;  // capacity 1; exists while the loop runs
};

LoopState& Loop() {
  static LoopState s;
  return s;
}

Awaitable<Status> ConnectUnder(const std::shared_ptr<RunContext>& ctx, Host& host,
                               const PeerAddrInfo& peer) {
  // Races the dial against the end of the context, so a hanging connect cannot outlive it.
  auto which = co_await (host.Connect(peer) || ctx->Wait());
  // Index 0 means the connect finished first; its status, success or failure, is returned.
  if (which.index() == 0) co_return std::get<0>(which);
  co_return Status::Timeout("context ended");
}

}  // namespace

std::chrono::milliseconds bootstrapRetryInterval() {
  return std::chrono::milliseconds(g_retry_ms.load());
}

void SetBootstrapRetryInterval(std::chrono::milliseconds interval) {
  g_retry_ms = interval.count();
}

bool bootstrapLoopRunning() {
  std::lock_guard lock(Loop().mu);
  return Loop().running;
}

void InstallBootstrapReloadHook() {
  SetBootstrapReconnectHook([](const P2PSyncConfig&) {
    // With no node there is nothing to dial, so a reload before start-up does nothing.
    if (currentNode()) triggerBootstrapReconnect();
  });
}

void clearBootstrapDialBackoff(Host& host, const PeerId& peer) {
  host.ClearDialBackoff(peer);
}

Awaitable<void> connectBootstrapNodesOnce(std::shared_ptr<RunContext> ctx) {
  const P2PSyncConfig cfg = GetConfig();
  for (const std::string& entry : cfg.BootstrapNodes) {
    Result<Multiaddr> addr = Multiaddr::Parse(entry);
    if (!addr.ok()) {
      log::Printf("p2p: invalid bootstrap addr %s: %s", QuotedText(entry).c_str(),
                  addr.status().message().c_str());
      continue;
    }
    Result<PeerAddrInfo> peer = SplitPeerAddr(*addr);
    if (!peer.ok()) {
      log::Printf("p2p: invalid bootstrap peer addr %s: %s", QuotedText(entry).c_str(),
                  peer.status().message().c_str());
      continue;
    }
    // A missing node ends the whole pass, not just this entry.
    if (!currentNode()) co_return;
    const std::string id = peer->id.ToString();
    for (int attempt = 1; attempt <= bootstrapMaxAttempts; ++attempt) {
      // The node is read again on each attempt, so a host replaced or cleared during a pause is
      // noticed.
      std::shared_ptr<Host> host = currentNode();
      if (!host) co_return;
      // An already connected peer needs no dial; this also ends retries if another path connected
      // it meanwhile.
      if (host->IsConnected(peer->id)) break;
      // Without this, a failed attempt could leave the next dial refused by backoff instead of
      // actually retried.
      clearBootstrapDialBackoff(*host, peer->id);
      Status st = co_await ConnectUnder(ctx, *host, *peer);
      if (st.ok()) {
        log::Printf("p2p: bootstrap connected %s on attempt %d", id.c_str(), attempt);
        break;
      }
      log::Printf("p2p: bootstrap connect failed to %s on attempt %d/%d: %s", id.c_str(), attempt,
                  bootstrapMaxAttempts, st.message().c_str());
      // No pause after the last attempt; at 15 attempts and 2 s one unreachable peer holds the
      // pass for about 28 s of pauses.
      if (attempt == bootstrapMaxAttempts) break;
      // Sleep reporting false means the context ended, so the rest of the list is abandoned.
      if (!co_await ctx->Sleep(bootstrapRetryInterval())) co_return;
    }
  }
}

Awaitable<void> connectBootstrapNodes(std::shared_ptr<RunContext> ctx) {
  LoopState& state = Loop();
  std::shared_ptr<Signal> reconnect;
  {
    std::lock_guard lock(state.mu);
    // A loop already registered wins; this call returns without running any pass.
    if (state.running) co_return;
    state.running = true;
    // Capacity 1 lets one wake-up wait while a pass runs; further signals are dropped rather than
    // queued.
    reconnect = std::make_shared<Signal>(ctx->executor(), 1);
    state.reconnect = reconnect;
  }

  co_await connectBootstrapNodesOnce(ctx);

  // A fixed schedule: ticks that fell due while a pass ran are dropped, not run back to back.
  const auto interval = bootstrapRetryInterval();
  asio::steady_timer ticker(ctx->executor());
  auto next_tick = RunContext::Clock::now() + interval;
  while (!ctx->Done()) {
    ticker.expires_at(next_tick);
    auto woke =
        co_await (ticker.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                  reconnect->async_receive(asio::as_tuple(asio::use_awaitable)) || ctx->Wait());
    // Index 2 is the context ending; the extra Done check also stops the loop if the context ended
    // just as a tick or signal fired.
    if (woke.index() == 2 || ctx->Done()) break;
    co_await connectBootstrapNodesOnce(ctx);
    const auto now = RunContext::Clock::now();
    while (next_tick <= now) next_tick += interval;
  }

  // Clearing the state lets a later trigger start its own pass and a later call start a new loop.
  std::lock_guard lock(state.mu);
  state.running = false;
  state.reconnect.reset();
}

void triggerBootstrapReconnect() {
  LoopState& state = Loop();
  {
    std::lock_guard lock(state.mu);
    if (state.running) {
      // A failed try_send means a wake-up is already pending, which covers this request.
      if (state.reconnect) (void)state.reconnect->try_send(boost::system::error_code{});
      return;
    }
  }
  std::shared_ptr<Host> host = currentNode();
  if (!host) return;
  // The one-shot pass is bounded by attempts times interval, 15 x 2 s = 30 s by default.
  auto ctx =
      RunContext::WithTimeout(host->executor(), bootstrapMaxAttempts * bootstrapRetryInterval());
  asio::co_spawn(
      host->executor(),
      [ctx]() -> Awaitable<void> {
        co_await connectBootstrapNodesOnce(ctx);
        // Ends the context as soon as the pass is done rather than leaving it until its timeout.
        ctx->Cancel();
      },
      asio::detached);
}

}  // namespace kiv::p2p
