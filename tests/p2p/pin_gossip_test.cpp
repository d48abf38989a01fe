// Announcements between two real hosts over a fake topic bus: what the receiving node fetches,
// stores as metadata, or drops, and what it logs on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "p2p/fake_host.h"
#include "p2p/fake_pubsub.h"
#include "p2p/pin_fetch.h"
#include "p2p/pin_gossip.h"
#include "p2p/storage_limit.h"
#include "p2p/swarm_fixture.h"
#include "p2p/sync_callbacks.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kiv::p2p {
namespace {

using namespace std::chrono_literals;

// Builds a PIN whose body is `size` bytes of 'x' with ContentLength equal to it, so the size a
// test announces matches what node A serves. Owner, chain and height are the same for every
// record.
pin::PinInscription Record(const std::string& id, const std::string& path, size_t size) {
  pin::PinInscription p;
  p.Id = id;
  p.Path = path;
  p.Address = "bc1qowner";
  p.ChainName = "btc";
  p.GenesisHeight = 900;
  p.ContentBody = Bytes(size, 'x');
  p.ContentLength = size;
  return p;
}

// Each store made through the callbacks is recorded in stored_ as "full <id>" or "meta <id>
// <size>". stored_ is guarded by mu_ because the callbacks append to it while Stored() copies it
// for checks.
class PinGossipTest : public testing::SwarmFixture {
 protected:
  // Sync state, gossip state and the storage-limit flag are reset before the callbacks are
  // installed. Both callbacks return OK, so every store succeeds here.
  void SetUp() override {
    ResetForTesting();
    ResetGossipForTesting();
    SetStorageLimitReached(false);
    SyncCallbacks callbacks;
    callbacks.StoreFullPin = [this](const PinResponse* r) {
      std::lock_guard lock(mu_);
      stored_.push_back("full " + r->Pin->Id);
      return Status::OK();
    };
    callbacks.StoreMetadataOnly = [this](const PinAnnouncement& a) {
      std::lock_guard lock(mu_);
      stored_.push_back("meta " + a.PinId + " " + std::to_string(a.SizeBytes));
      return Status::OK();
    };
    SetSyncCallbacks(callbacks);
  }
  // Undoes what SetUp set, so callbacks, the limit flag and gossip state do not carry into the
  // next test.
  void TearDown() override {
    SetSyncCallbacks({});
    SetStorageLimitReached(false);
    ResetGossipForTesting();
    ResetForTesting();
  }

  // Writes the JSON as p2p.json in the temp dir, points the config path at it and reloads it.
  void UseConfig(const std::string& json) {
    SetConfigPath(dir_.WriteFile("p2p.json", json));
    ASSERT_TRUE(ReloadConfig().ok());
  }

  // Returns a copy taken under the lock, so callers can walk it while stores keep arriving.
  std::vector<std::string> Stored() {
    std::lock_guard lock(mu_);
    return stored_;
  }

