// Keeping the node connected to its bootstrap peers: a background loop that runs a pass at
// start, on every retry tick and whenever a configuration reload asks for one. A pass dials
// each configured peer that is not connected, up to a fixed number of attempts.
#pragma once

#include <chrono>
#include <memory>

#include "p2p/libp2p/host.h"
#include "p2p/run_context.h"

namespace kiv::p2p {

inline constexpr int bootstrapMaxAttempts = 15;
inline constexpr std::chrono::milliseconds kDefaultBootstrapRetryInterval{2000};

// The loop period and the pause between two attempts on one peer (2 s unless changed, which
// only tests do).
std::chrono::milliseconds bootstrapRetryInterval();
void SetBootstrapRetryInterval(std::chrono::milliseconds interval);

// The reconnect loop: runs until `ctx` ends; a second call while one runs returns at once.
Awaitable<void> connectBootstrapNodes(std::shared_ptr<RunContext> ctx);

// One pass over the bootstrap list of the current configuration.
Awaitable<void> connectBootstrapNodesOnce(std::shared_ptr<RunContext> ctx);

// Asks for an immediate pass: wakes the running loop (a wake-up already pending is enough), or
// when no loop runs, starts one pass of its own limited to attempts x interval.
void triggerBootstrapReconnect();

// Lets the next dial to `peer` go out at once despite a recent failure.
void clearBootstrapDialBackoff(Host& host, const PeerId& peer);

bool bootstrapLoopRunning();

// Makes every successful configuration reload ask for a pass while a host exists.
void InstallBootstrapReloadHook();

}  // namespace kiv::p2p
