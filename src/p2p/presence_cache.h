// What presence heard: per identity, the peers that claimed it and until when. Bounded, so a
// peer announcing ever new identities cannot grow it without end.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include "p2p/presence_announcement.h"

namespace kiv::p2p {

struct presencePeerState {
  std::chrono::system_clock::time_point lastSeen;
  std::chrono::system_clock::time_point expiresAt;
};

// One online identity as the status shows it; times in Unix seconds.
struct PresenceBotState {
  int64_t LastSeenSec = 0;
  int64_t ExpiresAtSec = 0;
  std::vector<std::string> PeerIds;  // ascending

  bool operator==(const PresenceBotState&) const = default;
};

struct PresenceCacheLimits {
  size_t max_peers_per_identity = 64;
  size_t max_entries = 64 * 1024;  // (identity, peer) pairs in all
};

class PresenceCache {
 public:
  using Clock = std::chrono::system_clock;

  explicit PresenceCache(PresenceCacheLimits limits = {}) : limits_(limits) {}

  // Records that `peer_id` claims the announcement's valid identities until now + its clamped
  // time to live. Pairs already known are refreshed; new ones are taken while the limits
  // leave room, the rest dropped.
  void Observe(const std::string& peer_id, const PresenceAnnouncement& ann, Clock::time_point now);
  // Forgets the entries that expired by `now`; the runtime calls it on a timer.
  void Prune(Clock::time_point now);
  // The identities with at least one entry that has not expired by `now`.
  std::map<std::string, PresenceBotState> SnapshotStatus(Clock::time_point now) const;
  size_t EntryCount() const;

 private:
  void pruneExpiredLocked(Clock::time_point now);

  const PresenceCacheLimits limits_;
  mutable std::shared_mutex mu_;
  std::map<std::string, std::map<std::string, presencePeerState>> entries_;
  size_t count_ = 0;
  Clock::time_point last_prune_{};
};

}  // namespace kiv::p2p
