// The Dogecoin adapter and indexer against a fake Dogecoin node: merge-mined blocks rebuilt
// from the verbose header and the raw bytes, PINs in signature scripts, the block's
// transaction cache, the owner fallback, and blocks the node gives unreadable.
#include <gtest/gtest.h>

#include "adapter/dogecoin/dogecoin_chain.h"
#include "adapter/dogecoin/dogecoin_indexer.h"
#include "adapter/tx_lookup.h"
#include "adapter_fixture.h"
#include "chain/classify.h"
#include "support/chain_feed.h"

namespace kiv::adapter::testing {
namespace {

// Mainnet address parameters, used to build the node's blocks and to turn owner scripts into
// expected address text.
const chain::NetworkParams& DogeNet() {
  return chain::DogecoinMainnet().address;
}

// Key-hash script of a fake key named by name; DogeOwner turns it into the mainnet address text a
// pin reports.
Bytes DogeOwnerScript(const std::string& name) {
  return P2pkhScript(Hash160Of(FakePublicKey(name)));
}
std::string DogeOwner(const std::string& name) {
  return chain::ScriptAddress(chain::View(DogeOwnerScript(name)), DogeNet());
}

// A signature script carrying a PIN in the direct form, ending like a key-hash spend.
Bytes DirectPin(const std::string& path, const std::string& body) {
  Bytes sig = FakeBytes("sig", 71);
  // A 71-byte push starting 0x30 is signature-like, as in a key-hash spend, so it is not read as
  // body.
  sig[0] = 0x30;
  return ScriptBuilder()
      .Push("zorbit")
      .Push("create")
      .Push("text/plain")
      .Push("0")
      .Push("1.0.0")
      .Push(path)
      .Push(body)
      .Push(sig)
      .Push(FakePublicKey("spender"))
      .Build();
}

// SetUp creates the fake node before Configure, which copies the node's settings into the Doge
// config; the chain is initialised only after that, and the builder starts merge-mined.
class DogeNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    node_ = std::make_unique<FakeChainNode>();
    Configure({});
    chain_ = std::make_shared<DogecoinChain>();
    ASSERT_TRUE(chain_->InitChain().ok());
    indexer_ = std::make_shared<DogecoinIndexer>(chain_, IndexerSettings{"mainnet", 0, "doge"});
    indexer_->InitIndexer();
    builder_.SetVersion(kDogeMergeMinedVersion);
  }
  // Undoes shared state a test may set: the installed transaction cache, the "doge" adapter
  // registration and the configuration.
  void TearDown() override {
    SetDogeTxCache(DogeTxCache{});
    SetChainAdapter("doge", nullptr);
    UseConfig(nullptr);
  }
  // edit runs after the node's settings are filled in, so a test can change any field, Doge
  // included.
  void Configure(const std::function<void(AllConfig&)>& edit) {
    UseConfig(nullptr, [&](AllConfig& c) {
      c.Doge = node_->Config();
      if (edit) edit(c);
    });
  }
  // Each block goes to both the builder and the fake node; merge_mined=false mines with a version
  // other than kDogeMergeMinedVersion.
  int64_t Mine(const std::vector<chain::Transaction>& txs, bool merge_mined = true) {
    builder_.SetVersion(merge_mined ? kDogeMergeMinedVersion : 0x00620004);
    node_->AddBlock(FakeDogeBlockFrom(builder_.AddBlock(txs), DogeNet()));
    return builder_.tip_height();
  }
  // The builder's copy of the block at height h; at() throws for a height never mined.
  const chain::Block& BlockAt(int64_t h) const {
    return builder_.blocks().at(static_cast<size_t>(h));
  }

  std::unique_ptr<FakeChainNode> node_;
  std::shared_ptr<DogecoinChain> chain_;
  std::shared_ptr<DogecoinIndexer> indexer_;
  ChainBuilder builder_;
};

