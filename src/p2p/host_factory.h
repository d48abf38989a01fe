// The production host factory: what InitHost builds the node's host with.
#pragma once

#include "p2p/host_init.h"

namespace kiv::p2p {

HostFactory DefaultHostFactory();

}  // namespace kiv::p2p
