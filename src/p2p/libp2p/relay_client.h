// The circuit relay v2 client. While the node is not publicly reachable it holds a slot on each
// static relay (renewed before it expires, taken again when the relay connection drops) and
// tells peers its /p2p-circuit addresses; it takes the relayed connections those relays open
// for it, and dials peers through a relay. Relayed connections are held to the relay's limits.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include "p2p/libp2p/circuit_message.h"
#include "p2p/libp2p/swarm.h"

namespace kiv::p2p {

struct RelayClientOptions {
  std::chrono::milliseconds step_timeout{15000};  // each hop or stop exchange
  std::chrono::milliseconds retry_interval{30000};
  std::chrono::seconds renew_margin{120};  // renewed this long before it expires
  size_t max_circuit_handshakes = 8;       // relayed connections being secured at once
};

struct RelaySlot {
  CircuitReservation reservation;
  std::optional<CircuitLimit> limit;
};

class RelayClient : public std::enable_shared_from_this<RelayClient> {
 public:
  RelayClient(std::shared_ptr<Swarm> swarm, std::vector<PeerAddrInfo> relays,
              RelayClientOptions options = {});

  // Takes stop streams and relayed dials on the swarm.
  void Register();

  // On: hold slots on every relay; off: stop renewing them and stop telling their addresses
  // (the relay drops a slot nobody renews).
  void SetReserving(bool on);
  bool reserving() const { return reserving_; }
  size_t num_slots() const { return slots_.size(); }

  // One reservation on `relay`, connecting to it first.
  Awaitable<Result<RelaySlot>> Reserve(const PeerAddrInfo& relay);

  // The raw stream of a relayed connection to `target` through `relay`.
  Awaitable<Result<std::unique_ptr<ByteStream>>> DialThrough(const PeerAddrInfo& relay,
                                                             const PeerId& target);

  // A relay opening a relayed connection to us.
  Awaitable<void> HandleStop(std::unique_ptr<PeerStream> stream);

  // Our addresses through the relays we hold slots on.
  std::vector<Multiaddr> CircuitAddrs() const;

 private:
  Awaitable<void> KeepSlot(PeerAddrInfo relay, uint64_t term);
  void Publish();

  std::weak_ptr<Swarm> swarm_;
  std::vector<PeerAddrInfo> relays_;
  RelayClientOptions options_;
  bool reserving_ = false;
  uint64_t term_ = 0;  // bumped each time reserving turns on or off; keepers of an old term end
  std::vector<std::shared_ptr<boost::asio::steady_timer>> sleepers_;
  std::map<PeerId, RelaySlot> slots_;
  size_t circuit_handshakes_ = 0;
};

}  // namespace kiv::p2p