TEST_F(DogeNodeTest, MergeMinedAndPlainBlocksAreRebuiltWhole) {
  const chain::Transaction pin =
      TxBuilder()
          .AddInput(FakeHash("a"), 0, DirectPin("/protocols/simplebuzz", "wow"))
          .AddOutput(100000000, DogeOwnerScript("alice"))
          .Build();
  // Both kinds must come back identical to what was mined: hash, header bytes and transactions.
  for (bool merge_mined : {true, false}) {
    SCOPED_TRACE(merge_mined);
    const int64_t h = Mine({pin}, merge_mined);
    Result<chain::Block> got = chain_->GetBitcoinBlock(h);
    ASSERT_TRUE(got.ok()) << got.status().message();
    EXPECT_EQ(got->HashHex(), BlockAt(h).HashHex());
    EXPECT_EQ(got->header.Encode(), BlockAt(h).header.Encode());
    // The coinbase the builder adds, then pin.
    ASSERT_EQ(got->transactions.size(), 2u);
    EXPECT_EQ(got->transactions[1].Txid(), pin.Txid());
    // The root recomputed from the rebuilt list matching the header's shows the transactions came
    // back complete and in order.
    EXPECT_EQ(got->ComputeMerkleRoot(), got->header.merkle_root);
  }
}

TEST_F(DogeNodeTest, BlockScanFindsSignatureScriptPinsAndCachesEveryTransaction) {
  const chain::Transaction direct =
      TxBuilder()
          .AddInput(FakeHash("a"), 0, DirectPin("/protocols/simplebuzz", "wow"))
          .AddOutput(100000000, DogeOwnerScript("alice"))
          .Build();
  const chain::Transaction plain = TxBuilder()
                                       .AddInput(FakeHash("b"), 1, Bytes{0x51})
                                       .AddOutput(5, DogeOwnerScript("bob"))
                                       .Build();
  const int64_t h = Mine({direct, plain});

  BlockPins got = indexer_->CatchPins(h);
  ASSERT_TRUE(got.node_failure.ok()) << got.node_failure.message();
  ASSERT_EQ(got.pins.size(), 1u);
  const pin::PinInscription& p = got.pins[0];
  EXPECT_EQ(p.Id, direct.TxidHex() + "i0");
  EXPECT_EQ(p.Address, DogeOwner("alice"));
  EXPECT_EQ(p.ChainName, "doge");
  EXPECT_EQ(p.GenesisHeight, h);
  // Position in the block; the coinbase holds 0.
  EXPECT_EQ(p.TxIndex, 1);
  EXPECT_EQ(p.Path, "/protocols/simplebuzz");
  EXPECT_EQ(got.spent_outpoints.size(), 3u);  // the coinbase's too

  // Every transaction of the block, coinbase included, is in the cache; once installed, the
  // chain-neutral lookup answers from it without asking the node.
  std::shared_ptr<const DogeTxCache> cache = indexer_->TxCache();
  ASSERT_TRUE(cache);
  // The coinbase, direct and plain.
  EXPECT_EQ(cache->size(), 3u);
  InstallDogeTxCache(*indexer_);
  SetChainAdapter("doge", chain_);
  // The call count must not grow during the lookups, so each answer came from the cache.
  const int64_t calls = node_->TotalCalls();
  for (const chain::Transaction& tx : BlockAt(h).transactions) {
    Result<chain::Transaction> found = GetTransactionWithCache("doge", tx.TxidHex());
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found->Txid(), tx.Txid());
  }
  EXPECT_EQ(node_->TotalCalls(), calls);
  // Mempool PINs come from the same input pass.
  MempoolPins mempool = indexer_->CatchMempoolPins({ChainTx(direct), ChainTx(plain)});
  ASSERT_EQ(mempool.pins.size(), 1u);
  EXPECT_EQ(mempool.pins[0].GenesisHeight, -1);
}

