// The presence runtime over a fake topic bus: what it broadcasts, whom it credits for what it
// hears, and the status it reports.
#include <gtest/gtest.h>

#include <atomic>

#include "p2p/fake_host.h"
#include "p2p/fake_pubsub.h"
#include "p2p/presence.h"
#include "p2p/presence_membership.h"
#include "p2p/swarm_fixture.h"
#include "p2p/sync_config.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kiv::p2p {
namespace {

using namespace std::chrono_literals;
using SystemClock = std::chrono::system_clock;

// Fixed epoch seconds that the fake clock starts from. With clock_ at 0 the runtime's now is
// exactly kT0, which is why the first broadcast carries sentAt 1750000000 and status reports
// NowSec equal to kT0.
constexpr int64_t kT0 = 1'750'000'000;

// Presence status is read through free functions, so each test resets the presence and swarm state
// on both sides. This keeps a runtime, cache or reload error from one test out of the next.
class PresenceTest : public testing::SwarmFixture {
 protected:
  void SetUp() override {
    ResetForTesting();
    ResetPresenceForTesting();
    InstallPresenceMembershipReload();
  }
  void TearDown() override {
    ResetPresenceForTesting();
    ResetForTesting();
    // Membership is rebuilt from whatever config is now set, after the resets, so identities
    // loaded by the reload test do not carry into later tests.
    reloadPresenceLocalMembershipFromConfig();
  }

  // A runtime on `host` with a router on the bus, its clock at kT0 + clock_ seconds.
  Status Start(testing::FakeHost& host, std::vector<std::string> ids,
               std::chrono::milliseconds interval = 1h) {
    // Each call makes a fresh router on the shared bus_ and overwrites router_. A test that starts
    // twice must keep its own copy of the first router to reach it afterwards.
    router_ = testing::FakePubSub::Create(io_, host.id(), bus_);
    PresenceOptions o;
    // The list is captured by value, so it outlives this call and is read again at every
    // broadcast.
    o.local_identities = [ids] { return ids; };
    o.interval = interval;
    // No jitter, so broadcasts come exactly once per interval and the tests can count them against
    // elapsed time.
    o.jitter = 0ms;
    o.mode = "p2p-only";
    // Time moves only when a test stores seconds into clock_: clock_ = 5 makes now kT0 + 5 without
    // sleeping.
    o.now = [this] { return SystemClock::time_point(std::chrono::seconds(kT0 + clock_.load())); };
    ctx_ = RunContext::Background(io_.get_executor());
    // The host lives on the test's stack; the no-op deleter hands the runtime a shared_ptr that
    // never frees it.
    return InitPresence(ctx_, std::shared_ptr<Host>(&host, [](Host*) {}), router_, o);
  }

  // A message as the router delivers it: signed by `author`, handed over by `relay`.
  void Hear(const PeerId& author, const PeerId& relay, const std::string& data) {
    // The author is the signer and the relay is the peer that passed the message on. The tests set
    // them apart to check which of the two gets credited.
    router_->Inject({kPresenceTopic, data, author, relay, "1"});
  }
  // sentAt is fixed at 1 and the mode is chain-enabled. `ids` is spliced in raw, so it must
  // already be a JSON array literal.
  static std::string Claim(const PeerId& peer, int64_t ttl, const std::string& ids) {
    return R"({"schemaVersion":1,"peerId":")" + peer.ToString() + R"(","sentAt":1,"ttlSec":)" +
           std::to_string(ttl) + R"(,"runtimeMode":"chain-enabled","globalZorbits":)" + ids + "}";
  }
  std::vector<std::string> PeersOf(const std::string& id) {
    auto st = GetPresenceStatus();
    auto it = st.OnlineBots.find(id);
    // An identity that is not listed yields an empty vector rather than throwing, so tests can
    // check size 0.
    return it == st.OnlineBots.end() ? std::vector<std::string>{} : it->second.PeerIds;
  }
  void Stop() {
    ResetPresenceForTesting();
    ctx_->Cancel();
  }

