// The gossip router the node runs on its peer host.
#pragma once

#include <string>

#include "p2p/pin_gossip.h"

namespace kiv::p2p {

// A router signing with the host's identity, read from the peer host's data directory (the host
// was built with it).
PubSubFactory DefaultGossipFactory(const std::string& data_dir);

}  // namespace kiv::p2p
