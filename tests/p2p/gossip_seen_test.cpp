/*
 * Exercises GossipSeenCache. Add reports whether an id is new, Expire drops ids whose age has
 * reached the time-to-live, and a count cap evicts the oldest ids first.
 */
#include "p2p/libp2p/gossip_seen.h"

#include <gtest/gtest.h>

namespace kiv::p2p {
namespace {

using namespace std::chrono_literals;

TEST(GossipSeenCacheTest, IdsAreNewOnceUntilTheyExpire) {
  GossipSeenCache seen(120s, 1000);
  const auto t0 = GossipSeenCache::Clock::now();
  EXPECT_TRUE(seen.Add("a", t0));
  EXPECT_FALSE(seen.Add("a", t0 + 1s));
  EXPECT_TRUE(seen.Add("b", t0 + 60s));
  // "a", added at t0, survives at 119 s but not at exactly 120 s, so an age equal to the
  // time-to-live expires it. "b", added at 60 s, stays.
  seen.Expire(t0 + 119s);
  EXPECT_TRUE(seen.Contains("a"));
  seen.Expire(t0 + 120s);
  EXPECT_FALSE(seen.Contains("a"));
  EXPECT_TRUE(seen.Contains("b"));
  EXPECT_TRUE(seen.Add("a", t0 + 121s));
  EXPECT_EQ(seen.size(), 2u);
}

TEST(GossipSeenCacheTest, AFloodOfIdsPushesOutTheOldestBeyondTheCap) {
  GossipSeenCache seen(120s, 3);
  const auto t0 = GossipSeenCache::Clock::now();
  for (const char* id : {"a", "b", "c", "d"}) EXPECT_TRUE(seen.Add(id, t0));
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_FALSE(seen.Contains("a"));
  EXPECT_TRUE(seen.Contains("d"));
}

}  // namespace
}  // namespace kiv::p2p