  std::shared_ptr<testing::FakeBus> bus_ = std::make_shared<testing::FakeBus>();
  std::shared_ptr<testing::FakePubSub> router_;
  std::shared_ptr<RunContext> ctx_;
  // Atomic because the runtime's now callback reads it while the test body writes it.
  std::atomic<int64_t> clock_{0};
  kiv::testing::LogCapture logs_;
};

TEST_F(PresenceTest, BroadcastsCanonicalIdentitiesAtOnceAndThenEveryInterval) {
  testing::FakeHost host(io_);
  Run([&]() -> Awaitable<void> {
    // The expected message shows the canonical list: "  IDQ1ABC " trims and lowercases to idq1abc
    // and then merges with the plain idq1abc. "abc" is dropped, and the result comes out sorted.
    EXPECT_TRUE(Start(host, {"idz1b", "  IDQ1ABC ", "idq1abc", "abc"}, 200ms).ok());
    co_await Sleep(50ms);
    // At 50 ms into a 200 ms interval only the broadcast sent at start exists.
    EXPECT_EQ(router_->published.size(), 1u) << "the first goes out at once";
    // Three messages need at least two more intervals, about 400 ms, well inside the 2 s wait.
    EXPECT_TRUE(co_await Eventually([&] { return router_->published.size() >= 3; }, 2s));
    // Guards the index below when nothing was published.
    if (router_->published.empty()) co_return;
    // ttlSec 55 is the default applied when no ttl is set; the mode comes from the options given
    // to Start.
    EXPECT_EQ(router_->published[0],
              R"({"schemaVersion":1,"peerId":")" + host.id().ToString() +
                  R"(","sentAt":1750000000,"ttlSec":55,"runtimeMode":"p2p-only",)"
                  R"("globalZorbits":["idq1abc","idz1b"]})");
    // It lists itself, and is unhealthy without peers while it does.
    PresenceStatus st = GetPresenceStatus();
    EXPECT_FALSE(st.Healthy);
    EXPECT_EQ(st.UnhealthyReason, "no_active_peers");
    EXPECT_EQ(st.NowSec, kT0);
    EXPECT_EQ(st.OnlineBots.at("idq1abc").PeerIds, std::vector<std::string>{host.id().ToString()});
    // The expiry is sentAt plus the ttl: 1750000000 + 55.
    EXPECT_EQ(st.OnlineBots.at("idq1abc").ExpiresAtSec, kT0 + 55);
    // A single connected peer is enough to turn the runtime healthy.
    host.SetConnected(testing::RandomPeerId(), true);
    st = GetPresenceStatus();
    EXPECT_TRUE(st.Healthy);
    EXPECT_EQ(st.PeerCount, 1);
    EXPECT_EQ(st.UnhealthyReason, "");
    Stop();
  });
}

TEST_F(PresenceTest, WithoutIdentitiesNothingIsSentButOthersAreHeard) {
  testing::FakeHost host(io_);
  const PeerId a = testing::RandomPeerId();
  Run([&]() -> Awaitable<void> {
    // "abc" canonicalises away, leaving no identities. So over 100 ms, about five 20 ms intervals,
    // nothing is published, yet incoming claims are still recorded.
    EXPECT_TRUE(Start(host, {"abc"}, 20ms).ok());
    Hear(a, a, Claim(a, 5, R"(["idq1x"])"));
    co_await Sleep(100ms);
    EXPECT_TRUE(router_->published.empty());
    const PresenceStatus st = GetPresenceStatus();
    EXPECT_EQ(st.OnlineBots.size(), 1u);
    EXPECT_EQ(PeersOf("idq1x"), std::vector<std::string>{a.ToString()});
    // Five seconds later the claim has run out, prune or not.
    clock_ = 5;
    // The claim expires at kT0 + 5, which equals now. An entry is therefore gone once now reaches
    // its expiry, not only after it passes.
    EXPECT_TRUE(GetPresenceStatus().OnlineBots.empty());
    Stop();
  });
}

