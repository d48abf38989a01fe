// The reachability options the host is built with. They are recorded here and handed to the
// host factory; the facilities behind them (the AutoNAT service, hole punching, relaying) are
// not part of this host yet, so nothing is said about them running.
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
