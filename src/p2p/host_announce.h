// Announce addresses: when configured, the node advertises exactly these instead of the
// addresses it finds itself (a node behind a port forward knows its public address better).
#pragma once

#include <functional>
#include <vector>

#include "common/status.h"
#include "p2p/libp2p/multiaddr.h"
#include "p2p/sync_config.h"

namespace kiv::p2p {

// Validated announce addresses, in configured order; entries of blanks only are skipped. None
// configured gives an empty list and no error. Each must carry the listen port as its tcp port.
Result<std::vector<Multiaddr>> buildAnnounceAddrs(const P2PSyncConfig& cfg);

// Maps the host's own addresses to the ones it advertises.
using AddrFactory = std::function<std::vector<Multiaddr>(const std::vector<Multiaddr>&)>;

// A factory that ignores the host's addresses and always answers a copy of `announce`.
AddrFactory MakeAnnounceAddrFactory(std::vector<Multiaddr> announce);

}  // namespace kiv::p2p
