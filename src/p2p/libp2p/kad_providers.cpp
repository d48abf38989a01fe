/*
 * Keeps provider announcements per key, guarded by one mutex, with each entry stamped with the
 * time it arrived. Expiry is lazy: entries older than the ttl are dropped only when Add or Get
 * touches their key, or during the sweep Add runs when a new key arrives at the key limit.
 */
#include "p2p/libp2p/kad_providers.h"

#include <algorithm>

namespace kiv::p2p {

KadProviderStore::KadProviderStore(size_t max_keys, size_t max_per_key, Clock::duration ttl)
    : max_keys_(max_keys), max_per_key_(max_per_key), ttl_(ttl) {}

void KadProviderStore::DropExpired(std::vector<Entry>& list, Clock::time_point now) const {
  // An entry exactly ttl old already counts as expired.
  std::erase_if(list, [&](const Entry& e) { return now - e.added >= ttl_; });
}

void KadProviderStore::Add(const Bytes& key, const KadPeer& provider, Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto it = by_key_.find(key);
  if (it == by_key_.end()) {
    // Before a new key is refused, every key is swept, and keys left with no live entries are
    // erased to make room.
    if (by_key_.size() >= max_keys_) {
      for (auto k = by_key_.begin(); k != by_key_.end();) {
        DropExpired(k->second, now);
        k = k->second.empty() ? by_key_.erase(k) : std::next(k);
      }
      if (by_key_.size() >= max_keys_) return;
    }
    it = by_key_.emplace(key, std::vector<Entry>{}).first;
  }
  auto& list = it->second;
  DropExpired(list, now);
  auto same = std::find_if(list.begin(), list.end(),
                           [&](const Entry& e) { return e.peer.id == provider.id; });
  if (same != list.end()) {
    *same = {provider, now};
    return;
  }
  if (list.size() >= max_per_key_) {
    auto oldest = std::min_element(
        list.begin(), list.end(), [](const Entry& a, const Entry& b) { return a.added < b.added; });
    *oldest = {provider, now};
    return;
  }
  list.push_back({provider, now});
}

std::vector<KadPeer> KadProviderStore::Get(const Bytes& key, Clock::time_point now) {
  std::lock_guard lock(mu_);
  std::vector<KadPeer> out;
  auto it = by_key_.find(key);
  if (it == by_key_.end()) return out;
  DropExpired(it->second, now);
  for (const Entry& e : it->second) out.push_back(e.peer);
  // Erasing the emptied key frees a slot toward max_keys.
  if (it->second.empty()) by_key_.erase(it);
  return out;
}

}  // namespace kiv::p2p
