// The block loop against a fake chain node over loopback and real stores.
#include <gtest/gtest.h>

#include "adapter/bitcoin/bitcoin_indexer.h"
#include "adapter/tx_lookup.h"
#include "chain/classify.h"
#include "chain/network.h"
#include "common/config.h"
#include "kiv/runtime.h"
#include "support/chain_builder.h"
#include "support/chain_feed.h"
#include "support/fake_chain_node.h"
#include "support/temp_dir.h"

namespace kiv::indexer {
namespace {

using kiv::testing::ChainBuilder;
using kiv::testing::FakeChainNode;
using kiv::testing::FakeChainNodeOptions;

// Expected owner addresses are rebuilt later from KeyHash with the same seed used for the output.
Bytes KeyHash(const std::string& seed) { return kiv::testing::FakeBytes(seed, 20); }

// A reveal transaction carrying one "/protocols/buzz" PIN, its output 0 paying `owner_seed`.
chain::Transaction RevealTx(const std::string& seed, const std::string& owner_seed) {
  kiv::testing::Envelope env;
  env.path = "/protocols/buzz";
  env.body = "hello " + seed;
  Bytes tapscript = kiv::testing::RevealTapscript(env, kiv::testing::FakeBytes(seed + "k", 32));
  return kiv::testing::TxBuilder()
      .AddInput(kiv::testing::FakeHash(seed), 0, {}, kiv::testing::RevealWitness(tapscript))
      .AddOutput(546, kiv::testing::P2wpkhScript(KeyHash(owner_seed)))
      .Build();
}

// A PIN id is the reveal's txid plus "i" and the input index; RevealTx puts the envelope in input
// 0, and the funding test below finds its PIN at i1.
std::string PinId(const chain::Transaction& tx) { return tx.TxidHex() + "i0"; }

class BlockLoopTest : public ::testing::Test {
 protected:
  // A node whose chain starts at first_height with one PIN in every block.
  void StartNode(int64_t first_height, int blocks, const std::string& network = "regtest") {
    FakeChainNodeOptions opt;
    opt.first_height = first_height;
    node_ = std::make_unique<FakeChainNode>(opt);
    // The builder numbers blocks from first_height so its heights match the node's.
    builder_ = std::make_unique<ChainBuilder>(Hash256{}, 1700000000, first_height);
    // Only "mainnet" selects mainnet parameters; any other name uses regtest.
    net_ = network == "mainnet" ? &chain::BitcoinMainnet() : &chain::BitcoinRegtest();
    for (int i = 0; i < blocks; ++i) AddBlockWithPin();
  }

  chain::Transaction AddBlockWithPin(std::vector<chain::Transaction> extra = {}) {
    // The seed is the number of blocks built so far, so reveals differ block by block and
    // reveals_[i] is the PIN of the i-th block from first_height.
    const std::string seed = "pin" + std::to_string(builder_->blocks().size());
    chain::Transaction reveal = RevealTx(seed, "owner");
    // The reveal is always the block's first listed transaction, ahead of any extra ones.
    std::vector<chain::Transaction> txs{reveal};
    txs.insert(txs.end(), extra.begin(), extra.end());
    node_->AddBlock(kiv::testing::FakeBlockFrom(builder_->AddBlock(txs), *net_));
    reveals_.push_back(reveal);
    return reveal;
  }

  // Writes the global configuration that InitRuntime reads. Stores go under dir_, btc and doge
  // both point at the fake node, initial_height is the btc start, and full_node sets the sync
  // mode.
  void Configure(const std::string& test, int64_t initial_height, bool full_node = false) {
    LoadedConfig loaded;
    loaded.Config.ProtocolID = "7a6f72626974";
    loaded.Config.SyncHost = {"*"};
    loaded.Config.Pebble.Dir = dir_.str();
    loaded.Config.Pebble.Num = 2;
    loaded.Config.Btc = node_->Config();
    loaded.Config.Btc.InitialHeight = initial_height;
    loaded.Config.Doge = node_->Config();
    loaded.Config.Sync.IsFullNode = full_node;
    loaded.Options.Chain = "btc";
    loaded.Options.Test = test;
    SetConfigForTesting(loaded);
  }

  // chains is a comma-separated list, as the btc,doge test shows. The final true turns chain
  // sources on, and ChainSourcesOffCreatesNoAdapters passes false instead.
  std::unique_ptr<Runtime> Start(const std::string& chains = "btc", const std::string& test = "") {
    auto rt = std::make_unique<Runtime>();
    Status s = rt->InitRuntime(chains, "mongo", test, "0", true);
    EXPECT_TRUE(s.ok()) << s.message();
    return rt;
  }

