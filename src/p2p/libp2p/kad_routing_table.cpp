/*
 * Implements the routing table as 256 buckets indexed by the length of the prefix a key shares
 * with our own key. Each bucket is a vector ordered from least to most recently seen. Keys are the
 * SHA-256 of the peer ID bytes, cached in each slot so distance queries do not rehash stored
 * peers. One mutex guards all buckets, and NearestPeers copies entries out while it is held.
 */
#include "p2p/libp2p/kad_routing_table.h"

#include <algorithm>

#include "common/hash.h"

namespace kiv::p2p {

KadKey KadKeyOf(std::span<const uint8_t> bytes) {
  return Sha256(bytes.data(), bytes.size());
}

int CommonPrefixLength(const KadKey& a, const KadKey& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    const uint8_t x = a[i] ^ b[i];
    // The byte is promoted to a 32-bit unsigned int, so __builtin_clz counts 24 extra leading
    // zeros; subtracting them leaves the zeros within the byte. Example: keys first differ in byte
    // 1 with x = 0x10, clz is 27, and the result is 8 + 3 = 11.
    if (x != 0) return static_cast<int>(i * 8) + __builtin_clz(x) - 24;
  }
  return 256;
}

KadRoutingTable::KadRoutingTable(const PeerId& self, size_t bucket_size)
    : self_(self), self_key_(KadKeyOf(self)), bucket_size_(bucket_size) {}

int KadRoutingTable::BucketIndex(const KadKey& key) const {
  // Equal keys give 256, which is capped to 255 so the index stays inside the 256-bucket array.
  return std::min(CommonPrefixLength(self_key_, key), 255);
}

KadRoutingTable::Update KadRoutingTable::Add(const PeerId& peer, std::vector<Multiaddr> addrs) {
  if (peer == self_) return Update::kSelf;
  const KadKey key = KadKeyOf(peer);
  std::lock_guard lock(mu_);
  auto& bucket = buckets_[BucketIndex(key)];
  auto it =
      std::find_if(bucket.begin(), bucket.end(), [&](const Slot& s) { return s.entry.id == peer; });
  // Moving the slot to the back keeps each bucket ordered by last sighting, the order BucketPeers
  // reports.
  if (it != bucket.end()) {
    Slot slot = std::move(*it);
    bucket.erase(it);
    if (!addrs.empty()) slot.entry.addrs = std::move(addrs);
    bucket.push_back(std::move(slot));
    return Update::kRefreshed;
  }
  // No eviction happens: the newcomer is turned away, and the caller learns this through
  // kBucketFull.
  if (bucket.size() >= bucket_size_) return Update::kBucketFull;
  bucket.push_back({{peer, std::move(addrs)}, key});
  return Update::kAdded;
}

bool KadRoutingTable::Remove(const PeerId& peer) {
  std::lock_guard lock(mu_);
  auto& bucket = buckets_[BucketIndex(KadKeyOf(peer))];
  auto it =
      std::find_if(bucket.begin(), bucket.end(), [&](const Slot& s) { return s.entry.id == peer; });
  if (it == bucket.end()) return false;
  bucket.erase(it);
  return true;
}

bool KadRoutingTable::Contains(const PeerId& peer) const {
  std::lock_guard lock(mu_);
  const auto& bucket = buckets_[BucketIndex(KadKeyOf(peer))];
  return std::any_of(bucket.begin(), bucket.end(),
                     [&](const Slot& s) { return s.entry.id == peer; });
}

size_t KadRoutingTable::size() const {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (const auto& b : buckets_) n += b.size();
  return n;
}

std::vector<KadTableEntry> KadRoutingTable::NearestPeers(std::span<const uint8_t> target,
                                                         size_t count) const {
  const KadKey target_key = KadKeyOf(target);
  std::vector<std::pair<KadKey, const Slot*>> all;
  std::lock_guard lock(mu_);
  for (const auto& bucket : buckets_) {
    for (const Slot& s : bucket) {
      KadKey dist;
      // std::array compares the XOR distance byte by byte from the first, which orders it as a
      // 256-bit big-endian number.
      for (size_t i = 0; i < dist.size(); ++i) dist[i] = s.key[i] ^ target_key[i];
      all.emplace_back(dist, &s);
    }
  }
  const size_t n = std::min(count, all.size());
  // Only the first n entries are sorted; the rest stay in unspecified order.
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n), all.end(),
                    [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<KadTableEntry> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(all[i].second->entry);
  return out;
}

std::vector<PeerId> KadRoutingTable::BucketPeers(int common_prefix_len) const {
  std::lock_guard lock(mu_);
  std::vector<PeerId> out;
  // Out-of-range lengths are clamped: a negative value reads bucket 0, and anything above 255
  // reads bucket 255.
  for (const Slot& s : buckets_[std::clamp(common_prefix_len, 0, 255)]) out.push_back(s.entry.id);
  return out;
}

}  // namespace kiv::p2p
