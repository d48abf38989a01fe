/*
 * Holds the ids in a set for lookups and in a deque in arrival order, so both size trimming and
 * expiry evict from the front.
 */
#include "p2p/libp2p/gossip_seen.h"

#include <algorithm>

namespace kiv::p2p {

GossipSeenCache::GossipSeenCache(Clock::duration ttl, size_t max_entries)
    : ttl_(ttl), max_entries_(std::max<size_t>(max_entries, 1)) {}

bool GossipSeenCache::Add(const std::string& id, Clock::time_point now) {
  if (!ids_.insert(id).second) return false;
  order_.emplace_back(now, id);
  while (ids_.size() > max_entries_) DropOldest();
  return true;
}

void GossipSeenCache::Expire(Clock::time_point now) {
  while (!order_.empty() && now - order_.front().first >= ttl_) DropOldest();
}

void GossipSeenCache::DropOldest() {
  ids_.erase(order_.front().second);
  order_.pop_front();
}

}  // namespace kiv::p2p
