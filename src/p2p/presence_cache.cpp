/*
 * Keeps, per canonical identity, the peers that claimed it, with last-seen and expiry times, under
 * one reader-writer lock. Observe writes and may prune when full, and Prune runs from a timer.
 * SnapshotStatus only reads and skips expired pairs itself. count_ always equals the number of
 * stored (identity, peer) pairs, so the entry limit is checked in constant time.
 */
#include "p2p/presence_cache.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "common/strings.h"
#include "p2p/presence_identity.h"

namespace kiv::p2p {
namespace {

int64_t UnixSeconds(PresenceCache::Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

void PresenceCache::Observe(const std::string& peer_id_text, const PresenceAnnouncement& ann,
                            Clock::time_point now) {
  const std::string peer_id(TrimSpace(peer_id_text));
  if (peer_id.empty()) return;
  // A TTL of 0 lives 1 s, and 300 is cut to 120 s.
  const Clock::time_point expires = now + std::chrono::seconds(ClampPresenceTTL(ann.TTLSec));
  // Texts differing only by case or surrounding space canonicalize alike; this set keeps such a
  // repeat from counting twice.
  std::set<std::string> handled;

  std::unique_lock lock(mu_);
  // A full cache may be full of entries that merely wait for the timer; look once a second.
  if (count_ >= limits_.max_entries && now - last_prune_ >= std::chrono::seconds(1))
    pruneExpiredLocked(now);
  for (const std::string& text : ann.GlobalZorbits) {
    std::optional<std::string> id = canonicalPresenceGlobalZorbit(text);
    if (!id || !handled.insert(*id).second) continue;
    auto identity = entries_.find(*id);
    if (identity != entries_.end()) {
      auto peer = identity->second.find(peer_id);
      if (peer != identity->second.end()) {
        // Refreshing needs no room, so known pairs stay current even when the cache is full.
        peer->second = {now, expires};
        continue;
      }
      if (identity->second.size() >= limits_.max_peers_per_identity) continue;
    }
    if (count_ >= limits_.max_entries) continue;
    entries_[*id][peer_id] = {now, expires};
    ++count_;
  }
}

void PresenceCache::Prune(Clock::time_point now) {
  std::unique_lock lock(mu_);
  pruneExpiredLocked(now);
}

void PresenceCache::pruneExpiredLocked(Clock::time_point now) {
  last_prune_ = now;
  for (auto identity = entries_.begin(); identity != entries_.end();) {
    auto& peers = identity->second;
    // An entry expiring exactly at now counts as gone, the same rule SnapshotStatus uses.
    count_ -= std::erase_if(peers, [now](const auto& p) { return p.second.expiresAt <= now; });
    identity = peers.empty() ? entries_.erase(identity) : std::next(identity);
  }
}

std::map<std::string, PresenceBotState> PresenceCache::SnapshotStatus(Clock::time_point now) const {
  std::map<std::string, PresenceBotState> out;
  std::shared_lock lock(mu_);
  for (const auto& [id, peers] : entries_) {
    PresenceBotState state;
    Clock::time_point last_seen{}, expires{};
    for (const auto& [peer, s] : peers) {
      // Expired pairs left between prunes are skipped here, so the status never shows them.
      if (s.expiresAt <= now) continue;
      state.PeerIds.push_back(peer);  // the map keeps them ascending
      last_seen = std::max(last_seen, s.lastSeen);
      expires = std::max(expires, s.expiresAt);
    }
    if (state.PeerIds.empty()) continue;
    state.LastSeenSec = UnixSeconds(last_seen);
    state.ExpiresAtSec = UnixSeconds(expires);
    out.emplace(id, std::move(state));
  }
  return out;
}

size_t PresenceCache::EntryCount() const {
  std::shared_lock lock(mu_);
  return count_;
}

}  // namespace kiv::p2p