// The PIN rides on input 1, behind an input whose spent output the owner rule must weigh.
TEST_F(DogeNodeTest, OwnerFallsBackToOutputZeroOnlyWhenTheNodeSaysTheOutputIsUnknown) {
  const chain::Transaction funding =
      TxBuilder().AddInput(FakeHash("coins"), 0).AddOutput(1000, DogeOwnerScript("payer")).Build();
  Mine({funding});
  const chain::Transaction carrier =
      TxBuilder()
          .AddInput(chain::OutPoint{funding.Txid(), 0})
          .AddInput(FakeHash("c"), 0, DirectPin("/info/name", "shibe"))
          .AddOutput(546, DogeOwnerScript("alice"))
          .AddOutput(10000, DogeOwnerScript("bob"))
          .Build();
  const int64_t h = Mine({carrier});

  // Traced: input 0 brings 1000, so the carrier at input 1 starts at value 1000; output 0 spans 0
  // to 546 and output 1 546 to 10546, so the PIN lands in output 1: owner bob, Id suffix i1.
  BlockPins clean = indexer_->CatchPins(h);
  ASSERT_TRUE(clean.node_failure.ok());
  ASSERT_EQ(clean.pins.size(), 1u);
  EXPECT_EQ(clean.pins[0].Address, DogeOwner("bob"));
  EXPECT_EQ(clean.pins[0].Id, carrier.TxidHex() + "i1");

  // Transient faults (HTTP 503, RPC -28) must surface as node_failure so the block is read again;
  // only RPC -5, the funding being unknown, lets the owner fall back to output 0 (alice, i0).
  struct Case {
    std::string name;
    FakeFault fault;
    bool retried;
    std::string owner;
  } cases[] = {
      {"http_503", FakeFault::Http(503, "Work queue depth exceeded"), true, ""},
      {"node_starting", FakeFault::RpcError(-28, "Loading block index..."), true, ""},
      {"no_such_transaction", FakeFault::RpcError(-5, "No such mempool or blockchain transaction"),
       false, DogeOwner("alice")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFault fault = c.fault;
    // The fault hits only getrawtransaction calls whose first parameter is the funding txid; other
    // calls still answer.
    fault.first_param = funding.TxidHex();
    node_->InjectFault("getrawtransaction", fault);
    BlockPins got = indexer_->CatchPins(h);
    node_->ClearFaults();
    EXPECT_EQ(!got.node_failure.ok(), c.retried) << got.node_failure.message();
    if (c.retried) continue;
    ASSERT_EQ(got.pins.size(), 1u);
    EXPECT_EQ(got.pins[0].Address, c.owner);
    EXPECT_EQ(got.pins[0].Id, carrier.TxidHex() + "i0");
  }
  // Read again once the node answers: the owner the value rule gives, not a guess.
  BlockPins again = indexer_->CatchPins(h);
  ASSERT_EQ(again.pins.size(), 1u);
  EXPECT_EQ(again.pins[0].Address, DogeOwner("bob"));
}

// What the node answers for the block, and what the fetch makes of it.
struct BadBlockCase {
  std::string name;
  std::function<void(FakeBlock&)> spoil;
  std::string message_start;
};

TEST_F(DogeNodeTest, UnreadableBlocksAreErrorsAndNotRecorded) {
  const chain::Transaction pin = TxBuilder()
                                     .AddInput(FakeHash("a"), 0, DirectPin("/info/name", "x"))
                                     .AddOutput(1, DogeOwnerScript("alice"))
                                     .Build();
  builder_.SetVersion(kDogeMergeMinedVersion);
  const chain::Block& block = builder_.AddBlock({pin});
  const FakeBlock good = FakeDogeBlockFrom(block, DogeNet());
  const Bytes raw = HexDecode(good.hex).value();
  // Bytes before the transaction count: the total less one count byte and both transactions, as a
  // count of 2 fits in one byte.
  const size_t header_and_proof = raw.size() - 1 - block.transactions[0].size() - pin.size();
  const std::vector<BadBlockCase> cases = {
      {"bits", [](FakeBlock& b) { b.bits = "1e0fzz"; },
       "failed to parse bits: failed to parse hex uint32: "},
      {"previous_hash", [](FakeBlock& b) { b.previousblockhash = "12"; },
       "failed to parse previous block hash: "},
      {"not_hex", [](FakeBlock& b) { b.hex = "zz" + b.hex.substr(2); },
       "failed to decode block hex: "},
      {"cut_in_the_proof", [&](FakeBlock& b) { b.hex = good.hex.substr(0, 2 * 200); },
       "failed to parse transactions: AuxPoW block too short for "},
      // A count announcing two more length bytes than there are: no empty block.
      {"cut_count",
       [&](FakeBlock& b) { b.hex = good.hex.substr(0, 2 * header_and_proof) + "fd01"; },
       "failed to parse transactions: block too short for tx count at offset "},
      {"cut_transaction", [&](FakeBlock& b) { b.hex = good.hex.substr(0, good.hex.size() - 2); },
       "failed to parse transactions: failed to parse tx 1: "},
  };
  // Each spoiled block is stacked on the tip, read by height and popped, so every case uses the
  // same height and good can take it afterwards.
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    FakeBlock bad = good;
    cases[i].spoil(bad);
    node_->AddBlock(bad);
    const int64_t h = node_->TipHeight();
    Result<chain::Block> got = chain_->GetBitcoinBlock(h);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.status().code(), StatusCode::kCorruption);
    // rfind at position 0 is a starts-with test.
    EXPECT_EQ(got.status().message().rfind(cases[i].message_start, 0), 0u)
        << got.status().message();
    // No pins and a failure, so the height is not recorded as empty.
    BlockPins pins = indexer_->CatchPins(h);
    EXPECT_TRUE(pins.pins.empty());
    EXPECT_FALSE(pins.node_failure.ok());
    node_->PopBlock();
  }
  // The good block at that height still gives its pin, so nothing from the failed reads stayed
  // behind.
  node_->AddBlock(good);
  EXPECT_EQ(indexer_->CatchPins(node_->TipHeight()).pins.size(), 1u);
}

