/*
 * Keeps decoded PIN items in mutex-guarded shards, each an LRU list indexed by id. Get drops an
 * entry whose generation differs from the caller's and moves a hit to the front. Put keeps the
 * newer generation and evicts from the back when the shard is full.
 */
#include "store/list_item_cache.h"

namespace kiv::store {

ListItemCache::ListItemCache(size_t shards, size_t per_shard)
    : per_shard_(per_shard), shards_(shards) {}

bool ListItemCache::Get(size_t shard, const std::string& id, uint64_t generation,
                        pin::PinInscription& out) {
  Shard& s = shards_[shard];
  std::lock_guard lock(s.mu);
  auto it = s.by_id.find(id);
  if (it == s.by_id.end()) return false;
  if (it->second->generation != generation) {
    // Written since: the entry can never be used again.
    s.lru.erase(it->second);
    s.by_id.erase(it);
    return false;
  }
  // Splice relinks the node without invalidating iterators, so the map entry stays valid.
  s.lru.splice(s.lru.begin(), s.lru, it->second);
  out = it->second->item;
  return true;
}

void ListItemCache::Put(size_t shard, const std::string& id, uint64_t generation,
                        const pin::PinInscription& item) {
  if (per_shard_ == 0) return;
  Shard& s = shards_[shard];
  std::lock_guard lock(s.mu);
  auto it = s.by_id.find(id);
  if (it != s.by_id.end()) {
    // Another reader got here first; keep the newer of the two reads.
    if (it->second->generation >= generation) return;
    s.lru.erase(it->second);
    s.by_id.erase(it);
  }
  if (s.lru.size() >= per_shard_) {
    // Erase the map entry first: its key views the id inside the node that pop_back frees.
    s.by_id.erase(s.lru.back().id);
    s.lru.pop_back();
  }
  s.lru.push_front(Entry{id, generation, item});
  // The key views the id stored in the list node, which lives as long as the entry.
  s.by_id.emplace(s.lru.front().id, s.lru.begin());
}

}  // namespace kiv::store
