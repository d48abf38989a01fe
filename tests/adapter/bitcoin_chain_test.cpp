/*
 * Tests BitcoinChain against the fake node: height lookups and their fallbacks, block and
 * block-message decoding, transaction and output-value reads, fees, creator addresses and the
 * initial height. Each test mines blocks through the fixture, then compares what the chain returns
 * with the builder's own blocks. Faults injected per node method show which calls the chain falls
 * back from and which failures it returns. ScopedTimeZone fixes the process time zone for the
 * tests that check local time texts.
 */
#include "adapter/bitcoin/bitcoin_chain.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "adapter_fixture.h"
#include "support/chain_feed.h"

namespace kiv::adapter::testing {
namespace {

class BitcoinChainTest : public AdapterNodeTest {};

TEST_F(BitcoinChainTest, BestHeightFallsBackToBlockCountThenZero) {
  // The first mined block is height 0, so two blocks give a best height of 1.
  Mine();
  Mine();
  EXPECT_EQ(chain_->GetBestHeight(), 1);
  node_->InjectFault("getblockchaininfo", FakeFault::RpcError(-1, "busy"));
  // With getblockchaininfo failing, the height still comes from getblockcount; only when both fail
  // is 0 returned.
  EXPECT_EQ(chain_->GetBestHeight(), 1);
  EXPECT_GE(node_->CallCount("getblockcount"), 1);
  node_->InjectFault("getblockcount", FakeFault::RpcError(-1, "busy"));
  EXPECT_EQ(chain_->GetBestHeight(), 0);
}

TEST_F(BitcoinChainTest, OperationsBeforeInitChainFailCleanly) {
  // Never initialized, so every call must fail or return an empty result rather than reach the
  // node.
  BitcoinChain fresh("btc");
  EXPECT_EQ(fresh.GetBestHeight(), 0);
  EXPECT_FALSE(fresh.GetBlock(0).ok());
  EXPECT_FALSE(fresh.GetBlockMsg(0).has_value());
}

TEST_F(BitcoinChainTest, GetBlockDecodesTheWitnessBlock) {
  TxBuilder b;
  b.AddInput(FakeHash("in"), 0, {}, Reveal(Envelope{}));
  b.AddOutput(546, OwnerScript("alice"));
  const int64_t h = Mine({b.Build()});
  Result<ChainBlock> got = chain_->GetBlock(h);
  ASSERT_TRUE(got.ok()) << got.status().message();
  const chain::Block* block = BitcoinBlock(*got);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->HashHex(), BlockAt(h).HashHex());
  // Index 0 is the coinbase the builder adds to each block, index 1 the transaction with the
  // reveal witness.
  ASSERT_EQ(block->transactions.size(), 2u);
  EXPECT_TRUE(block->transactions[1].HasWitness());

  Result<int64_t> time = chain_->GetBlockTime(h);
  ASSERT_TRUE(time.ok()) << time.status().message();
  EXPECT_EQ(*time, BlockAt(h).header.time);
  EXPECT_FALSE(chain_->GetBlock(h + 1).ok());
  EXPECT_FALSE(chain_->GetBlockTime(h + 1).ok());
}

// Sets the process time zone for the test's lifetime.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    // The previous value is saved so the destructor can restore it, or unset TZ if there was none;
    // tzset makes localtime use the new zone.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST_F(BitcoinChainTest, BlockMsgCarriesTheMerkleRootAndLocalTime) {
  ScopedTimeZone tz("UTC-8");  // eight hours east of UTC
  const int64_t h = Mine();    // block time 1700000000: 2023-11-14 22:13:20 UTC
  std::optional<pin::BlockMsg> msg = chain_->GetBlockMsg(h);
  ASSERT_TRUE(msg.has_value());
  const chain::Block& block = BlockAt(h);
  EXPECT_EQ(msg->BlockHash, block.HashHex());
  EXPECT_EQ(msg->Target, Display(block.header.merkle_root));
  // 22:13:20 UTC plus eight hours crosses midnight, giving 06:13:20 on the next day.
  EXPECT_EQ(msg->Timestamp, "2023-11-15 06:13:20");
  EXPECT_EQ(msg->Size, static_cast<int64_t>(block.Encode().size()));
  EXPECT_GT(msg->Weight, 0);
  // Mine() with no transactions yields a block with only the coinbase.
  EXPECT_EQ(msg->TransactionNum, 1);
  ASSERT_TRUE(msg->Transaction.has_value());
  EXPECT_EQ(*msg->Transaction, std::vector<std::string>{block.transactions[0].TxidHex()});

