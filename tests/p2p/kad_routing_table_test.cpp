/*
 * Tests the XOR-metric routing table: the shared leading bits of 32-byte keys, a table-driven
 * sequence of adds and removes checking one bucket's order and eviction, and the distance order of
 * NearestPeers.
 */
#include "p2p/libp2p/kad_routing_table.h"

#include <gtest/gtest.h>

#include "p2p/fake_host.h"

namespace kiv::p2p {
namespace {

TEST(CommonPrefixLength, CountsSharedLeadingBits) {
  struct Case {
    uint8_t a0, b0, a31, b31;
    int want;
  } cases[] = {
      {0x80, 0x00, 0, 0, 0}, {0x01, 0x00, 0, 0, 7}, {0, 0, 0x01, 0x00, 255}, {0, 0, 0, 0, 256}};
  for (const Case& c : cases) {
    KadKey a{}, b{};
    a[0] = c.a0, b[0] = c.b0, a[31] = c.a31, b[31] = c.b31;
    EXPECT_EQ(CommonPrefixLength(a, b), c.want);
  }
}

// Random peers whose keys differ from `self`'s in the first bit: they share bucket 0.
std::vector<PeerId> PeersInBucketZero(const PeerId& self, size_t n) {
  std::vector<PeerId> out;
  // Rejection sampling; about half of the random peers fall in bucket 0.
  while (out.size() < n) {
    PeerId p = testing::RandomPeerId();
    if (CommonPrefixLength(KadKeyOf(self), KadKeyOf(p)) == 0) out.push_back(p);
  }
  return out;
}

TEST(KadRoutingTable, BucketOrderAndEviction) {
  const PeerId self = testing::RandomPeerId();
  const std::vector<PeerId> p = PeersInBucketZero(self, 3);
  // With room for two, the third peer overflows the bucket.
  KadRoutingTable table(self, /*bucket_size=*/2);
  using U = KadRoutingTable::Update;
  enum Op { kAdd, kRemove };
  struct Step {
    const char* name;
    Op op;
    int peer;  // -1: ourselves
    U want_update;
    bool want_removed;
    std::vector<int> want_bucket;  // least recently seen first
  } steps[] = {
      {"first", kAdd, 0, U::kAdded, false, {0}},
      {"second", kAdd, 1, U::kAdded, false, {0, 1}},
      {"full bucket keeps its peers", kAdd, 2, U::kBucketFull, false, {0, 1}},
      {"seen again moves to the end", kAdd, 0, U::kRefreshed, false, {1, 0}},
      {"ourselves never", kAdd, -1, U::kSelf, false, {1, 0}},
      {"removal frees a slot", kRemove, 1, U::kAdded, true, {0}},
      {"removing an absent peer", kRemove, 1, U::kAdded, false, {0}},
      {"the waiting peer fits now", kAdd, 2, U::kAdded, false, {0, 2}},
  };
  for (const Step& s : steps) {
    const PeerId& who = s.peer < 0 ? self : p[s.peer];
    if (s.op == kAdd) {
      EXPECT_EQ(table.Add(who), s.want_update) << s.name;
    } else {
      // For removal steps only want_removed is checked; want_update is a placeholder.
      EXPECT_EQ(table.Remove(who), s.want_removed) << s.name;
    }
    std::vector<PeerId> want;
    for (int i : s.want_bucket) want.push_back(p[i]);
    // All test peers fall in bucket 0, so the whole table's order and size show in this one
    // bucket.
    EXPECT_EQ(table.BucketPeers(0), want) << s.name;
    EXPECT_EQ(table.size(), want.size()) << s.name;
  }
}

TEST(KadRoutingTable, NearestPeersAreOrderedByXorDistance) {
  const PeerId self = testing::RandomPeerId();
  KadRoutingTable table(self);
  std::vector<PeerId> peers;
  for (int i = 0; i < 60; ++i) {
    peers.push_back(testing::RandomPeerId());
    // Some peers may not fit in full buckets, which is why the check below asks Contains first.
    table.Add(peers.back());
  }
  const PeerId& target = peers[7];
  std::vector<KadTableEntry> nearest = table.NearestPeers(target.bytes(), 20);
  ASSERT_EQ(nearest.size(), 20u);
  EXPECT_EQ(nearest[0].id, target);  // distance 0
  const KadKey t = KadKeyOf(target);
  auto dist = [&](const PeerId& id) {
    KadKey d = KadKeyOf(id);
    for (size_t i = 0; i < d.size(); ++i) d[i] ^= t[i];
    return d;
  };
  for (size_t i = 1; i < nearest.size(); ++i)
    EXPECT_LT(dist(nearest[i - 1].id), dist(nearest[i].id));
  // Nothing left out is nearer than the farthest returned.
  for (const PeerId& id : peers) {
    bool returned = false;
    for (const auto& e : nearest) returned |= e.id == id;
    if (table.Contains(id) && !returned) EXPECT_GT(dist(id), dist(nearest.back().id));
  }
}

}  // namespace
}  // namespace kiv::p2p