  bool HasPin(Runtime& rt, const chain::Transaction& tx) {
    return rt.db()->GetPinByKey(PinId(tx)).ok();
  }

  std::string Meta(Runtime& rt, const std::string& key) {
    auto v = rt.db()->MetaDb().Get(key);
    // A missing or unreadable key reads as "<absent>", which tests compare against directly.
    return v.ok() ? *v : "<absent>";
  }

  // Blocks 0 and 1 with a PIN each, and block 2 whose `mover_` spends the output of block 1's
  // PIN, configured for stores in `dir`; returns block 1's reveal.
  chain::Transaction ChainWithAMove(const kiv::testing::TempDir& dir, bool full_node) {
    // Blocks 0 and 1 come from StartNode; block 2 carries its own PIN and then mover_.
    StartNode(0, 2);
    const chain::Transaction t = reveals_[1];  // the PIN t i0 sits in t:0
    mover_ = kiv::testing::TxBuilder()
                 .AddInput(t.Txid(), 0, {}, {kiv::testing::FakeBytes("sig", 64)})
                 .AddOutput(500, kiv::testing::P2wpkhScript(KeyHash("buyer")))
                 .Build();
    AddBlockWithPin({mover_});
    // Configure writes dir_ as the store directory. The current config is then copied back with
    // dir in its place, so each call of this helper gets stores of its own.
    Configure("2", 0, full_node);
    LoadedConfig loaded;
    loaded.Config = Config();
    loaded.Options = Options();
    loaded.Config.Pebble.Dir = dir.str();
    SetConfigForTesting(loaded);
    return t;
  }

  // Resets the global config so no other test starts from this one's.
  void TearDown() override { SetConfigForTesting(LoadedConfig{}); }

