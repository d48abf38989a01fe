// What the swarm knows about other peers: addresses to dial them at, and what they said about
// themselves through Identify. Bounded per peer, since all of it comes from the network.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "p2p/libp2p/identify_message.h"
#include "p2p/libp2p/multiaddr.h"
#include "p2p/libp2p/peer_id.h"

namespace kiv::p2p {

struct PeerRecord {
  std::vector<Multiaddr> addrs;  // dial order: the addresses added first come first
  bool identified = false;
  std::string agent_version;
  std::string protocol_version;
  std::vector<std::string> protocols;
  std::vector<Multiaddr> listen_addrs;     // as the peer announced them
  std::optional<Multiaddr> observed_addr;  // how the peer sees us
};

class PeerStore {
 public:
  static constexpr size_t kMaxAddrs = 32;
  static constexpr size_t kMaxProtocols = 256;
  static constexpr size_t kMaxTextSize = 256;

  void AddAddrs(const PeerId& peer, const std::vector<Multiaddr>& addrs);
  std::vector<Multiaddr> Addrs(const PeerId& peer) const;
  // A full Identify answer replaces what was known; a push changes only what it carries.
  void ApplyIdentify(const PeerId& peer, const IdentifyMessage& m, bool push);
  std::optional<PeerRecord> Get(const PeerId& peer) const;

 private:
  std::map<PeerId, PeerRecord> peers_;
};

}  // namespace kiv::p2p
