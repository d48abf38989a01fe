// Unconfirmed PINs against a fake chain node over loopback and real stores: the start-up sync,
// the move to their block, the confirmed-record rule, the clean-ups and the live feeds.
#include <gtest/gtest.h>
#include <zmq.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "chain/network.h"
#include "common/config.h"
#include "kiv/mempool.h"
#include "kiv/pin_ingest.h"
#include "pin/sort_keys.h"
#include "store/keys.h"
#include "support/chain_builder.h"
#include "support/chain_feed.h"
#include "support/fake_chain_node.h"
#include "support/indexing_config.h"
#include "support/temp_dir.h"

namespace kiv::indexer {
namespace {

using namespace std::chrono_literals;
namespace t = kiv::testing;

// A reveal transaction of one PIN paying `owner` in output 0.
chain::Transaction RevealTx(const std::string& seed, const std::string& path,
                            const std::string& op = "create") {
  // Each seed gives other inputs and another tapscript key, so each test's transactions, and thus
  // their PIN ids, differ; output 0 pays 546 to the "owner" P2WPKH script, and op defaults to
  // "create".
  t::Envelope env;
  env.operation = op;
  env.path = path;
  env.body = "body of " + seed;
  Bytes tapscript = t::RevealTapscript(env, t::FakeBytes(seed + "k", 32));
  return t::TxBuilder()
      .AddInput(t::FakeHash(seed), 0, {}, t::RevealWitness(tapscript))
      .AddOutput(546, t::P2wpkhScript(t::FakeBytes("owner", 20)))
      .Build();
}

// The PIN of a reveal is its txid in hex with "i0", its first inscription.
std::string PinId(const chain::Transaction& tx) {
  return tx.TxidHex() + "i0";
}

// Waits until `done` holds, for at most 10 s.
template <typename F>
bool Eventually(F done) {
  // 1000 polls 10 ms apart make about 10 s; the last check catches a condition that became true
  // during the final sleep.
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

class MempoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The node must have a block before the runtime starts; Configure({}) then installs the
    // default indexing config aimed at the fake node and the temporary directory.
    MineBlock({});  // the genesis block, without a PIN
    Configure({});
  }
  void TearDown() override {
    // The tracker is built on *rt_, so it is destroyed first; the config is process-wide and is
    // reset so the next test starts from an empty one.
    tracker_.reset();
    rt_.reset();
    SetConfigForTesting(LoadedConfig{});
  }

  void Configure(const std::function<void(LoadedConfig&)>& change) {
    LoadedConfig loaded = t::IndexingConfig(node_, dir_.str());
    // The change is applied before the config is installed; tests call this again mid-test to turn
    // the host or module gates on.
    if (change) change(loaded);
    SetConfigForTesting(loaded);
  }

  void Start() {
    rt_ = std::make_unique<Runtime>();
    Status s = rt_->InitRuntime("btc", "mongo", "2", "0", true);
    ASSERT_TRUE(s.ok()) << s.message();
    tracker_ = std::make_unique<MempoolTracker>(*rt_);
    // The hooks are installed right after the tracker is built, so the runtime's first IndexerRun
    // already calls into it.
    tracker_->InstallHooks();
  }

  void MineBlock(const std::vector<chain::Transaction>& txs) {
    node_.AddBlock(t::FakeBlockFrom(builder_.AddBlock(txs), chain::BitcoinRegtest()));
  }

  // The start-up sync of the node's mempool, waited for.
  void SyncMempool() {
    // The start-up sync hands each PIN to processMempoolPin as a task; WaitIdle then waits for all
    // of them, so the checks see their writes.
    Status s = tracker_->syncExistingMempool(
        "btc", *rt_->chainAdapter("btc"), *rt_->indexerAdapter("btc"),
        [this](store::PinPtr p) { tracker_->processMempoolPin(std::move(p)); });
    ASSERT_TRUE(s.ok()) << s.message();
    tracker_->tasks().WaitIdle();
  }

  pin::PinInscription Stored(const std::string& id) {
    pin::PinInscription p;
    (void)rt_->db()->GetPinInscriptionByKey(id, p);
    return p;
  }
  bool InMempoolStore(const std::string& id) {
    // True only when the read succeeds and holds a record; a read error counts as absent.
    auto v = rt_->db()->GetMempool(id);
    return v.ok() && v->has_value();
  }
  // The ids of the path list, newest first.
  std::vector<std::string> PathList(const std::string& path) {
    // The first page, from an empty cursor, of at most 50 PINs.
    auto page = rt_->pebble().GetAllPinByPathPageList(path, "", 50);
    EXPECT_TRUE(page.ok());
    std::vector<std::string> ids;
    if (page.ok())
      for (const auto& p : page->pins) ids.push_back(p.Id);
    return ids;
  }
  std::vector<std::string> MempoolList() {
    // A failed read gives an empty list, which the tests treat as "none listed".
    auto page = rt_->db()->GetMempoolPageList(0, 50);
    std::vector<std::string> ids;
    if (page.ok())
      for (const auto& p : *page) ids.push_back(p.Id);
    return ids;
  }

