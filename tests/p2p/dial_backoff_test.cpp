/*
 * Checks DialBackoff's per-peer delay. Each RecordFailure sets a wait, and Remaining reports the
 * time left or nothing once it has run out; the wait doubles from the base up to the cap. Clear
 * resets a peer, and a peer quiet for a full cap past its last delay is pruned when another peer
 * fails.
 */
#include "p2p/libp2p/dial_backoff.h"

#include <gtest/gtest.h>

namespace kiv::p2p {
namespace {

using namespace std::chrono_literals;
using Clock = DialBackoff::Clock;

// Gives deterministic, distinct peers: the seeds differ only in their first byte.
PeerId Peer(uint8_t n) {
  Ed25519Seed seed{};
  seed[0] = n;
  return PeerId::FromPublicKey(Ed25519PrivateKey::FromSeed(seed)->public_key());
}

TEST(DialBackoffTest, DelayDoublesFromTheBaseUpToTheCap) {
  DialBackoff backoff(1000ms, 5000ms);
  const PeerId peer = Peer(1);
  Clock::time_point now{};
  EXPECT_FALSE(backoff.Remaining(peer, now));
  // Delays go 1000, 2000, 4000, then 8000 clamped to the 5000 cap, and the cap again after that.
  for (auto expected : {1000ms, 2000ms, 4000ms, 5000ms, 5000ms}) {
    backoff.RecordFailure(peer, now);
    EXPECT_EQ(backoff.Remaining(peer, now), expected);
    EXPECT_EQ(backoff.Remaining(peer, now + expected - 1ms), 1ms);
    now += expected;
    // At exactly the expiry nothing remains, rather than a zero duration.
    EXPECT_FALSE(backoff.Remaining(peer, now));
  }
  EXPECT_FALSE(backoff.Remaining(Peer(2), now));  // per peer
}

TEST(DialBackoffTest, ClearOrALongQuietForgetsThePeer) {
  DialBackoff backoff(1000ms, 5000ms);
  const PeerId a = Peer(1), b = Peer(2);
  Clock::time_point now{};
  backoff.RecordFailure(a, now);
  backoff.RecordFailure(a, now + 1000ms);
  backoff.Clear(a);
  EXPECT_FALSE(backoff.Remaining(a, now + 1000ms));
  backoff.RecordFailure(a, now + 1000ms);
  EXPECT_EQ(backoff.Remaining(a, now + 1000ms), 1000ms);  // from the base again

  // A full cap after its delay ran out, a peer's entry is dropped when others fail.
  backoff.RecordFailure(b, now + 7001ms);
  // Trace: a's last delay ran out at 2000ms, and adding the 5000ms cap gives 7000ms, so b's
  // failure at 7001ms drops a and only b is left.
  EXPECT_EQ(backoff.size(), 1u);
  backoff.RecordFailure(a, now + 7001ms);
  EXPECT_EQ(backoff.Remaining(a, now + 7001ms), 1000ms);
}

}  // namespace
}  // namespace kiv::p2p