  kiv::testing::TempDir dir_;
  std::unique_ptr<FakeChainNode> node_;
  std::unique_ptr<ChainBuilder> builder_;
  const chain::NetworkParams* net_ = nullptr;
  std::vector<chain::Transaction> reveals_;
  chain::Transaction mover_;
};

// On a fresh mainnet store with no configured start, 844446 counts as already indexed. Only 844447
// to 844450 are fetched, which gives four PINs, four block records and a sync height of 844450.
TEST_F(BlockLoopTest, FreshMainnetStoreStartsAboveTheBuiltInHeight) {
  StartNode(844446, 5, "mainnet");  // 844446 .. 844450
  Configure("", 0);
  auto rt = Start();
  EXPECT_EQ(rt->chainNetworks().at("btc"), "mainnet");
  rt->IndexerRun("");
  EXPECT_EQ(Meta(*rt, "btc_sync_height"), "844450");
  EXPECT_FALSE(HasPin(*rt, reveals_[0]));  // 844446 itself is not indexed
  for (size_t i = 1; i < reveals_.size(); ++i) EXPECT_TRUE(HasPin(*rt, reveals_[i])) << i;
  EXPECT_TRUE(rt->firstPassDone());
  EXPECT_EQ(rt->syncHeight("btc"), 844450);
  EXPECT_EQ(rt->db()->CountOrZero("pins"), 4);
  EXPECT_EQ(rt->db()->CountOrZero("blocks"), 4);
}

TEST_F(BlockLoopTest, ConfiguredStartAboveTheStoredHeight) {
  StartNode(949999, 4);  // 949999 .. 950002
  Configure("2", 950000);
  auto rt = Start("btc", "2");
  // Written after InitRuntime and before the run, so the loop sees 900000 as the store's height.
  // That is below the configured 950000, which is taken as done, so indexing resumes at 950001.
  ASSERT_TRUE(rt->db()->MetaDb().Put("btc_sync_height", "900000").ok());
  rt->IndexerRun("2");
  EXPECT_FALSE(HasPin(*rt, reveals_[1]));  // 950000
  EXPECT_TRUE(HasPin(*rt, reveals_[2]));   // 950001
  EXPECT_TRUE(HasPin(*rt, reveals_[3]));
  EXPECT_EQ(Meta(*rt, "btc_sync_height"), "950002");
}

// The node's best height of 2 is below the configured start of 100. The pass completes without a
// single getblock call and writes no sync height.
TEST_F(BlockLoopTest, BestHeightBelowTheStartIndexesNothing) {
  StartNode(0, 3);
  Configure("2", 100);
  auto rt = Start("btc", "2");
  rt->IndexerRun("2");
  EXPECT_TRUE(rt->firstPassDone());
  EXPECT_EQ(Meta(*rt, "btc_sync_height"), "<absent>");
  EXPECT_EQ(node_->CallCount("getblock"), 0);
}

// Height 0 is the start and counts as done, so heights 1 to 3 are fetched first. After two more
// blocks, a new runtime on the same stores fetches just heights 4 and 5.
TEST_F(BlockLoopTest, RestartResumesWithoutIndexingABlockTwice) {
  StartNode(0, 4);
  Configure("2", 0);
  {
    auto rt = Start("btc", "2");
    rt->IndexerRun("2");
    EXPECT_EQ(Meta(*rt, "btc_sync_height"), "3");
  }
  // The node's call counts keep growing across runtimes, so the later checks subtract this first
  // figure.
  const int64_t fetched = node_->CallCount("getblock");
  EXPECT_EQ(fetched, 3);  // heights 1..3
  AddBlockWithPin();
  AddBlockWithPin();
  auto rt = Start("btc", "2");
  rt->IndexerRun("2");
  EXPECT_EQ(node_->CallCount("getblock") - fetched, 2);
  EXPECT_EQ(Meta(*rt, "btc_sync_height"), "5");
  EXPECT_EQ(rt->db()->CountOrZero("pins"), 5);
  // A pass with nothing new fetches nothing.
  rt->IndexerRun("2");
  EXPECT_EQ(node_->CallCount("getblock") - fetched, 2);
}

// For btc, an empty test option means mainnet, "1" testnet and "2" regtest. Doge with "1" is
// testnet but with "2" is mainnet, and so is oxa with "2".
TEST_F(BlockLoopTest, NetworksPerChainAndTestOption) {
  struct Case {
    std::string chain, test, want;
  } cases[] = {
      {"btc", "", "mainnet"},  {"btc", "1", "testnet"},  {"btc", "2", "regtest"},
      {"doge", "2", "mainnet"}, {"doge", "1", "testnet"}, {"oxa", "2", "mainnet"},
  };
  for (const auto& c : cases) EXPECT_EQ(ChainNetwork(c.chain, c.test), c.want) << c.chain << c.test;

  StartNode(0, 1);
  Configure("2", 0);
  Runtime rt;
  std::map<std::string, std::string> made;
  // The factory records the network each chain is created with, showing that InitRuntime hands
  // every listed chain the network ChainNetwork gives and keeps the listed order.
  rt.SetAdapterFactory([&](const std::string& chain, const std::string& network,
                           std::shared_ptr<adapter::Chain>* c, std::shared_ptr<adapter::Indexer>* i) {
    made[chain] = network;
    auto bc = std::make_shared<adapter::BitcoinChain>(chain);
    *i = std::make_shared<adapter::BitcoinIndexer>(bc, adapter::IndexerSettings{network, 0, chain});
    *c = bc;
    return Status::OK();
  });
  ASSERT_TRUE(rt.InitRuntime("btc,doge", "mongo", "2", "0", true).ok());
  EXPECT_EQ(made, (std::map<std::string, std::string>{{"btc", "regtest"}, {"doge", "mainnet"}}));
  EXPECT_EQ(rt.chainList(), (std::vector<std::string>{"btc", "doge"}));
}

TEST_F(BlockLoopTest, UnknownChainNameIsRefused) {
  StartNode(0, 1);
  Configure("2", 0);
  Runtime rt;
  // One unknown name in the list fails the whole initialization, and the message quotes that name.
  Status s = rt.InitRuntime("btc,eth", "mongo", "2", "0", true);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.message().find("unknown chain name \"eth\""), std::string::npos) << s.message();
}

TEST_F(BlockLoopTest, ChainSourcesOffCreatesNoAdapters) {
  StartNode(0, 1);
  Configure("2", 0);
  Runtime rt;
  // With the last argument false the store opens but no adapter exists, so a run makes no call to
  // the node.
  ASSERT_TRUE(rt.InitRuntime("btc", "mongo", "2", "0", false).ok());
  EXPECT_NE(rt.db(), nullptr);
  EXPECT_EQ(rt.chainAdapter("btc"), nullptr);
  rt.IndexerRun("2");
  EXPECT_EQ(node_->TotalCalls(), 0);
}

// The owner of a PIN behind a funding input needs the funding output's value: the catch-up
// asks for it while it fetches the block ahead, once, and the owner is the one the rule gives.
// The token ledger reads the transactions of the Dogecoin block just indexed without asking
// the node: the loop installs the indexer's cache (here no adapter is registered to ask).
TEST_F(BlockLoopTest, ADogecoinBlockLeavesItsTransactionsInTheLookupCache) {
  // The fixture's node is replaced by a default one fed merge-mined Dogecoin blocks: block 0 is
  // empty and block 1 holds tx.
  node_ = std::make_unique<FakeChainNode>();
  ChainBuilder doge;
  doge.SetVersion(kiv::testing::kDogeMergeMinedVersion);
  const chain::Transaction tx = kiv::testing::TxBuilder()
                                    .AddInput(kiv::testing::FakeHash("d"), 0, Bytes{0x51})
                                    .AddOutput(5, kiv::testing::P2pkhScript(KeyHash("doge")))
                                    .Build();
  node_->AddBlock(kiv::testing::FakeDogeBlockFrom(doge.AddBlock()));
  node_->AddBlock(kiv::testing::FakeDogeBlockFrom(doge.AddBlock({tx})));
  Configure("2", 0);
  auto rt = Start("doge", "2");
  rt->IndexerRun("2");
  EXPECT_EQ(Meta(*rt, "doge_sync_height"), "1");
  // After the run, the lookup is answered from the cache the indexer left behind, as the zero
  // getrawtransaction count confirms.
  Result<chain::Transaction> found = adapter::GetTransactionWithCache("doge", tx.TxidHex());
  // The cache is process-wide, so it is reset before any ASSERT that could end the test and leave
  // it set for other tests.
  adapter::SetDogeTxCache(adapter::DogeTxCache{});
  ASSERT_TRUE(found.ok()) << found.status().message();
  EXPECT_EQ(found->Txid(), tx.Txid());
  EXPECT_EQ(node_->CallCount("getrawtransaction"), 0);
}

// Input 0 spends the 1000-value funding output and input 1 carries the envelope, so the PIN id
// ends in i1. Output 0 is also worth 1000, so the value ahead of input 1 fills output 0 exactly
// and the PIN lands in output 1, paid to "owner".
TEST_F(BlockLoopTest, APinOnTheSecondInputGetsTheOwnerThatTheFundingValueGives) {
  StartNode(0, 1);
  const chain::Transaction funding =
      kiv::testing::TxBuilder()
          .AddInput(kiv::testing::FakeHash("coins"), 0, {}, {kiv::testing::FakeBytes("s", 64)})
          .AddOutput(1000, kiv::testing::P2wpkhScript(KeyHash("payer")))
          .Build();
  AddBlockWithPin({funding});
  kiv::testing::Envelope env;
  env.path = "/protocols/buzz";
  env.body = "behind a funding input";
  const Bytes tapscript = kiv::testing::RevealTapscript(env, kiv::testing::FakeBytes("k2", 32));
  const chain::Transaction reveal =
      kiv::testing::TxBuilder()
          .AddInput(funding.Txid(), 0, {}, {kiv::testing::FakeBytes("sig", 64)})
          .AddInput(kiv::testing::FakeHash("commit"), 0, {}, kiv::testing::RevealWitness(tapscript))
          .AddOutput(1000, kiv::testing::P2wpkhScript(KeyHash("payer")))
          .AddOutput(546, kiv::testing::P2wpkhScript(KeyHash("owner")))
          .Build();
  AddBlockWithPin({reveal});
  Configure("2", 0);

  auto rt = Start("btc", "2");
  rt->IndexerRun("2");
  pin::PinInscription p;
  ASSERT_TRUE(rt->db()->GetPinInscriptionByKey(reveal.TxidHex() + "i1", p).ok());
  EXPECT_EQ(p.Address,
            chain::ScriptAddress(chain::View(kiv::testing::P2wpkhScript(KeyHash("owner"))),
                                 chain::BitcoinRegtest()));
  EXPECT_EQ(p.Output, reveal.TxidHex() + ":1");
  // Exactly one getrawtransaction for the funding txid: the value is fetched once, during the
  // catch-up.
  EXPECT_EQ(node_->CallCount("getrawtransaction", funding.TxidHex()), 1);
}

// The same chain is indexed in both modes. In full-node mode, the spend in block 2 moves block 1's
// PIN to the buyer and writes one history record keyed by PIN id, "_", new location and "_".
// Without it, the PIN stays where it was and no history is written.
TEST_F(BlockLoopTest, FullNodeModeFollowsAMove) {
  for (bool full_node : {true, false}) {
    SCOPED_TRACE(full_node);
    // A fresh directory per iteration keeps the two modes' stores apart.
    kiv::testing::TempDir dir;
    const chain::Transaction t = ChainWithAMove(dir, full_node);
    const chain::Transaction& spend = mover_;

    auto rt = Start("btc", "2");
    rt->IndexerRun("2");
    pin::PinInscription p;
    ASSERT_TRUE(rt->db()->GetPinInscriptionByKey(PinId(t), p).ok());
    const std::string buyer =
        chain::ScriptAddress(chain::View(kiv::testing::P2wpkhScript(KeyHash("buyer"))),
                             chain::BitcoinRegtest());
    std::vector<std::string> history;
    ASSERT_TRUE(rt->db()
                    ->TransferDb()
                    .ScanPrefix(PinId(t) + "_", store::Direction::kForward,
                                [&](std::string_view k, std::string_view) {
                                  history.emplace_back(k);
                                  return true;
                                })
                    .ok());
    if (full_node) {
      EXPECT_EQ(p.Address, buyer);
      EXPECT_TRUE(p.IsTransfered);
      EXPECT_EQ(p.Location, spend.TxidHex() + ":0:0");
      EXPECT_EQ(p.Output, spend.TxidHex() + ":0");
      ASSERT_EQ(history.size(), 1u);
      EXPECT_TRUE(history[0].starts_with(PinId(t) + "_" + spend.TxidHex() + ":0:0_")) << history[0];
    } else {
      EXPECT_NE(p.Address, buyer);
      EXPECT_FALSE(p.IsTransfered);
      EXPECT_TRUE(history.empty());
    }
    // The runtime closes before dir leaves scope at the end of the iteration. reveals_ is cleared
    // because ChainWithAMove reads reveals_[1] from a list it expects to start empty.
    rt.reset();
    reveals_.clear();
  }
}

// A crash can stop a block anywhere after its PINs are written and before its height is
// recorded; indexing the block again must leave one history record and the moved PIN.
TEST_F(BlockLoopTest, AMoveIndexedAgainAfterACrashIsRecordedOnce) {
  enum class CrashPoint { kBeforeTheMove, kAfterTheMove };
  for (CrashPoint crash : {CrashPoint::kBeforeTheMove, CrashPoint::kAfterTheMove}) {
    SCOPED_TRACE(static_cast<int>(crash));
    kiv::testing::TempDir dir;
    reveals_.clear();
    const chain::Transaction t = ChainWithAMove(dir, true);

    auto rt = Start("btc", "2");
    rt->IndexerRun("2");
    pin::PinInscription moved;
    ASSERT_TRUE(rt->db()->GetPinInscriptionByKey(PinId(t), moved).ok());
    ASSERT_TRUE(moved.IsTransfered);

    // Back to the state the crash left: the block's height not recorded and, for a crash
    // between the history and the move, the PIN still in its genesis output.
    ASSERT_TRUE(rt->db()->MetaDb().Put("btc_sync_height", "1").ok());
    // For the earlier crash point, the PIN is rewritten to its genesis output and location, so the
    // rerun must perform the move itself. The later crash point leaves the moved PIN in place and
    // checks that the move is not repeated.
    if (crash == CrashPoint::kBeforeTheMove) {
      pin::PinInscription genesis = moved;
      genesis.IsTransfered = false;
      genesis.Output = t.TxidHex() + ":0";
      genesis.Location = t.TxidHex() + ":0:0";
      ASSERT_TRUE(rt->db()->BatchInsertPins(std::vector<pin::PinInscription>{genesis}).ok());
    }
    rt.reset();
    rt = Start("btc", "2");
    rt->IndexerRun("2");

    pin::PinInscription p;
    ASSERT_TRUE(rt->db()->GetPinInscriptionByKey(PinId(t), p).ok());
    // Either way the rerun must end with the same record as the first run, one history entry, and
    // two block records for heights 1 and 2.
    EXPECT_EQ(p, moved);
    int histories = 0;
    ASSERT_TRUE(rt->db()
                    ->TransferDb()
                    .ScanPrefix(PinId(t) + "_", store::Direction::kForward,
                                [&](std::string_view, std::string_view) {
                                  ++histories;
                                  return true;
                                })
                    .ok());
    EXPECT_EQ(histories, 1);
    EXPECT_EQ(rt->db()->CountOrZero("blocks"), 2);
    rt.reset();
  }
}

}  // namespace
}  // namespace kiv::indexer
