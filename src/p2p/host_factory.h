// The production host factory: what InitHost builds the node's host with.
#pragma once

#include "p2p/host_init.h"

namespace kiv::p2p {

// Builds the swarm (TCP, Noise, Yamux, Identify, Ping) from the host options and starts the
// reachability facilities the NAT options ask for beside it.
HostFactory DefaultHostFactory();

// Lets the DHT use what the swarm learned through Identify: which peers speak kad and where
// they listen.
void UseSwarmPeerKnowledge(KadOptions& kad);

}  // namespace kiv::p2p