  t::TempDir dir_;
  t::FakeChainNode node_;
  t::ChainBuilder builder_;
  std::unique_ptr<Runtime> rt_;
  std::unique_ptr<MempoolTracker> tracker_;
};

TEST_F(MempoolTest, AnUnconfirmedPinMovesToItsBlockOnceWithItsFirstSeenTime) {
  const chain::Transaction tx = RevealTx("a", "/info/name");
  node_.AddMempoolTx(t::FakeTxFrom(tx));
  Start();
  // This pass indexes the genesis block, so the sync below runs after the first pass.
  rt_->IndexerRun("2");  // the genesis block; the first pass is done
  SyncMempool();

  const pin::PinInscription unconfirmed = Stored(PinId(tx));
  EXPECT_EQ(unconfirmed.GenesisHeight, -1);
  EXPECT_EQ(unconfirmed.Number, -1);
  EXPECT_GT(unconfirmed.SeenTime, 0);
  EXPECT_TRUE(InMempoolStore(PinId(tx)));
  EXPECT_EQ(MempoolList(), std::vector<std::string>{PinId(tx)});
  EXPECT_EQ(PathList("/info/name"), std::vector<std::string>{PinId(tx)});
  // The unconfirmed write leaves a mempool-time key at height -1 in the blocks store.
  EXPECT_TRUE(rt_->db()->BlocksDB().Get(pin::GetPublicKeyStr(store::kMempoolTime, "btc", -1)).ok());

  // More than a second passes, so a seen time stamped at the block write would differ from the
  // first one.
  std::this_thread::sleep_for(1100ms);  // a later block write would show a later time
  MineBlock({tx});
  rt_->IndexerRun("2");
  const pin::PinInscription confirmed = Stored(PinId(tx));
  // Height 1: genesis is 0 and this is the next mined block.
  EXPECT_EQ(confirmed.GenesisHeight, 1);
  EXPECT_EQ(confirmed.SeenTime, unconfirmed.SeenTime);
  EXPECT_FALSE(InMempoolStore(PinId(tx)));
  EXPECT_TRUE(MempoolList().empty());
  EXPECT_EQ(PathList("/info/name"), std::vector<std::string>{PinId(tx)});
  // Confirming the PIN removes its entry, its mempool list item and the mempool-time key, while
  // its path entry stays.
  EXPECT_FALSE(
      rt_->db()->BlocksDB().Get(pin::GetPublicKeyStr(store::kMempoolTime, "btc", -1)).ok());
}

TEST_F(MempoolTest, AConfirmedPinStaysConfirmedWhenItComesAgainUnconfirmed) {
  const chain::Transaction tx = RevealTx("b", "/info/bio");
  MineBlock({tx});
  Start();
  rt_->IndexerRun("2");
  const pin::PinInscription confirmed = Stored(PinId(tx));
  ASSERT_EQ(confirmed.GenesisHeight, 1);

  // Re-announced in the node's mempool (a late task of the start-up sync does just that)...
  node_.AddMempoolTx(t::FakeTxFrom(tx));
  SyncMempool();
  // ...and by a peer as unconfirmed.
  pin::PinInscription from_peer = confirmed;
  from_peer.GenesisHeight = -1;
  from_peer.Number = -1;
  ASSERT_TRUE(IngestP2PPin(rt_->db(), &from_peer).ok());

  // The whole stored record must equal the confirmed one: neither the node nor the peer made it
  // unconfirmed again.
  EXPECT_EQ(Stored(PinId(tx)), confirmed);
  EXPECT_FALSE(InMempoolStore(PinId(tx)));
  EXPECT_EQ(PathList("/info/bio"), std::vector<std::string>{PinId(tx)});
}

TEST_F(MempoolTest, PinsConfirmedDuringTheFirstPassLoseTheirUnconfirmedKeysAfterIt) {
  const chain::Transaction early = RevealTx("c", "/info/name");
  const chain::Transaction pending = RevealTx("d", "/info/name");
  node_.AddMempoolTx(t::FakeTxFrom(early));
  node_.AddMempoolTx(t::FakeTxFrom(pending));
  Start();
  SyncMempool();  // beside the catch-up, before its first pass
  MineBlock({early});
  rt_->IndexerRun("2");

  EXPECT_FALSE(InMempoolStore(PinId(early)));
  EXPECT_TRUE(InMempoolStore(PinId(pending)));
  EXPECT_EQ(MempoolList(), std::vector<std::string>{PinId(pending)});
  // The unconfirmed pending PIN sorts ahead of the confirmed early one in the newest-first list.
  EXPECT_EQ(PathList("/info/name"), (std::vector<std::string>{PinId(pending), PinId(early)}));
}

TEST_F(MempoolTest, InvalidAndForeignHostPinsAreNotStored) {
  // "init" is an operation the mempool path rejects, and "/nowhere/x" has a root it rejects.
  const chain::Transaction bad_op = RevealTx("e", "/info/name", "init");
  const chain::Transaction bad_root = RevealTx("f", "/nowhere/x");
  const chain::Transaction good = RevealTx("g", "/info/name");
  for (const auto* tx : {&bad_op, &bad_root, &good}) node_.AddMempoolTx(t::FakeTxFrom(*tx));
  Start();
  rt_->IndexerRun("2");
  SyncMempool();
  EXPECT_EQ(MempoolList(), std::vector<std::string>{PinId(good)});
  EXPECT_TRUE(Stored(PinId(bad_op)).Id.empty());
  EXPECT_TRUE(Stored(PinId(bad_root)).Id.empty());

  // With onlyHost set, a PIN without that host is left out as a whole.
  const chain::Transaction hostless = RevealTx("h", "/info/bio");
  node_.AddMempoolTx(t::FakeTxFrom(hostless));
  // RevealTx sets no host, so with OnlyHost set this PIN fails the host gate.
  Configure([](LoadedConfig& c) { c.Config.Quenda.OnlyHost = "somehost"; });
  SyncMempool();
  EXPECT_TRUE(Stored(PinId(hostless)).Id.empty());
  EXPECT_TRUE(PathList("/info/bio").empty());
}

TEST_F(MempoolTest, TheStartUpSyncLoadsAMempoolLargerThanOneBatch) {
  std::vector<std::string> ids;
  // Seven more than one batch forces a second, partial batch, and the count check below sees
  // whether it was loaded.
  const size_t txs = kMempoolBatchTxs + 7;
  for (size_t i = 0; i < txs; ++i) {
    const chain::Transaction tx = RevealTx("many" + std::to_string(i), "/protocols/buzz");
    node_.AddMempoolTx(t::FakeTxFrom(tx));
    ids.push_back(PinId(tx));
  }
  Start();
  rt_->IndexerRun("2");
  SyncMempool();
  for (const std::string& id : ids) EXPECT_EQ(Stored(id).GenesisHeight, -1) << id;
  auto listed = rt_->db()->GetMempoolPageList(0, 1000);
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->size(), txs);
}

