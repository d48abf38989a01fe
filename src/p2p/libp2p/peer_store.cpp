/*
 * Keeps one PeerRecord per peer in a map, created on first write. AddAddrs merges dial addresses
 * without duplicates. ApplyIdentify stores what a peer announced and feeds its listen addresses
 * into the same dial list. Text lengths and list sizes are capped as the data arrives.
 */
#include "p2p/libp2p/peer_store.h"

#include <algorithm>

namespace kiv::p2p {
namespace {

std::string Clip(const std::string& s) {
  return s.substr(0, std::min(s.size(), PeerStore::kMaxTextSize));
}

}  // namespace

void PeerStore::AddAddrs(const PeerId& peer, const std::vector<Multiaddr>& addrs) {
  // Returning early keeps an empty address list from creating a record for the peer.
  if (addrs.empty()) return;
  auto& known = peers_[peer].addrs;
  for (const Multiaddr& a : addrs) {
    // Once kMaxAddrs addresses are held, later ones are dropped, so the earlier addresses keep
    // their place in dial order.
    if (known.size() >= kMaxAddrs) break;
    if (std::find(known.begin(), known.end(), a) == known.end()) known.push_back(a);
  }
}

std::vector<Multiaddr> PeerStore::Addrs(const PeerId& peer) const {
  auto it = peers_.find(peer);
  return it == peers_.end() ? std::vector<Multiaddr>{} : it->second.addrs;
}

void PeerStore::ApplyIdentify(const PeerId& peer, const IdentifyMessage& m, bool push) {
  PeerRecord& r = peers_[peer];
  r.identified = true;
  // On a push, a missing field keeps its old value; on a full answer, a missing field is reset to
  // empty.
  if (m.agent_version || !push) r.agent_version = Clip(m.agent_version.value_or(""));
  if (m.protocol_version || !push) r.protocol_version = Clip(m.protocol_version.value_or(""));
  if (m.has_protocols || !push) {
    r.protocols.clear();
    for (const std::string& p : m.protocols) {
      if (r.protocols.size() >= kMaxProtocols) break;
      r.protocols.push_back(Clip(p));
    }
  }
  if (m.has_listen_addrs || !push) {
    r.listen_addrs.assign(m.listen_addrs.begin(),
                          m.listen_addrs.begin() + std::min(m.listen_addrs.size(), kMaxAddrs));
    // r stays valid across this call: AddAddrs reaches the same map entry, and std::map references
    // stay stable when elements are inserted.
    AddAddrs(peer, r.listen_addrs);
  }
  if (m.observed_addr) r.observed_addr = m.observed_addr;
}

std::optional<PeerRecord> PeerStore::Get(const PeerId& peer) const {
  auto it = peers_.find(peer);
  if (it == peers_.end()) return std::nullopt;
  return it->second;
}

}  // namespace kiv::p2p
