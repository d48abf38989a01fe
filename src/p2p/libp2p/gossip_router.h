// The gossip router: topic messaging over the peer host. Subscribed topics keep a mesh of
// about D peers that every message is relayed to; the rest of the topic's peers hear of recent
// messages through IHAVE and fetch what they missed with IWANT. Our own messages are signed
// with the host key and sent to every peer of the topic; received ones are delivered and
// relayed only when their author's signature holds.
//
// Everything runs on the host's executor; Publish and Close may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/status.h"
#include "p2p/libp2p/ed25519.h"
#include "p2p/libp2p/host.h"
#include "p2p/libp2p/pubsub.h"

namespace kiv::p2p {

struct GossipParams {
  size_t d = 6;  // the mesh degree we aim for
  size_t d_lo = 4;
  size_t d_hi = 12;
  size_t d_lazy = 6;  // the least number of peers each heartbeat's gossip goes to
  double gossip_factor = 0.25;
  std::chrono::milliseconds heartbeat_interval{1000};
  std::chrono::milliseconds heartbeat_initial_delay{100};
  std::chrono::milliseconds fanout_ttl{60'000};
  size_t mcache_history = 5;
  size_t mcache_gossip = 3;
  std::chrono::milliseconds seen_ttl{120'000};
  size_t max_seen = 256 * 1024;
  std::chrono::milliseconds prune_backoff{60'000};
  // Per peer and heartbeat: how many message ids we ask it for, and how many IHAVE RPCs of
  // its we look at; also the most ids one IHAVE we send carries.
  size_t max_ihave_length = 5000;
  size_t max_ihave_messages = 10;
  // How often one peer is sent the same message in answer to IWANT.
  size_t gossip_retransmission = 3;
  bool flood_publish = true;
  // A bigger frame from a peer closes its stream; we never send bigger ones.
  size_t max_rpc_size = 1 << 20;
  size_t max_queued_rpcs = 1024;  // per peer
  size_t max_queued_bytes = 8 << 20;
  // Per peer: received RPCs waiting for their signature checks, after which its reader waits.
  size_t max_unchecked_rpcs = 64;
  size_t max_unchecked_bytes = 2 << 20;
  size_t max_pending_deliveries = 4096;  // per subscription not read
  size_t max_peer_topics = 1000;         // subscriptions we track for one peer
  size_t max_topic_size = 1024;
};

struct GossipPeerStats {
  PeerId peer;
  std::string protocol;  // empty until our outbound stream is agreed
  size_t queued_rpcs = 0;
  size_t queued_bytes = 0;
  uint64_t dropped_rpcs = 0;
  size_t topics = 0;
};

struct GossipStats {
  std::vector<GossipPeerStats> peers;
  size_t seen = 0;
  size_t cached_messages = 0;
  size_t pending_deliveries = 0;  // held for subscriptions, all topics
  uint64_t delivered = 0;
  uint64_t dropped_deliveries = 0;
  uint64_t invalid_messages = 0;  // refused signatures or fields
  uint64_t refused_frames = 0;    // oversized or undecodable: the stream was closed
  uint64_t ignored_ihaves = 0;    // past the per-heartbeat limits
  uint64_t iwant_answers = 0;     // messages sent in answer to IWANT
};

class GossipRouter : public PubSub {
 public:
  virtual GossipStats Stats() const = 0;
  // The peers our mesh for the topic holds now (empty unless subscribed).
  virtual std::vector<PeerId> MeshPeers(const std::string& topic) const = 0;
};

// Starts the router on the host: registers the meshsub protocols and opens a stream to every
// peer that connects. `key` must be the host's identity key, which signs our messages.
Result<std::shared_ptr<GossipRouter>> NewGossipRouter(std::shared_ptr<Host> host,
                                                      const Ed25519PrivateKey& key,
                                                      GossipParams params = {});

}  // namespace kiv::p2p
