/*
 * Derives the NAT options from the configuration: with relaying enabled, bootstrap entries that
 * parse into peer addresses become static relays, and unparsable ones are dropped without error.
 */
#include "p2p/host_nat.h"

namespace kiv::p2p {

std::vector<PeerAddrInfo> parseRelayAddrs(const std::vector<std::string>& addrs) {
  std::vector<PeerAddrInfo> out;
  for (const std::string& text : addrs) {
    Result<Multiaddr> addr = Multiaddr::Parse(text);
    if (!addr.ok()) continue;
    Result<PeerAddrInfo> info = SplitPeerAddr(*addr);
    if (!info.ok()) continue;
    out.push_back(std::move(info).value());
  }
  return out;
}

NATOptionSet NATOptions(const P2PSyncConfig& cfg) {
  NATOptionSet opts;
  if (cfg.EnableRelay) {
    opts.static_relays = parseRelayAddrs(cfg.BootstrapNodes);
    // Auto relay is on only when at least one bootstrap entry parsed as a relay.
    opts.auto_relay = !opts.static_relays.empty();
  }
  return opts;
}

}  // namespace kiv::p2p
