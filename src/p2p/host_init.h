// Start-up of the peer host: identity, listen and announce addresses, reachability options,
// the host itself, its DHT, then the bootstrap loop and local discovery in the background.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/status.h"
#include "p2p/host_addrs.h"
#include "p2p/host_announce.h"
#include "p2p/host_nat.h"
#include "p2p/libp2p/ed25519.h"
#include "p2p/libp2p/host.h"
#include "p2p/libp2p/kad_dht.h"
#include "p2p/run_context.h"

namespace kiv::p2p {

// Everything the host is built with; what is not here takes the networking stack's defaults.
struct HostOptions {
  Ed25519PrivateKey identity;
  std::vector<Multiaddr> listen_addrs;  // TCP only
  bool port_mapping = true;             // UPnP / NAT-PMP through the stack's port mapper
  NATOptionSet nat;
  AddrFactory addr_factory;  // set only when announce addresses are configured
};

using HostFactory =
    std::function<Result<std::shared_ptr<Host>>(const HostOptions&, boost::asio::any_io_executor)>;
using InterfaceLister = std::function<Result<std::vector<InterfaceAddr>>()>;

struct HostDeps {
  HostFactory new_host;
  InterfaceLister list_interfaces = ListInterfaceAddrs;
  KadOptions kad;
  // Port mapping on the gateway; tests turn it off, since their traffic stays on loopback.
  bool port_mapping = true;
};

// Builds and stores the host; on success the bootstrap loop and local discovery run on the
// context's executor until it ends. The host stays stored when only a DHT step fails.
Status InitHost(std::shared_ptr<RunContext> ctx, const std::string& data_dir, const HostDeps& deps);

// The DHT created on the host; kept for the life of the process.
std::shared_ptr<KadDht> currentDht();

// Forgets the host and DHT handles (tests build several hosts in one process).
void ResetHostForTesting();

// Local-network discovery: no mDNS responder is available, so this only says so.
void InitMDNS(std::shared_ptr<RunContext> ctx);

}  // namespace kiv::p2p
