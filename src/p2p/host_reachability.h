// The reachability facilities that run beside the host: the AutoNAT service (we help peers
// learn whether they are reachable) and the AutoNAT client (we learn it of ourselves). They
// live as long as the process's host; tests stop them with the host.
#pragma once

#include <memory>

#include "p2p/host_nat.h"
#include "p2p/libp2p/autonat_client.h"
#include "p2p/libp2p/autonat_service.h"
#include "p2p/libp2p/swarm.h"

namespace kiv::p2p {

struct ReachabilityServices {
  std::shared_ptr<AutonatService> autonat_service;  // absent when the options leave it out
  std::shared_ptr<AutonatClient> autonat_client;

  void Stop();
};

struct ReachabilityTuning {
  AutonatServiceOptions service;
  AutonatClientOptions client;
};

// The AutoNAT service's dial back through the swarm, for as long as the swarm lives.
DialBackFn SwarmDialBack(const std::shared_ptr<Swarm>& swarm);

// Starts what `nat` asks for on the swarm and logs each change of reachability.
std::shared_ptr<ReachabilityServices> StartReachability(const std::shared_ptr<Swarm>& swarm,
                                                        const NATOptionSet& nat,
                                                        const ReachabilityTuning& tuning = {});

// What the node knows of its own reachability now (unknown before the host starts).
Reachability currentReachability();

}  // namespace kiv::p2p
