// The peer subsystem's own thread: one executor on which the host, its DHT, the bootstrap
// loop, gossip and the pin-sync handler run for the life of the process.
#pragma once

#include <string>
#include <vector>

#include "common/status.h"
#include "p2p/pin_gossip.h"

namespace kiv::p2p {

// Starts the executor thread (once) and runs InitHost on it with the production factory, so
// every call into the host happens on the host's own thread. Blocks until InitHost returns.
Status StartPeerHost(const std::string& data_dir);

// On the host's thread: InitGossip with the router factory, then the pin-sync handler, which
// is registered whether gossip started or not. Returns the gossip error; blocks until done.
Status StartPinSync(const PubSubFactory& new_router);

// On the host's thread: presence on the host and the gossip router InitGossip made.
Status StartPresence();

// The storage monitor on the host's thread, measuring `dirs`; returns at once.
void StartStorageMonitoring(std::vector<std::string> dirs);

}  // namespace kiv::p2p
