// A host with a gossip router on a loopback port, on a loop thread of its own.
#pragma once

#include <memory>

#include "loop_thread.h"
#include "p2p/libp2p/gossip_router.h"
#include "p2p/libp2p/swarm.h"

namespace kiv::bench {

struct GossipNode {
  LoopThread loop;
  std::shared_ptr<p2p::Swarm> swarm;
  std::shared_ptr<p2p::GossipRouter> router;

  GossipNode() {
    const p2p::Ed25519PrivateKey key = *p2p::Ed25519PrivateKey::Generate();
    p2p::SwarmOptions o;
    o.identity = key;
    o.listen_addrs = {*p2p::Multiaddr::Parse("/ip4/127.0.0.1/tcp/0")};
    swarm = *p2p::Swarm::Create(loop.io.get_executor(), std::move(o));
    router = *p2p::NewGossipRouter(swarm, key);
  }
  ~GossipNode() {
    loop.Run<bool>([this]() -> p2p::Awaitable<bool> {
      router->Close();
      swarm->Close();
      co_return true;
    });
  }
};

}  // namespace kiv::bench
