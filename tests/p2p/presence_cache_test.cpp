// The presence cache: how long a claim holds, how claims of several peers merge, and its
// bounds.
#include <gtest/gtest.h>

#include "p2p/presence_cache.h"

namespace kiv::p2p {
namespace {

using Clock = PresenceCache::Clock;
using std::chrono::seconds;

// Time zero sits 1'750'000'000 s after the clock's epoch, so the snapshot times below read as
// those seconds plus offsets.
const Clock::time_point kT0 = Clock::time_point(seconds(1'750'000'000));

// Only schema, TTL and ids are set. The peer is passed to Observe on its own.
PresenceAnnouncement Ann(int64_t ttl, std::vector<std::string> ids) {
  PresenceAnnouncement a;
  a.SchemaVersion = 1;
  a.TTLSec = ttl;
  a.GlobalZorbits = std::move(ids);
  return a;
}

// "  IDQ1ABC " and "idq1abc" canonicalise to one identity, while "zorbit:idq1abc" and "abc" are
// dropped, leaving one entry. The state holds the observation time, observation plus TTL (+55),
// and the peers.
TEST(PresenceCacheTest, CanonicalFormsAreOneEntryAndInvalidOnesAreDropped) {
  PresenceCache cache;
  cache.Observe("peerA", Ann(55, {"  IDQ1ABC ", "idq1abc", "zorbit:idq1abc", "abc"}), kT0);
  auto snap = cache.SnapshotStatus(kT0);
  ASSERT_EQ(snap.size(), 1u);
  EXPECT_EQ(snap.at("idq1abc"), (PresenceBotState{1'750'000'000, 1'750'000'055, {"peerA"}}));
  EXPECT_EQ(cache.EntryCount(), 1u);
  cache.Observe("   ", Ann(55, {"idq1other"}), kT0);
  EXPECT_EQ(cache.SnapshotStatus(kT0).size(), 1u) << "a message without a peer is ignored";
}

// Each TTL is clamped as shown in `held`. A claim is listed until 1 ms before t0 + held and hidden
// exactly at that time, yet the entry stays counted until Prune removes it.
TEST(PresenceCacheTest, TimeToLiveIsClampedAndEntriesVanishAtExpiryBeforeAnyPrune) {
  const struct {
    int64_t ttl;
    int64_t held;
  } cases[] = {{0, 1}, {-3, 1}, {1, 1}, {5, 5}, {120, 120}, {1000, 120}};
  for (const auto& c : cases) {
    PresenceCache cache;
    cache.Observe("peerA", Ann(c.ttl, {"idq1x"}), kT0);
    // 1 ms before the end of the held time the claim is still listed.
    EXPECT_EQ(cache.SnapshotStatus(kT0 + seconds(c.held) - std::chrono::milliseconds(1)).size(), 1u)
        << c.ttl;
    EXPECT_TRUE(cache.SnapshotStatus(kT0 + seconds(c.held)).empty()) << c.ttl;
    EXPECT_EQ(cache.EntryCount(), 1u) << "not pruned yet";
    cache.Prune(kT0 + seconds(c.held));
    EXPECT_EQ(cache.EntryCount(), 0u);
  }
}

// B claims at +10 for 30 s (until +40) and A at 0 for 55 s (until +55). At +20 the merged state
// shows the later time (+10), the later expiry (+55) and both peers in sorted order.
TEST(PresenceCacheTest, TwoPeersMergeIntoOneEntry) {
  PresenceCache cache;
  cache.Observe("peerB", Ann(30, {"idq1x"}), kT0 + seconds(10));
  cache.Observe("peerA", Ann(55, {"idq1x"}), kT0);
  auto snap = cache.SnapshotStatus(kT0 + seconds(20));
  EXPECT_EQ(snap.at("idq1x"), (PresenceBotState{1'750'000'010, 1'750'000'055, {"peerA", "peerB"}}));
  // After B's claim ran out only A's is left, with A's times.
  snap = cache.SnapshotStatus(kT0 + seconds(45));
  EXPECT_EQ(snap.at("idq1x"), (PresenceBotState{1'750'000'000, 1'750'000'055, {"peerA"}}));
}

// At most 2 peers per identity and 3 entries in all, counted as identity–peer pairs. p3 is refused
// for idq1a but gets idq1b, which makes 3 pairs; idq1c and idq1d then find no room.
TEST(PresenceCacheTest, BoundedPerIdentityAndInAll) {
  PresenceCache cache({/*max_peers_per_identity=*/2, /*max_entries=*/3});
  cache.Observe("p1", Ann(55, {"idq1a"}), kT0);
  cache.Observe("p2", Ann(55, {"idq1a"}), kT0);
  cache.Observe("p3", Ann(55, {"idq1a", "idq1b"}), kT0);
  auto snap = cache.SnapshotStatus(kT0);
  EXPECT_EQ(snap.at("idq1a").PeerIds, (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(snap.at("idq1b").PeerIds, (std::vector<std::string>{"p3"}));
  cache.Observe("p3", Ann(55, {"idq1c", "idq1d"}), kT0);
  EXPECT_EQ(cache.EntryCount(), 3u);
  EXPECT_EQ(cache.SnapshotStatus(kT0).count("idq1c"), 0u) << "full";
  // Known pairs are still refreshed when full.
  cache.Observe("p1", Ann(55, {"idq1a"}), kT0 + seconds(50));
  EXPECT_EQ(cache.SnapshotStatus(kT0 + seconds(60)).at("idq1a").PeerIds,
            (std::vector<std::string>{"p1"}));
  // A full cache of expired entries makes room for new claims without waiting for the timer.
  cache.Observe("p4", Ann(55, {"idq1e"}), kT0 + seconds(200));
  EXPECT_EQ(cache.SnapshotStatus(kT0 + seconds(200)).at("idq1e").PeerIds,
            (std::vector<std::string>{"p4"}));
  EXPECT_EQ(cache.EntryCount(), 1u);
}

// 100 peers each claim 1024 distinct ids, 102400 pairs in all. The cache keeps exactly its default
// maximum.
TEST(PresenceCacheTest, AFloodOfIdentitiesStaysWithinTheBound) {
  PresenceCache cache;  // the defaults
  const PresenceCacheLimits limits;
  for (int peer = 0; peer < 100; ++peer) {
    std::vector<std::string> ids;
    for (int i = 0; i < 1024; ++i) ids.push_back("idq1" + std::to_string(peer * 1024 + i));
    cache.Observe("peer" + std::to_string(peer), Ann(120, ids), kT0);
  }
  EXPECT_EQ(cache.EntryCount(), limits.max_entries);
  EXPECT_EQ(cache.SnapshotStatus(kT0).size(), limits.max_entries);
}

}  // namespace
}  // namespace kiv::p2p