  // Node A serves `served` and announces `anns` (in order, then a last accepted one it also
  // serves); node B runs gossip and handles them. Returns what B stored apart from the last.
  // Intake group markers may land after the last store, so it is looked for anywhere.
  std::vector<std::string> Deliver(std::vector<pin::PinInscription> served,
                                   std::vector<PinAnnouncement> anns,
                                   std::function<void()> before = {}) {
    // "lasti0" is announced last and served by A. Waiting until B has fully stored it marks the
    // end of delivery without a fixed sleep.
    const pin::PinInscription last = Record("lasti0", "/last", 1);
    served.push_back(last);
    Run([&]() -> Awaitable<void> {
      auto a = NewSwarm(), b = NewSwarm();
      // A answers pin-sync requests from `served` by id. Any other id gets NotFound "not found",
      // which B logs as a peer error.
      a->SetStreamHandler(kPinSyncProtocol,
                          PinSyncHandler(
                              [served](const std::string& id) -> Result<PinResponse> {
                                for (const auto& p : served)
                                  if (p.Id == id) return PinResponse{p, ""};
                                return Status::NotFound("not found");
                              },
                              {}));
      Status c = co_await b->Connect(InfoOf(*a));
      EXPECT_TRUE(c.ok()) << c.message();
      // A's and B's FakePubSub share this bus, so what A publishes on kPinTopic reaches B's
      // gossip.
      auto bus = std::make_shared<testing::FakeBus>();
      auto a_gossip = testing::FakePubSub::Create(io_, a->id(), bus);
      EXPECT_TRUE(a_gossip->Join(kPinTopic).ok());
      auto ctx = RunContext::Background(io_.get_executor());
      Status init = StartGossip(ctx, b, bus);
      EXPECT_TRUE(init.ok()) << init.message();
      // `before` runs once B's gossip is up and before any announcement is published. Messages it
      // injects therefore come first.
      if (before) before();
      // The end marker: empty fourth field, chain "btc", timestamp 0, height 900, confirmed, size
      // 1, authored by A.
      PinAnnouncement end{last.Id, last.Path, last.Address, "", "btc",
                          0,       900,       true,         1,  a->id().ToString()};
      anns.push_back(end);
      for (PinAnnouncement& ann : anns) {
        // An empty PeerID gets A's id, so B fetches from A. A test that presets another PeerID
        // keeps it, which is how the invalid-peer case is sent.
        if (ann.PeerID.empty()) ann.PeerID = a->id().ToString();
        EXPECT_TRUE(a_gossip->Publish(kPinTopic, json::Encode(ann)).ok());
      }
      // Polls for up to 10 s for the marker's full store. A failure prints the captured log.
      bool done = co_await Eventually(
          [&] {
            auto s = Stored();
            return std::find(s.begin(), s.end(), "full lasti0") != s.end();
          },
          10s);
      EXPECT_TRUE(done) << logs_.text();
      // Cancelling the context stops B's gossip before Run returns.
      ctx->Cancel();
    });
    // The marker is removed so callers compare only their own announcements. std::erase drops
    // every copy of it.
    std::vector<std::string> s = Stored();
    std::erase(s, "full lasti0");
    return s;
  }

  // Starts gossip on `b` with a router on `bus`, kept as b_gossip_.
  Status StartGossip(const std::shared_ptr<RunContext>& ctx, const std::shared_ptr<Swarm>& b,
                     const std::shared_ptr<testing::FakeBus>& bus) {
    // B's router is created inside the factory on the shared bus and kept in b_gossip_. Tests can
    // then inject messages into B and read what B published.
    return InitGossip(ctx, b, [&](std::shared_ptr<Host>) -> Result<std::shared_ptr<PubSub>> {
      b_gossip_ = testing::FakePubSub::Create(io_, b->id(), bus);
      return std::shared_ptr<PubSub>(b_gossip_);
    });
  }

  // Fixed timestamp, empty fourth field, confirmed true, and an empty PeerID that Deliver fills
  // with A's id.
  static PinAnnouncement Ann(const pin::PinInscription& p, int64_t size) {
    return {p.Id, p.Path, p.Address, "", p.ChainName, 1700000000, p.GenesisHeight, true, size, ""};
  }