  EXPECT_FALSE(chain_->GetBlockMsg(h + 1).has_value());
  node_->InjectFault("getblock", FakeFault::RpcError(-1, "busy"));
  // A failing getblock yields no message rather than a partial one.
  EXPECT_FALSE(chain_->GetBlockMsg(h).has_value());
}

TEST_F(BitcoinChainTest, BlockByHashRefusesTextsThatAreNoHash) {
  const int64_t h = Mine();
  Result<rpc::BlockInfo> info = chain_->GetBlockByHash(BlockAt(h).HashHex());
  ASSERT_TRUE(info.ok()) << info.status().message();
  EXPECT_EQ(info->height, h);
  const int64_t calls = node_->TotalCalls();
  EXPECT_FALSE(chain_->GetBlockByHash("not a hash").ok());
  // An unchanged total call count shows the text is refused before any node request.
  EXPECT_EQ(node_->TotalCalls(), calls);
}

TEST_F(BitcoinChainTest, TransactionsAndTheirOutputValues) {
  TxBuilder b;
  b.AddInput(FakeHash("in"), 0).AddOutput(1234, OwnerScript("alice"));
  const chain::Transaction tx = b.Build();
  Mine({tx});
  Result<ChainTx> got = chain_->GetTransaction(tx.TxidHex());
  ASSERT_TRUE(got.ok()) << got.status().message();
  ASSERT_NE(BitcoinTx(*got), nullptr);
  EXPECT_EQ(BitcoinTx(*got)->TxidHex(), tx.TxidHex());

  Result<int64_t> v = chain_->GetValueByTx(tx.TxidHex(), 0);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, 1234);
  // The transaction has one output, so index 1 does not exist.
  EXPECT_FALSE(chain_->GetValueByTx(tx.TxidHex(), 1).ok());

  // A text that is no txid is asked for as the all-zero hash, and the node's refusal returned.
  const int64_t calls = node_->CallCount("getrawtransaction");
  EXPECT_FALSE(chain_->GetTransaction("xyz").ok());
  EXPECT_EQ(node_->CallCount("getrawtransaction"), calls + 1);
}

TEST_F(BitcoinChainTest, MempoolListSkipsTransactionsThatFailToLoad) {
  for (const char* seed : {"m1", "m2"}) {
    TxBuilder b;
    b.AddInput(FakeHash(seed), 0).AddOutput(1000, OwnerScript("alice"));
    node_->AddMempoolTx(FakeTxFrom(b.Build(), chain::BitcoinMainnet()));
  }
  node_->InjectFault("getrawtransaction", FakeFault::RpcError(-5, "gone"), 1);
  Result<std::vector<ChainTx>> txs = chain_->GetMempoolTransactionList();
  ASSERT_TRUE(txs.ok()) << txs.status().message();
  EXPECT_EQ(txs->size(), 1u);

  node_->InjectFault("getrawmempool", FakeFault::RpcError(-1, "busy"));
  EXPECT_FALSE(chain_->GetMempoolTransactionList().ok());
}

