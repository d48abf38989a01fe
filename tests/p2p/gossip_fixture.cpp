/*
 * Helpers for gossip tests over real swarms. NewNode builds a swarm and a gossip router from one
 * freshly generated key and records the router. RunGossip closes every recorded router after the
 * test body returns, letting the run end. NextWithin races a subscription's Next against a timer
 * and folds a timeout or an error into an empty result.
 */
#include "p2p/gossip_fixture.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kiv::p2p::testing {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

GossipParams FastGossipParams() {
  // Only the heartbeat timing changes; every other parameter keeps its default.
  GossipParams p;
  p.heartbeat_interval = std::chrono::milliseconds(50);
  p.heartbeat_initial_delay = std::chrono::milliseconds(10);
  return p;
}

GossipFixture::Node GossipFixture::NewNode(GossipParams params) {
  const Ed25519PrivateKey key = *Ed25519PrivateKey::Generate();
  Node n;
  n.swarm = NewSwarm([&](SwarmOptions& o) { o.identity = key; });
  auto router = NewGossipRouter(n.swarm, key, params);
  EXPECT_TRUE(router.ok()) << router.status().message();
  // On failure the null router is still recorded, and RunGossip skips it when closing.
  if (router.ok()) n.router = *router;
  routers_.push_back(n.router);
  return n;
}

void GossipFixture::RunGossip(std::function<Awaitable<void>()> test,
                              std::chrono::seconds deadline) {
  Run(
      [&]() -> Awaitable<void> {
        co_await test();
        for (auto& r : routers_) {
          if (r) r->Close();
        }
      },
      deadline);
}

Awaitable<void> GossipFixture::Connect(const Node& a, const Node& b) {
  const PeerAddrInfo info = InfoOf(*b.swarm);
  Status s = co_await a.swarm->Connect(info);
  EXPECT_TRUE(s.ok()) << s.message();
}

std::unique_ptr<Subscription> GossipFixture::SubscribeTo(const Node& n, const std::string& topic) {
  EXPECT_TRUE(n.router->Join(topic).ok());
  auto sub = n.router->Subscribe(topic);
  EXPECT_TRUE(sub.ok()) << sub.status().message();
  return sub.ok() ? std::move(sub).value() : nullptr;
}

Awaitable<std::optional<PubSubMessage>> GossipFixture::NextWithin(
    Subscription& sub, std::chrono::milliseconds timeout) {
  asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
  // Whichever finishes first decides, and the other operation is cancelled; index 0 means Next
  // finished first.
  auto which = co_await (sub.Next() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (which.index() != 0) co_return std::nullopt;
  Result<PubSubMessage> m = std::get<0>(std::move(which));
  // An error from Next also yields nullopt, so callers cannot tell it from a timeout.
  if (!m.ok()) co_return std::nullopt;
  co_return std::move(m).value();
}

}  // namespace kiv::p2p::testing
