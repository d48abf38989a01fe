// The reachability facilities that run beside the host: the AutoNAT service (we help peers
// learn whether they are reachable), the AutoNAT client (we learn it of ourselves) and, with
// static relays, the relay client, which holds slots on them only while we are private, and
// hole punching, which turns relayed connections into direct ones where the NATs allow, and
// the gateway's port mapping. They
// live as long as the process's host; tests stop them with the host.
#pragma once

#include <memory>

#include "p2p/host_nat.h"
#include "p2p/libp2p/autonat_client.h"
#include "p2p/libp2p/autonat_service.h"
#include "p2p/libp2p/hole_punch.h"
#include "p2p/libp2p/relay_client.h"
#include "p2p/port_mapping.h"
#include "p2p/libp2p/swarm.h"

namespace kiv::p2p {

struct ReachabilityServices {
  std::shared_ptr<AutonatService> autonat_service;  // absent when the options leave it out
  std::shared_ptr<AutonatClient> autonat_client;
  std::shared_ptr<RelayClient> relay_client;  // only with static relays
  std::shared_ptr<HolePuncher> hole_puncher;  // absent when the options leave it out
  std::shared_ptr<PortMapper> port_mapper;    // only with port mapping on

  void Stop();
};

struct ReachabilityTuning {
  AutonatServiceOptions service;
  AutonatClientOptions client;
  RelayClientOptions relay;
  HolePunchOptions hole_punch;
  PortMappingOptions port_mapping;
};

// The AutoNAT service's dial back through the swarm, for as long as the swarm lives.
DialBackFn SwarmDialBack(const std::shared_ptr<Swarm>& swarm);

// Starts what `nat` asks for on the swarm and logs each change of reachability.
std::shared_ptr<ReachabilityServices> StartReachability(const std::shared_ptr<Swarm>& swarm,
                                                        const NATOptionSet& nat, bool map_ports,
                                                        const ReachabilityTuning& tuning = {});

// A clean stop: removes the gateway's port mapping, waiting at most `limit` for it.
void RemovePortMapping(std::chrono::milliseconds limit);

// What the node knows of its own reachability now (unknown before the host starts).
Reachability currentReachability();

}  // namespace kiv::p2p
