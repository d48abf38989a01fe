/*
 * Turns a full peer multiaddr into a PeerAddrInfo. The trailing /p2p component must hold a valid
 * peer ID multihash, and whatever comes before it becomes the single dial address, if there is
 * one.
 */
#include "p2p/libp2p/peer_addr.h"

namespace kiv::p2p {

Result<PeerAddrInfo> SplitPeerAddr(const Multiaddr& addr) {
  const auto& parts = addr.components();
  if (parts.empty() || parts.back().code() != proto::kP2p) {
    return Status::InvalidArgument("multiaddr \"" + addr.ToString() +
                                   "\" does not end with a /p2p/<peer id> component");
  }
  auto id = PeerId::FromBytes(parts.back().value());
  if (!id.ok()) return id.status();
  PeerAddrInfo info{std::move(id).value(), {}};
  Multiaddr transport = addr.DecapsulateCode(proto::kP2p);
  if (!transport.empty()) info.addrs.push_back(std::move(transport));
  return info;
}

}  // namespace kiv::p2p
