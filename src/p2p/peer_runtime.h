// The peer subsystem's own thread: one executor on which the host, its DHT and the bootstrap
// loop run for the life of the process.
#pragma once

#include <string>

#include "common/status.h"

namespace kiv::p2p {

// Starts the executor thread (once) and runs InitHost on it with the production factory, so
// every call into the host happens on the host's own thread. Blocks until InitHost returns.
Status StartPeerHost(const std::string& data_dir);

}  // namespace kiv::p2p