TEST_F(MempoolTest, ThePollTakesOnlyTransactionsThatArrivedSinceTheLastPoll) {
  Start();
  rt_->IndexerRun("2");
  const chain::Transaction first = RevealTx("p1", "/info/name");
  node_.AddMempoolTx(t::FakeTxFrom(first));
  // known is kept between polls: each poll returns how many transactions were not yet in it and
  // adds them, so the second poll counts only the second one.
  std::set<std::string> known;
  auto fresh = tracker_->PollMempool("btc", known);
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(*fresh, 1u);
  const chain::Transaction second = RevealTx("p2", "/info/name");
  node_.AddMempoolTx(t::FakeTxFrom(second));
  fresh = tracker_->PollMempool("btc", known);
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(*fresh, 1u);
  tracker_->tasks().WaitIdle();
  EXPECT_EQ(Stored(PinId(first)).GenesisHeight, -1);
  EXPECT_EQ(Stored(PinId(second)).GenesisHeight, -1);
  EXPECT_EQ(known.size(), 2u);
}

TEST_F(MempoolTest, OnlyTheTokenModuleHandsUnconfirmedTokenPinsToTheLedger) {
  const chain::Transaction token = RevealTx("v", "/ft/vyn20/mint");
  const chain::Transaction other = RevealTx("w", "/info/name");
  node_.AddMempoolTx(t::FakeTxFrom(token));
  node_.AddMempoolTx(t::FakeTxFrom(other));
  Start();
  rt_->IndexerRun("2");
  std::vector<std::string> handed;
  std::mutex mu;
  // The handler is set before any sync so a token PIN handed over at any time is seen.
  tracker_->handleMempoolVyn20 = [&](const pin::PinInscription& p) {
    std::lock_guard<std::mutex> lock(mu);
    handed.push_back(p.Id);
  };
  SyncMempool();  // no "vyn20" module: stored, not handed over
  EXPECT_EQ(Stored(PinId(token)).GenesisHeight, -1);
  EXPECT_TRUE(handed.empty());

  // With the "vyn20" module on, only the token path is handed over; the /info/name PIN is not.
  Configure([](LoadedConfig& c) { c.Config.Module = {"vyn20"}; });
  SyncMempool();
  EXPECT_EQ(handed, std::vector<std::string>{PinId(token)});
}