  kiv::testing::TempDir dir_;
  kiv::testing::LogCapture logs_;
  std::mutex mu_;
  std::vector<std::string> stored_;
  std::shared_ptr<testing::FakePubSub> b_gossip_;
};

// The limit is 1 KB. 1024 bytes is still fetched in full, while 1025 is one over and only its
// metadata, with the announced size, is stored. Order matches announcement order.
TEST_F(PinGossipTest, FullModeFetchesAndStoresInOrderAndMetadataAboveTheLimit) {
  UseConfig(R"({"p2p_sync_mode": "full", "p2p_max_content_size_kb": 1})");
  const auto small = Record("smalli0", "/info/name", 1024);
  const auto large = Record("largei0", "/info/bio", 1025);
  EXPECT_EQ(Deliver({small, large}, {Ann(small, 1024), Ann(large, 1025)}),
            (std::vector<std::string>{"full smalli0", "meta largei0 1025"}));
}

// Twenty small PINs are fetched in full and one 2000-byte PIN, over the 1 KB limit, is kept as
// metadata. Every store must fall inside a begin/end group.
TEST_F(PinGossipTest, ReceivedPinsAreStoredInsideGroupsThatEndWithOneSync) {
  UseConfig(R"({"p2p_sync_mode": "full", "p2p_max_content_size_kb": 1})");
  // Starts from the callbacks SetUp installed, so the store recorders stay and the group markers
  // land in the same list.
  SyncCallbacks callbacks = GetSyncCallbacks();
  callbacks.BeginIntakeGroup = [this] {
    std::lock_guard lock(mu_);
    stored_.push_back("begin");
  };
  callbacks.EndIntakeGroup = [this] {
    std::lock_guard lock(mu_);
    stored_.push_back("end");
    return Status::OK();
  };
  SetSyncCallbacks(callbacks);
  std::vector<pin::PinInscription> served;
  std::vector<PinAnnouncement> anns;
  for (int i = 0; i < 20; ++i) {
    served.push_back(Record("p" + std::to_string(i) + "i0", "/info/name", 5));
    anns.push_back(Ann(served.back(), 5));
  }
  anns.push_back(Ann(Record("bigi0", "/info/bio", 2000), 2000));  // stored as metadata
  Deliver(served, anns);
  // Closes the group still open after delivery, so the final "end" below comes from this call.
  EndIntakeGroup();  // the last group ends now, not a timer's interval later

  const std::vector<std::string> seen = Stored();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "end");
  // A group's sync runs while the next group takes its first stores, so two may be open at
  // once, never more: one sync at a time.
  size_t stores = 0;
  size_t open = 0;
  // Replays the log as a counter of open groups. "begin" opens one, "end" closes one, and any
  // other entry is a store that needs at least one open group.
  for (const std::string& e : seen) {
    if (e == "begin") {
      ++open;
      EXPECT_LE(open, 2u) << "a group began while two were open";
    } else if (e == "end") {
      EXPECT_GT(open, 0u);
      if (open > 0) --open;
    } else {
      EXPECT_GT(open, 0u) << e << " was stored outside a group";
      ++stores;
    }
  }
  // Every group that began has ended.
  EXPECT_EQ(open, 0u);
  // 22 stores: twenty full, one metadata (bigi0), and the end marker lasti0, which Stored() still
  // holds here.
  EXPECT_EQ(stores, 22u);
}

