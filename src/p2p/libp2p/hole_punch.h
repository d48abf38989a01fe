// Hole punching (DCUtR) over a relayed connection. The peer that took the relayed connection
// opens a /libp2p/dcutr stream and sends CONNECT with its addresses, timing the round trip;
// the other answers with its own; then SYNC, and both dial each other at once (the sender of
// SYNC after half the round trip), so that the packets cross the two NATs together. A direct
// connection that comes up replaces the relayed one. Only over relayed connections, a few
// addresses per attempt and three attempts per connection, so a peer cannot make the node
// dial in a loop.
#pragma once

#include <chrono>
#include <memory>
#include <set>
#include <vector>

#include "p2p/libp2p/dcutr_message.h"
#include "p2p/libp2p/swarm.h"

namespace kiv::p2p {

struct HolePunchOptions {
  std::chrono::milliseconds step_timeout{10000};  // each message
  std::chrono::milliseconds identify_wait{2000};  // before starting, so our addresses are known
  size_t attempts = 3;
  size_t max_addrs = 8;  // of the peer's, dialled per attempt
  // We answer the direct connection's security handshake, so we dial this much after the
  // half round trip: with no NAT in between, the peer's dial then reaches our listener first
  // and we answer it there; through NATs our dial still meets the peer's, which the peer's
  // NAT now lets in since the peer dialled out.
  std::chrono::milliseconds responder_lag{100};
};

// The peer's addresses worth a direct dial: plain TCP, no relay, no wildcard, at most `max`.
std::vector<Multiaddr> PunchableAddrs(const std::vector<Multiaddr>& addrs, size_t max);

class HolePuncher : public std::enable_shared_from_this<HolePuncher> {
 public:
  HolePuncher(std::shared_ptr<Swarm> swarm, HolePunchOptions options = {});

  // Answers /libp2p/dcutr and starts a hole punch on each relayed connection we take.
  void Register();

  // The side that took the relayed connection: up to `attempts` rounds until a direct
  // connection to `peer` exists.
  Awaitable<Status> Initiate(PeerId peer);

  // The side that dialled through the relay.
  Awaitable<void> Handle(std::unique_ptr<PeerStream> stream);

 private:
  Awaitable<Status> Round(Swarm& swarm, const PeerId& peer);
  std::vector<Multiaddr> OurAddrs(Swarm& swarm) const;

  std::weak_ptr<Swarm> swarm_;
  HolePunchOptions options_;
  std::set<PeerId> answering_;  // one hole punch at a time per peer
};

}  // namespace kiv::p2p
