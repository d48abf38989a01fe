// A peer address record: a peer ID and the addresses it can be reached at, as a full peer
// address such as /ip4/1.2.3.4/tcp/4001/p2p/12D3KooW... splits into.
#pragma once

#include <vector>

#include "common/status.h"
#include "p2p/libp2p/multiaddr.h"
#include "p2p/libp2p/peer_id.h"

namespace kiv::p2p {

struct PeerAddrInfo {
  PeerId id;
  std::vector<Multiaddr> addrs;  // without the trailing /p2p component; may be empty
};

// Splits off the trailing /p2p/<id> component; an address that does not end with one is an
// error. The bare "/p2p/<id>" gives the ID and no addresses.
Result<PeerAddrInfo> SplitPeerAddr(const Multiaddr& addr);

}  // namespace kiv::p2p