TEST_F(MempoolTest, CheckNewBlockClearsFromTheRecordedHeightUpToTheBest) {
  MineBlock({});
  Start();
  rt_->IndexerRun("2");
  std::vector<int64_t> cleared;
  rt_->hooks().DeleteMempoolData = [&](int64_t height, const std::string& chain) {
    EXPECT_EQ(chain, "btc");
    cleared.push_back(height);
  };
  store::KvStore& meta = rt_->db()->MetaDb();
  auto recorded = [&] {
    auto v = meta.Get("btc_del_mempool_height");
    return v.ok() ? *v : std::string("absent");
  };
  rt_->CheckNewBlock();  // no key: nothing, and no key is made
  EXPECT_EQ(recorded(), "absent");
  // An unparsable value is left as it is and nothing is cleared.
  ASSERT_TRUE(meta.Put("btc_del_mempool_height", "x").ok());
  rt_->CheckNewBlock();
  EXPECT_EQ(recorded(), "x");
  // From "0" the best height, 1 (genesis plus the block mined above), is recorded as the start
  // without clearing anything.
  ASSERT_TRUE(meta.Put("btc_del_mempool_height", "0").ok());
  rt_->CheckNewBlock();  // the best height is recorded as the start
  EXPECT_EQ(recorded(), "1");
  EXPECT_TRUE(cleared.empty());

  // Two more blocks make the best height 3: from the recorded 1 it clears 1, 2 and 3, both ends
  // included, and records 3.
  MineBlock({});
  MineBlock({});
  ASSERT_TRUE(meta.Put("btc_del_mempool_height", "1").ok());
  rt_->CheckNewBlock();
  EXPECT_EQ(cleared, (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(recorded(), "3");
  rt_->CheckNewBlock();  // at the best height: nothing more
  EXPECT_EQ(cleared.size(), 3u);
}

// A ZMQ publisher of "rawtx" messages on an ephemeral loopback port.
class RawTxPublisher {
 public:
  // Binding port "*" lets ZMQ pick a free port; ZMQ_LAST_ENDPOINT reads back the endpoint that was
  // bound, for the tracker's config.
  RawTxPublisher() : context_(zmq_ctx_new()), socket_(zmq_socket(context_, ZMQ_PUB)) {
    EXPECT_EQ(zmq_bind(socket_, "tcp://127.0.0.1:*"), 0);
    char endpoint[256];
    size_t size = sizeof endpoint;
    zmq_getsockopt(socket_, ZMQ_LAST_ENDPOINT, endpoint, &size);
    endpoint_ = endpoint;
  }
  ~RawTxPublisher() {
    // Linger 0 drops unsent messages, so closing the socket and ending the context do not block.
    const int no_linger = 0;
    zmq_setsockopt(socket_, ZMQ_LINGER, &no_linger, sizeof no_linger);
    zmq_close(socket_);
    zmq_ctx_term(context_);
  }
  void Publish(const Bytes& raw) {
    // One message of three frames: the "rawtx" topic, the raw transaction and a four-byte
    // sequence; ZMQ_SNDMORE keeps the frames together.
    const uint32_t seq = 0;
    zmq_send(socket_, "rawtx", 5, ZMQ_SNDMORE);
    zmq_send(socket_, raw.data(), raw.size(), ZMQ_SNDMORE);
    zmq_send(socket_, &seq, sizeof seq, 0);
  }
  const std::string& endpoint() const { return endpoint_; }

 private:
  void* context_;
  void* socket_;
  std::string endpoint_;
};

TEST_F(MempoolTest, ATransactionFromTheZmqFeedIsStoredUnconfirmed) {
  RawTxPublisher publisher;
  // The endpoint must be in the config before Start, since the tracker reads it from there.
  Configure([&](LoadedConfig& c) { c.Config.Btc.ZmqHost = publisher.endpoint(); });
  Start();
  rt_->IndexerRun("2");
  // doZmqRun blocks while it listens, so it runs on its own thread; Stop below lets it return so
  // join can finish.
  std::thread listener([this] { tracker_->doZmqRun("btc"); });
  const chain::Transaction tx = RevealTx("z", "/info/name");
  // A subscriber misses what is sent before its subscription reaches the publisher, so the
  // transaction is sent until it arrives; storing it again changes nothing.
  const bool stored = Eventually([&] {
    publisher.Publish(tx.Encode());
    tracker_->tasks().WaitIdle();
    return Stored(PinId(tx)).GenesisHeight == -1;
  });
  tracker_->Stop();
  listener.join();
  EXPECT_TRUE(stored);
  EXPECT_TRUE(InMempoolStore(PinId(tx)));
}

}  // namespace
}  // namespace kiv::indexer