TEST_F(PresenceTest, RelayedMessagesAreCreditedToTheirAuthor) {
  testing::FakeHost host(io_);
  const PeerId author = testing::RandomPeerId(), relay = testing::RandomPeerId();
  Run([&]() -> Awaitable<void> {
    // No local identities, so the only entries can come from what is heard.
    EXPECT_TRUE(Start(host, {}).ok());
    Hear(author, relay, Claim(author, 55, R"(["idq1fromauthor"])"));
    // The relay names itself in a message another peer signed: refused.
    Hear(author, relay, Claim(relay, 55, R"(["idq1forged"])"));
    // Our own message, come back through a relay: we do not list it from there.
    Hear(host.id(), relay, Claim(host.id(), 55, R"(["idq1echo"])"));
    // A string ttlSec is rejected instead of being converted to a number.
    Hear(author, relay, R"({"ttlSec":"5","globalZorbits":["idq1textttl"]})");
    Hear(author, relay, "{not json");
    co_await Sleep(50ms);
    const PresenceStatus st = GetPresenceStatus();
    // Of the five messages only the first lists anything: the forged, echoed, string-ttl and
    // malformed ones all leave no entry.
    EXPECT_EQ(st.OnlineBots.size(), 1u);
    EXPECT_EQ(PeersOf("idq1fromauthor"), std::vector<std::string>{author.ToString()});
    const std::string logged = logs_.text();
    EXPECT_NE(logged.find("presence: bad message from " + author.ToString() + ": peerId "),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find("ttlSec: expected an integer, got string"), std::string::npos) << logged;
    Stop();
  });
}

TEST_F(PresenceTest, StatusBeforeStartAfterAFailureAndWhenNotReady) {
  PresenceStatus st = GetPresenceStatus();
  EXPECT_FALSE(st.Healthy);
  EXPECT_EQ(st.UnhealthyReason, "presence_not_initialized");
  EXPECT_TRUE(st.OnlineBots.empty());
  // With no runtime there is no fake clock, so NowSec comes from the system clock.
  EXPECT_GT(st.NowSec, kT0);

  auto ctx = RunContext::Background(io_.get_executor());
  EXPECT_EQ(InitPresence(ctx).message(), "p2p presence requires initialized host and pubsub");
  // router_ is still null here, so both arguments are missing. The host is checked first and its
  // message wins.
  EXPECT_EQ(InitPresence(ctx, nullptr, router_, {}).message(), "presence host is nil");
  testing::FakeHost host(io_);
  EXPECT_EQ(InitPresence(ctx, std::shared_ptr<Host>(&host, [](Host*) {}), nullptr, {}).message(),
            "presence pubsub is nil");

  Run([&]() -> Awaitable<void> {
    EXPECT_TRUE(Start(host, {"idq1me"}).ok());
    host.SetConnected(testing::RandomPeerId(), true);
    EXPECT_TRUE(GetPresenceStatus().Healthy);
    // Marking the subsystem not ready overrides a live peer: the reason matches an uninitialised
    // runtime while PeerCount stays 1.
    SetPresenceSubsystemReady(false);
    st = GetPresenceStatus();
    EXPECT_FALSE(st.Healthy);
    EXPECT_EQ(st.UnhealthyReason, "presence_not_initialized");
    EXPECT_EQ(st.PeerCount, 1);
    co_await Sleep(1ms);
    Stop();
  });
}

TEST_F(PresenceTest, ASecondStartReplacesTheFirstAndItsCache) {
  testing::FakeHost host(io_);
  const PeerId a = testing::RandomPeerId();
  Run([&]() -> Awaitable<void> {
    EXPECT_TRUE(Start(host, {}).ok());
    Hear(a, a, Claim(a, 55, R"(["idq1old"])"));
    co_await Sleep(20ms);
    EXPECT_EQ(PeersOf("idq1old").size(), 1u);
    auto first = router_;
    // The second Start replaces the runtime and its cache, so idq1old disappears without waiting
    // for its 55 s ttl.
    EXPECT_TRUE(Start(host, {}).ok());
    co_await Sleep(20ms);
    EXPECT_TRUE(GetPresenceStatus().OnlineBots.empty());
    // Injected on the first router, which the replaced runtime should no longer read.
    first->Inject({kPresenceTopic, Claim(a, 55, R"(["idq1late"])"), a, a, "2"});
    Hear(a, a, Claim(a, 55, R"(["idq1new"])"));
    co_await Sleep(20ms);
    EXPECT_EQ(PeersOf("idq1late").size(), 0u) << "the old runtime stopped reading";
    EXPECT_EQ(PeersOf("idq1new").size(), 1u);
    Stop();
  });
}