TEST_F(DogeNodeTest, FailedCallsNameTheirStepAndStayTransient) {
  const int64_t h = Mine({});
  const std::string hash = BlockAt(h).HashHex();
  struct Case {
    std::string name;
    // Which getblock call the fault targets: 1 for the verbose one, 0 for the raw one.
    int64_t verbosity;
    FakeFault fault;
    std::string message_start;
    StatusCode code;
  } cases[] = {
      {"verbose_503", 1, FakeFault::Http(503, "busy"),
       "GetBlockVerbose failed: ", StatusCode::kUnavailable},
      {"raw_503", 0, FakeFault::Http(503, "busy"),
       "getblock raw failed: ", StatusCode::kUnavailable},
      {"raw_not_a_string", 0, FakeFault::Http(200, R"({"result":{"hex":"00"},"error":null})"),
       "failed to unmarshal block hex: ", StatusCode::kCorruption},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFault fault = c.fault;
    fault.first_param = hash;
    node_->InjectFault("getblock", fault);
    // The verbose call comes first; for the raw one it passes (the newer rule wins once).
    if (c.verbosity == 0)
      node_->InjectFault("getblock", FakeFault::Delay(std::chrono::milliseconds(0)), 1);
    Result<chain::Block> got = chain_->getBlockByRPC(hash);
    node_->ClearFaults();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.status().message().rfind(c.message_start, 0), 0u) << got.status().message();
    // A 503 maps to kUnavailable; a 200 answer whose result is not a hex string maps to
    // kCorruption.
    EXPECT_EQ(got.status().code(), c.code) << got.status().message();
  }
}

// Mainnet and testnet pick their own parameters; "regtest", "signet" and the empty name all pick
// regtest.
TEST(DogeIndexerNetwork, NamesSelectDogecoinParametersAndAnyOtherRegtest) {
  // Comparing GetAddress with ScriptAddress under the wanted parameters shows which parameters the
  // indexer took.
  const Bytes script = P2pkhScript(Bytes(20, 0x42));
  const struct {
    const char* name;
    const chain::DogecoinNetwork& want;
  } cases[] = {
      {"mainnet", chain::DogecoinMainnet()}, {"testnet", chain::DogecoinTestnet()},
      {"regtest", chain::DogecoinRegtest()}, {"signet", chain::DogecoinRegtest()},
      {"", chain::DogecoinRegtest()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DogecoinIndexer indexer(std::make_shared<DogecoinChain>(), {c.name, 0, "doge"});
    indexer.InitIndexer();
    EXPECT_EQ(indexer.network().name, c.want.address.name);
    EXPECT_EQ(indexer.GetAddress(chain::View(script)),
              chain::ScriptAddress(chain::View(script), c.want.address));
  }
}

}  // namespace
}  // namespace kiv::adapter::testing