TEST_F(PinGossipTest, DropsWhatTheNodeDoesNotWantAndLogsWhatFails) {
  UseConfig(R"({"p2p_sync_mode": "full", "p2p_block_paths": ["/spam/*"]})");
  const auto good = Record("goodi0", "/info/name", 5);
  const auto disguised = Record("disguisedi0", "/spam/x", 5);  // announced under another path
  PinAnnouncement blocked = Ann(Record("blockedi0", "/spam/y", 5), 5);
  PinAnnouncement disguised_ann = Ann(disguised, 5);
  disguised_ann.Path = "/info/name";
  PinAnnouncement bad_peer = Ann(good, 5);
  bad_peer.PeerID = "not-a-peer";
  PinAnnouncement unknown = Ann(Record("unknowni0", "/info/name", 5), 5);
  auto stored =
      Deliver({good, disguised}, {blocked, disguised_ann, bad_peer, unknown, Ann(good, 5)}, [&] {
        PubSubMessage garbage{kPinTopic, "{not json", testing::RandomPeerId(),
                              testing::RandomPeerId(), "1"};
        b_gossip_->Inject(garbage);
      });
  // Of five announcements only the last, the plain good one, is stored.
  EXPECT_EQ(stored, (std::vector<std::string>{"full goodi0"}));
  const std::string logged = logs_.text();
  EXPECT_NE(logged.find("gossip: bad message from "), std::string::npos) << logged;
  EXPECT_NE(logged.find("sync: invalid peer ID not-a-peer: "), std::string::npos) << logged;
  EXPECT_NE(logged.find("sync: fetch unknowni0 from "), std::string::npos) << logged;
  EXPECT_NE(logged.find(" failed: peer error: not found"), std::string::npos) << logged;
  EXPECT_NE(logged.find("sync: fetch disguisedi0 from "), std::string::npos) << logged;
  EXPECT_NE(logged.find("refused by the sync filter"), std::string::npos) << logged;
  // The blocked announcement leaves no trace in the log, unlike the disguised one, which is
  // refused after its fetch.
  EXPECT_EQ(logged.find("blockedi0"), std::string::npos) << "blocked PINs are dropped silently";
}

// The first announcement arrives with the storage limit reached. The second arrives with the limit
// lifted but no config, so no sync mode is set. Neither is taken and neither is logged.
TEST_F(PinGossipTest, WithoutAModeOrWithTheStorageLimitReachedNothingIsTaken) {
  const auto p = Record("ai0", "/info/name", 5);
  SetStorageLimitReached(true);
  UseConfig(R"({"p2p_sync_mode": "full"})");
  Run([&]() -> Awaitable<void> {
    auto b = NewSwarm();
    auto bus = std::make_shared<testing::FakeBus>();
    auto ctx = RunContext::Background(io_.get_executor());
    Status init = StartGossip(ctx, b, bus);
    EXPECT_TRUE(init.ok());
    // Called directly rather than through the bus, so the drop depends only on the limit and the
    // mode.
    co_await HandleIncomingAnnouncement(*b, Ann(p, 5));
    SetStorageLimitReached(false);
    ResetForTesting();  // no configuration file at all
    co_await HandleIncomingAnnouncement(*b, Ann(p, 5));
    EXPECT_TRUE(PublishPin("ai0", "/info/name", "bc1q", "zz", "btc", 1, 2, true, 3).ok())
        << "announcing works without a mode";
    ctx->Cancel();
  });
  EXPECT_TRUE(Stored().empty());
  EXPECT_EQ(logs_.text(), "") << "dropped without a word";
}

// PublishPin fails before InitGossip. Once gossip is up, B's own announcement comes back as a
// relay that still names B as author and must not be fetched or stored.
TEST_F(PinGossipTest, PublishingNeedsGossipAndOwnEchoesAreIgnored) {
  EXPECT_EQ(PublishPin("ai0", "/a", "addr", "z", "btc", 1, 2, true, 3).message(),
            "p2p gossip not initialized");
  UseConfig(R"({"p2p_sync_mode": "full"})");
  Run([&]() -> Awaitable<void> {
    auto b = NewSwarm();
    auto bus = std::make_shared<testing::FakeBus>();
    auto ctx = RunContext::Background(io_.get_executor());
    Status init = StartGossip(ctx, b, bus);
    EXPECT_TRUE(init.ok());
    EXPECT_TRUE(
        PublishPin("ai0", "/info/name", "bc1q", "zz", "doge", 1700000000, -1, false, 42).ok());
    // The same message relayed back by a neighbour still names us as its author.
    PubSubMessage relayed{kPinTopic, b_gossip_->published.at(0), b->id(), testing::RandomPeerId(),
                          "9"};
    b_gossip_->Inject(relayed);
    // Gives B 300 ms to react to the relayed copy before cancelling.
    co_await Sleep(300ms);
    ctx->Cancel();
  });
  // B published only its own announcement and did not republish the echo.
  ASSERT_EQ(b_gossip_->published.size(), 1u);
  auto sent = json::Decode<PinAnnouncement>(b_gossip_->published[0]);
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(sent->PinId, "ai0");
  EXPECT_EQ(sent->ChainName, "doge");
  EXPECT_EQ(sent->GenesisHeight, -1);
  EXPECT_FALSE(sent->Confirmed);
  EXPECT_EQ(sent->SizeBytes, 42);
  // PublishPin takes no peer ID, yet the announcement carries one.
  EXPECT_FALSE(sent->PeerID.empty());
  EXPECT_TRUE(Stored().empty());
  EXPECT_EQ(logs_.text().find("sync: fetch"), std::string::npos) << logs_.text();
}

}  // namespace
}  // namespace kiv::p2p