TEST_F(PresenceTest, ReloadRebuildsTheIdentitiesAndReportsItsError) {
  kiv::testing::TempDir dir;
  const std::string path = dir.WriteFile(
      "p2p.json", R"({"p2p_presence_global_zorbits": ["  IDQ1ABC ", "idq1abc", "abc", "idz1b"]})");
  SetConfigPath(path);
  ASSERT_TRUE(ReloadConfig().ok());
  // The config path applies the same canonicalisation as the runtime's options.
  EXPECT_EQ(LocalPresenceGlobalZorbits(), (std::vector<std::string>{"idq1abc", "idz1b"}));
  dir.WriteFile("p2p.json", R"({"p2p_presence_global_zorbits": ["idq1abc")");
  // Truncated JSON fails the reload, and the identities from the last good load stay in place.
  EXPECT_FALSE(ReloadConfig().ok());
  EXPECT_EQ(LocalPresenceGlobalZorbits(), (std::vector<std::string>{"idq1abc", "idz1b"}));
  const std::string error = GetPresenceStatus().LastConfigReloadError;
  EXPECT_NE(error.find("invalid JSON"), std::string::npos) << error;
  dir.WriteFile("p2p.json", R"({"p2p_sync_mode": "full"})");
  // A config without the key loads cleanly. It empties the identities and clears the recorded
  // error.
  ASSERT_TRUE(ReloadConfig().ok());
  EXPECT_TRUE(LocalPresenceGlobalZorbits().empty());
  EXPECT_EQ(GetPresenceStatus().LastConfigReloadError, "");
}

TEST(PresenceDelayTest, DrawsWithinTheJitterAroundTheInterval) {
  using std::chrono::nanoseconds;
  // lo starts at 1h and hi at 0s, so the first draw sets both.
  std::chrono::nanoseconds lo = 1h, hi = 0s;
  for (int i = 0; i < 2000; ++i) {
    const nanoseconds d = nextPresenceDelay(20s, 3s);
    lo = std::min(lo, d);
    hi = std::max(hi, d);
  }
  EXPECT_GE(lo, 17s);
  EXPECT_LE(hi, 23s);
  // With 2000 draws the extremes are expected to come within 1 s of each bound, showing the draw
  // spreads over the whole range.
  EXPECT_LT(lo, 18s) << "the draw spreads over the range";
  EXPECT_GT(hi, 22s);
  EXPECT_EQ(nextPresenceDelay(20s, 0s), 20s);
  // A negative jitter is treated like zero, and the interval comes back unchanged.
  EXPECT_EQ(nextPresenceDelay(20s, -1s), 20s);
  // Half the draws around an interval of 1 ns are 0 or less: those become 1 ms, and none
  // is left at 0 or below. A positive draw below 1 ms stays as drawn.
  int floored = 0;
  for (int i = 0; i < 100; ++i) {
    const nanoseconds d = nextPresenceDelay(1ns, 1s);
    EXPECT_GT(d, 0ns);
    floored += d == 1ms;
  }
  EXPECT_GT(floored, 0);
}

TEST(PresenceOptionsTest, OutOfRangeValuesTakeTheirDefaults) {
  // Each row gives the inputs and then the expected values. A zero or negative interval becomes
  // 20s while 1ns is kept. A ttl of 0 becomes 55, -7 rises to 1 and 1000 falls to 120. A negative
  // jitter becomes 0.
  const struct {
    std::chrono::nanoseconds interval;
    int64_t ttl;
    std::chrono::nanoseconds jitter;
    std::chrono::nanoseconds want_interval;
    int64_t want_ttl;
    std::chrono::nanoseconds want_jitter;
  } cases[] = {
      {0ns, 0, -1s, 20s, 55, 0ns},
      {5s, 1000, 1s, 5s, 120, 1s},
      {-1s, -7, 0ns, 20s, 1, 0ns},
      {1ns, 1, 3s, 1ns, 1, 3s},
  };
  for (const auto& c : cases) {
    PresenceOptions o;
    o.interval = c.interval;
    o.ttl_sec = c.ttl;
    o.jitter = c.jitter;
    o.applyDefaults();
    EXPECT_EQ(o.interval, c.want_interval);
    EXPECT_EQ(o.ttl_sec, c.want_ttl);
    EXPECT_EQ(o.jitter, c.want_jitter);
    // applyDefaults also fills the callbacks and the mode, although no row sets them.
    EXPECT_TRUE(o.local_identities && o.now);
    EXPECT_FALSE(o.mode.empty());
  }
}

}  // namespace
}  // namespace kiv::p2p
