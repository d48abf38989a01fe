// The Kademlia DHT on a host: a routing table of connected peers, answers to FIND_NODE,
// GET_PROVIDERS, ADD_PROVIDER and PING, a client FIND_NODE and an iterative lookup, and a
// periodic refresh (a lookup of our own ID) that keeps the neighbourhood known.
//
// In automatic mode the node starts as a client: it queries but offers no kad streams until it
// is told it is publicly reachable, so peers behind NAT do not end up in others' tables.
#pragma once

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "p2p/libp2p/host.h"
#include "p2p/libp2p/kad_message.h"
#include "p2p/libp2p/kad_providers.h"
#include "p2p/libp2p/kad_routing_table.h"

namespace kiv::p2p {

enum class KadMode { kClient, kServer, kAuto };

struct KadOptions {
  KadMode mode = KadMode::kAuto;
  std::string protocol = kKadProtocol;
  size_t bucket_size = kKadBucketSize;
  // One RPC (connect, open, ask, answer) and one whole lookup are each bounded by this.
  std::chrono::milliseconds query_timeout{10'000};
  std::chrono::milliseconds refresh_interval{10 * 60'000};
  // An inbound stream with no request for this long is dropped.
  std::chrono::milliseconds stream_idle_timeout{60'000};

  // What the host learned about a peer through Identify, when it can tell: the protocols it
  // lists (none yet: nullopt) and the addresses it listens on. Connected peers that listed
  // protocols without ours leave the table; unset, every connected peer counts.
  std::function<std::optional<std::vector<std::string>>(const PeerId&)> peer_protocols;
  std::function<std::vector<Multiaddr>(const PeerId&)> peer_addrs;
};

class KadDht : public std::enable_shared_from_this<KadDht> {
 public:
  KadDht(std::shared_ptr<Host> host, KadOptions opts);

  bool IsServing() const { return serving_; }
  // What the reachability check found; switches serving in automatic mode only.
  void SetPubliclyReachable(bool reachable);

  // Starts the periodic refresh: a lookup of our own ID now and every refresh interval.
  Status Bootstrap();
  // Stops the refresh and serving; pending queries finish on their own timeouts.
  void Close();

  const KadRoutingTable& routing_table() const { return table_; }

  // One FIND_NODE exchange with `remote` (dialled through `addrs` first when not connected):
  // the closer peers it knows for `key`.
  Awaitable<Result<std::vector<PeerAddrInfo>>> FindNode(const PeerId& remote, Bytes key,
                                                        std::vector<Multiaddr> addrs = {});
  // The iterative lookup: up to k peers nearest to `key` that answered, nearest first.
  Awaitable<std::vector<PeerId>> GetClosestPeers(Bytes key);

  // The answer to one request; nullopt when the request gets no reply (ADD_PROVIDER) and the
  // stream goes on, an error when the stream is to be reset.
  Result<std::optional<KadMessage>> Answer(const PeerId& from, const KadMessage& request);

 private:
  void Start();
  void StartServing();
  void StopServing();
  Awaitable<void> HandleStream(std::unique_ptr<PeerStream> stream);
  Awaitable<void> RefreshLoop();
  // Up to `count` table peers nearest to `key` that may speak the protocol, with addresses.
  std::vector<KadTableEntry> NearestDhtPeers(const Bytes& key, size_t count, const PeerId* exclude);
  std::vector<KadPeer> CloserPeers(const Bytes& key, const PeerId& exclude);

  friend Result<std::shared_ptr<KadDht>> NewKadDht(std::shared_ptr<Host> host, KadOptions opts);

  std::shared_ptr<Host> host_;
  const KadOptions opts_;
  KadRoutingTable table_;
  KadProviderStore providers_;
  std::atomic<bool> serving_{false};
  std::atomic<bool> closed_{false};
  bool refresh_started_ = false;
  std::optional<boost::asio::steady_timer> refresh_timer_;
};

// Creates the DHT on the host and starts feeding its table from the host's connections.
Result<std::shared_ptr<KadDht>> NewKadDht(std::shared_ptr<Host> host, KadOptions opts = {});

}  // namespace kiv::p2p
