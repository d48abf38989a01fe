// The gossip router the node runs on its peer host.
#pragma once

#include "p2p/pin_gossip.h"

namespace kiv::p2p {

PubSubFactory DefaultGossipFactory();

}  // namespace kiv::p2p
