// The reachability options the host is built with, handed to the host factory, which starts
// the facilities they name beside the host.
#pragma once

#include <string>
#include <vector>

#include "p2p/libp2p/peer_addr.h"
#include "p2p/sync_config.h"

namespace kiv::p2p {

struct NATOptionSet {
  bool autonat_service = true;  // help peers learn their reachability
  bool hole_punching = true;
  // Automatic relaying through these peers; only set when relaying is enabled and at least one
  // bootstrap entry is a full peer address.
  std::vector<PeerAddrInfo> static_relays;
  bool auto_relay = false;
};

NATOptionSet NATOptions(const P2PSyncConfig& cfg);

// The entries that are full peer addresses (ending in /p2p/<id>); the others are skipped.
std::vector<PeerAddrInfo> parseRelayAddrs(const std::vector<std::string>& addrs);

}  // namespace kiv::p2p
