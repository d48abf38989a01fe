// Presence: this node broadcasts the identities it hosts on the presence topic at start and
// then every interval (± jitter) with a time to live, and keeps what it hears from others, so
// the status can say which identities are online on which peers. The identities are claims:
// a message is credited to its signing author, but nothing checks that the author hosts them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/status.h"
#include "p2p/libp2p/host.h"
#include "p2p/libp2p/pubsub.h"
#include "p2p/presence_cache.h"
#include "p2p/run_context.h"

namespace kiv::p2p {

inline constexpr char kNoActivePeers[] = "no_active_peers";
inline constexpr char kPresenceNotInitialized[] = "presence_not_initialized";

struct PresenceStatus {
  bool Healthy = false;
  int64_t PeerCount = 0;
  std::string UnhealthyReason;
  std::string LastConfigReloadError;
  int64_t NowSec = 0;
  std::map<std::string, PresenceBotState> OnlineBots;
};

// What a runtime is built with; values out of range are replaced as applyDefaults says.
struct PresenceOptions {
  std::function<std::vector<std::string>()> local_identities;    // none: the configured set
  std::chrono::nanoseconds interval = std::chrono::seconds(20);  // below 1 ns: 20 s
  int64_t ttl_sec = 55;                                          // 0: 55; then into 1..120
  std::chrono::nanoseconds jitter = std::chrono::seconds(3);     // negative: 0
  std::string mode;                                              // empty: the fixed mode
  std::function<std::chrono::system_clock::time_point()> now;    // none: the system clock
  std::chrono::nanoseconds prune_interval = std::chrono::seconds(10);
  PresenceCacheLimits limits;

  void applyDefaults();
};

class presenceRuntime;

// Joins the presence topic on `router`, subscribes, installs the topic's validator and starts
// the receive, prune and broadcast tasks on the context's executor (which must be the host's).
// Replaces and closes a runtime started before. Runs on the host's executor.
Status InitPresence(std::shared_ptr<RunContext> ctx, std::shared_ptr<Host> host,
                    std::shared_ptr<PubSub> router, PresenceOptions options = {});
// The same on the process's host and gossip router, with the interval of the configuration.
Status InitPresence(std::shared_ptr<RunContext> ctx);

// The delay before the next broadcast: interval - jitter + a uniform draw from [0, 2 jitter].
std::chrono::nanoseconds nextPresenceDelay(std::chrono::nanoseconds interval,
                                           std::chrono::nanoseconds jitter);

// Safe from any thread.
PresenceStatus GetPresenceStatus();
void SetPresenceSubsystemReady(bool ready);

// Closes the runtime and clears the ready flag (tests start presence several times).
void ResetPresenceForTesting();

}  // namespace kiv::p2p
