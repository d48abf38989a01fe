// Swarms on loopback with a gossip router each, heartbeats shortened so meshes form in a
// fraction of a second, and a bounded wait for the next message of a subscription.
#pragma once

#include <optional>

#include "p2p/libp2p/gossip_router.h"
#include "p2p/swarm_fixture.h"

namespace kiv::p2p::testing {

GossipParams FastGossipParams();

class GossipFixture : public SwarmFixture {
 protected:
  struct Node {
    std::shared_ptr<Swarm> swarm;
    std::shared_ptr<GossipRouter> router;
    PeerId id() const { return swarm->id(); }
  };

  Node NewNode(GossipParams params = FastGossipParams());
  // Runs `test`, then closes every router (so no heartbeat outlives it) and every swarm.
  void RunGossip(std::function<Awaitable<void>()> test,
                 std::chrono::seconds deadline = std::chrono::seconds(60));

  static Awaitable<void> Connect(const Node& a, const Node& b);
  // Joins and subscribes.
  static std::unique_ptr<Subscription> SubscribeTo(const Node& n, const std::string& topic);
  static Awaitable<std::optional<PubSubMessage>> NextWithin(
      Subscription& sub, std::chrono::milliseconds timeout = std::chrono::seconds(5));

  std::vector<std::shared_ptr<GossipRouter>> routers_;
};

}  // namespace kiv::p2p::testing
