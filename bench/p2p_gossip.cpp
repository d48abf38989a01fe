// Messages from one host to another through the gossip routers, each host on its own thread:
// the publisher signs on the calling thread, the receiver checks every signature before the
// message reaches its subscription. Arguments: the payload size and how many messages may be
// in flight. With many in flight the figure is the sustained rate (not how fast the send queue
// fills); with one, the time per message is the latency from Publish to the subscriber.
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <thread>

#include "gossip_node.h"
#include "p2p/libp2p/gossip_router.h"
#include "p2p/libp2p/gossip_sign.h"
#include "p2p/libp2p/swarm.h"

namespace {

namespace asio = boost::asio;
using namespace kiv;
using namespace kiv::p2p;
using Loop = kiv::bench::LoopThread;

const std::string kTopic = "bench-topic";

using Node = kiv::bench::GossipNode;

void BM_GossipMessagesOneHopAway(benchmark::State& state) {
  const std::string payload(static_cast<size_t>(state.range(0)), 'p');
  const uint64_t window = static_cast<uint64_t>(state.range(1));
  Node publisher, receiver;
  std::atomic<uint64_t> received{0};
  std::unique_ptr<Subscription> sub;
  const bool ready = receiver.loop.Run<bool>([&]() -> Awaitable<bool> {
    if (!receiver.router->Join(kTopic).ok()) co_return false;
    auto s = receiver.router->Subscribe(kTopic);
    if (!s.ok()) co_return false;
    sub = std::move(s).value();
    asio::co_spawn(
        receiver.loop.io,
        [&]() -> Awaitable<void> {
          for (;;) {
            auto m = co_await sub->Next();
            if (!m.ok()) co_return;
            received.fetch_add(1, std::memory_order_release);
            received.notify_one();
          }
        },
        asio::detached);
    co_return true;
  });
  const PeerAddrInfo target{receiver.swarm->id(), receiver.swarm->ListenAddrs()};
  const bool connected = publisher.loop.Run<bool>([&]() -> Awaitable<bool> {
    if (!publisher.router->Join(kTopic).ok()) co_return false;
    co_return (co_await publisher.swarm->Connect(target)).ok();
  });
  if (!ready || !connected) {
    state.SkipWithError("setup failed");
    return;
  }
  // The publisher must know the receiver's subscription before its messages go anywhere.
  while (publisher.loop.Run<bool>(
      [&]() -> Awaitable<bool> { co_return publisher.router->ListPeers(kTopic).empty(); })) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  uint64_t sent = 0;
  for (auto _ : state) {
    for (uint64_t got = received.load(std::memory_order_acquire); sent - got >= window;
         got = received.load(std::memory_order_acquire)) {
      received.wait(got);
    }
    if (!publisher.router->Publish(kTopic, payload).ok()) {
      state.SkipWithError("publish failed");
      break;
    }
    ++sent;
  }
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (received.load() < sent && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (received.load() < sent) state.SkipWithError("messages were lost");
  state.SetItemsProcessed(static_cast<int64_t>(sent));
  state.SetBytesProcessed(static_cast<int64_t>(sent * payload.size()));
  receiver.loop.Run<bool>([&]() -> Awaitable<bool> {
    sub->Cancel();
    co_return true;
  });
}
BENCHMARK(BM_GossipMessagesOneHopAway)
    ->Args({200, 512})
    ->Args({4 << 10, 512})
    ->Args({64 << 10, 64})
    ->Args({200, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The signature work each message costs its author and every receiver, the floor under the
// figures above.
void BM_GossipSign(benchmark::State& state) {
  const Ed25519PrivateKey key = *Ed25519PrivateKey::Generate();
  uint64_t seqno = 0;
  for (auto _ : state) benchmark::DoNotOptimize(SignGossipMessage(key, kTopic, "payload", ++seqno));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GossipSign)->Unit(benchmark::kMicrosecond);

void BM_GossipVerify(benchmark::State& state) {
  const Ed25519PrivateKey key = *Ed25519PrivateKey::Generate();
  const GossipMessage m = *SignGossipMessage(key, kTopic, "payload", 1);
  for (auto _ : state) benchmark::DoNotOptimize(VerifyGossipMessage(m));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GossipVerify)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
