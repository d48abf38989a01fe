// Message ids seen lately, so a message is delivered and relayed once however many neighbours
// hand it to us. Ids expire after the TTL; past `max_entries` the oldest go first, so a flood
// of distinct messages cannot grow the cache without bound.
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <unordered_set>

namespace kiv::p2p {

class GossipSeenCache {
 public:
  using Clock = std::chrono::steady_clock;

  GossipSeenCache(Clock::duration ttl, size_t max_entries);

  // Records the id; false when it was already there.
  bool Add(const std::string& id, Clock::time_point now);
  bool Contains(const std::string& id) const { return ids_.count(id) != 0; }
  void Expire(Clock::time_point now);
  size_t size() const { return ids_.size(); }

 private:
  void DropOldest();

  Clock::duration ttl_;
  size_t max_entries_;
  std::unordered_set<std::string> ids_;
  std::deque<std::pair<Clock::time_point, std::string>> order_;  // oldest first
};

}  // namespace kiv::p2p
