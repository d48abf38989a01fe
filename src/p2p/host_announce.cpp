/*
 * Turns the configured announce texts into multiaddrs, checking that each parses and carries the
 * listen port as its tcp component, and wraps the result in an address factory that always answers
 * that fixed list.
 */
#include "p2p/host_announce.h"

#include <string>

#include "common/quoted_text.h"
#include "common/strings.h"

namespace kiv::p2p {

Result<std::vector<Multiaddr>> buildAnnounceAddrs(const P2PSyncConfig& cfg) {
  std::vector<Multiaddr> out;
  if (cfg.AnnounceAddrs.empty()) return out;
  // Checked only when announce addresses exist, because each one must match a fixed, known port.
  if (cfg.ListenPort <= 0)
    return Status::InvalidArgument("p2p_announce_addrs requires p2p_listen_port > 0");
  const std::string port = std::to_string(cfg.ListenPort);
  for (const std::string& raw : cfg.AnnounceAddrs) {
    const std::string entry(TrimSpace(raw));
    if (entry.empty()) continue;
    const std::string quoted = QuotedText(entry);
    Result<Multiaddr> addr = Multiaddr::Parse(entry);
    if (!addr.ok()) return addr.status().Wrap("invalid announce addr " + quoted);
    // The tcp value is compared as text with the decimal port, so "4001" matches port 4001.
    std::optional<std::string> tcp = addr->ValueForProtocol(proto::kTcp);
    if (!tcp) {
      return Status::InvalidArgument("announce addr " + quoted +
                                     " must include tcp port: no tcp component in multiaddr");
    }
    if (*tcp != port)
      return Status::InvalidArgument("announce addr " + quoted + " must use tcp port " + port);
    // The first bad entry fails the whole list, so a partly valid configuration announces nothing.
    out.push_back(std::move(addr).value());
  }
  return out;
}

AddrFactory MakeAnnounceAddrFactory(std::vector<Multiaddr> announce) {
  // The list is captured by value and copied out on each call, whatever addresses the host passes
  // in.
  return [announce = std::move(announce)](const std::vector<Multiaddr>&) { return announce; };
}

}  // namespace kiv::p2p