TEST_F(BitcoinChainTest, FeesAreExactInputsMinusOutputs) {
  // 0.29 coins is 28999999.999... as a binary double times 1e8; the amount must stay exact.
  TxBuilder funding;
  funding.AddInput(FakeHash("f"), 0)
      .AddOutput(29000000, OwnerScript("alice"))
      .AddOutput(123456789, OwnerScript("bob"));
  const chain::Transaction f = funding.Build();
  Mine({f});
  TxBuilder spend;
  spend.AddInput(chain::OutPoint{f.Txid(), 0})
      .AddInput(chain::OutPoint{f.Txid(), 1})
      .AddInput(FakeHash("unknown"), 3)  // not on the node: adds nothing
      .AddOutput(100000000, OwnerScript("carol"))
      .AddOutput(52000000, OwnerScript("alice"));
  const chain::Transaction s = spend.Build();
  const int64_t h = Mine({s});

  Result<TxSizeAndFees> fees = chain_->GetTxSizeAndFees(s.TxidHex());
  ASSERT_TRUE(fees.ok()) << fees.status().message();
  // 29000000 + 123456789 = 152456789 in, 100000000 + 52000000 = 152000000 out, so the fee is
  // 456789; the unknown input contributes nothing.
  EXPECT_EQ(fees->fee, 29000000 + 123456789 - 152000000);
  EXPECT_EQ(fees->size, static_cast<int64_t>(s.size()));
  EXPECT_EQ(fees->block_hash, BlockAt(h).HashHex());

  EXPECT_FALSE(chain_->GetTxSizeAndFees("nothex").ok());
  // Valid hex of txid length, but no such transaction on the node, so it still fails.
  EXPECT_FALSE(chain_->GetTxSizeAndFees(std::string(64, 'a')).ok());
}

TEST_F(BitcoinChainTest, CreatorIsTheOwnerOfTheFundingTransactionsCoins) {
  // payer -> funding -> (the PIN's carrier input spends funding:0)
  TxBuilder payer;
  payer.AddInput(FakeHash("p"), 0).AddOutput(50000, OwnerScript("alice"));
  const chain::Transaction p = payer.Build();
  TxBuilder funding;
  funding.AddInput(chain::OutPoint{p.Txid(), 0}).AddOutput(40000, OwnerScript("bob"));
  const chain::Transaction f = funding.Build();
  Mine({p, f});
  const auto& net = chain::BitcoinMainnet();
  // funding's first input spends payer:0, which pays alice, so alice is the creator.
  EXPECT_EQ(chain_->GetCreatorAddress(f.TxidHex(), 0, net), OwnerAddress("alice"));

  // Funding by a coinbase: newly mined coins have no earlier owner.
  const chain::Transaction& coinbase = BlockAt(builder_.tip_height()).transactions[0];
  // "errorAddr" is the text returned when no earlier owner can be found; an unknown txid gives it
  // too.
  EXPECT_EQ(chain_->GetCreatorAddress(coinbase.TxidHex(), 0, net), "errorAddr");
  EXPECT_EQ(chain_->GetCreatorAddress(std::string(64, 'e'), 0, net), "errorAddr");
  // The payer's own input is unknown to the node.
  EXPECT_EQ(chain_->GetCreatorAddress(p.TxidHex(), 0, net), "errorAddr");
}

TEST_F(BitcoinChainTest, InitialHeightComesFromTheSection) {
  Configure([](AllConfig& c) { c.Btc.InitialHeight = 844000; });
  // The section is read when asked, so the value set by Configure after SetUp is seen.
  EXPECT_EQ(chain_->GetInitialHeight(), 844000);
  ChainConfig own;
  own.InitialHeight = 7;
  // A configuration given to the constructor is used instead of the process-wide section.
  EXPECT_EQ(BitcoinChain("btc", own).GetInitialHeight(), 7);
}

TEST(LocalTimeTextTest, PadsEveryField) {
  ScopedTimeZone tz("UTC");
  // The epoch gives single-digit month, day and zero time fields, each padded to two digits.
  EXPECT_EQ(LocalTimeText(0), "1970-01-01 00:00:00");
  EXPECT_EQ(LocalTimeText(1709251199), "2024-02-29 23:59:59");
}

}  // namespace
}  // namespace kiv::adapter::testing
