// The Kademlia routing table: peers kept in buckets by the length of the prefix their key shares
// with ours, where a key is the SHA-256 of the peer ID bytes and distance is their XOR.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "p2p/libp2p/multiaddr.h"
#include "p2p/libp2p/peer_id.h"

namespace kiv::p2p {

inline constexpr size_t kKadBucketSize = 20;  // k

using KadKey = std::array<uint8_t, 32>;

KadKey KadKeyOf(std::span<const uint8_t> bytes);
inline KadKey KadKeyOf(const PeerId& peer) {
  return KadKeyOf(peer.bytes());
}
// Leading bits the two keys share (256 for equal keys).
int CommonPrefixLength(const KadKey& a, const KadKey& b);

struct KadTableEntry {
  PeerId id;
  std::vector<Multiaddr> addrs;  // how we reached it, when we dialled it ourselves
};

class KadRoutingTable {
 public:
  enum class Update { kAdded, kRefreshed, kBucketFull, kSelf };

  explicit KadRoutingTable(const PeerId& self, size_t bucket_size = kKadBucketSize);

  // A peer seen again moves to the most recently seen end of its bucket (its addresses are
  // replaced when new ones are given). A full bucket keeps the peers it has: long-lived peers
  // are the ones most likely to stay, and a peer leaves only through Remove.
  Update Add(const PeerId& peer, std::vector<Multiaddr> addrs = {});
  bool Remove(const PeerId& peer);
  bool Contains(const PeerId& peer) const;
  size_t size() const;

  // Up to `count` peers ordered by XOR distance from the key of `target` (raw bytes, hashed
  // here), nearest first.
  std::vector<KadTableEntry> NearestPeers(std::span<const uint8_t> target, size_t count) const;
  // The peers of one bucket, least recently seen first.
  std::vector<PeerId> BucketPeers(int common_prefix_len) const;

 private:
  struct Slot {
    KadTableEntry entry;
    KadKey key;
  };
  int BucketIndex(const KadKey& key) const;

  const PeerId self_;
  const KadKey self_key_;
  const size_t bucket_size_;
  mutable std::mutex mu_;
  std::array<std::vector<Slot>, 256> buckets_;
};

}  // namespace kiv::p2p
