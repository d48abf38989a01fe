// The TCP addresses the host listens on. By default every interface; when a bootstrap peer sits
// on a local network, only loopback and the interfaces on that network (plus IPv6 any), so a
// node on a LAN does not listen on interfaces its peers cannot reach.
#pragma once

#include <string>
#include <vector>

#include "common/status.h"
#include "p2p/sync_config.h"

namespace kiv::p2p {

// One address of a local interface with the prefix length of its network ("10.0.0.7", 24).
struct InterfaceAddr {
  std::string ip;  // IPv4 or IPv6 text
  int prefix_len = 0;
};

// The interface addresses in the order the system reports them (getifaddrs).
Result<std::vector<InterfaceAddr>> ListInterfaceAddrs();

// The IPv4 addresses (dotted text) named by "/ip4/<a>/tcp/..." bootstrap entries, in list order;
// loopback and unspecified addresses are left out.
std::vector<std::string> extractBootstrapIPv4s(const std::vector<std::string>& bootstrap);

std::vector<std::string> buildListenAddrStrings(const std::vector<InterfaceAddr>& interfaces,
                                                const P2PSyncConfig& cfg);

}  // namespace kiv::p2p
