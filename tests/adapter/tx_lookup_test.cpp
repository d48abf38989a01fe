/*
 * Tests how a transaction is looked up by chain name and txid. For "doge", a lookup first checks
 * the Dogecoin transaction cache and only asks the adapter on a miss. Other chains always go to
 * their registered adapter, and a chain with no adapter is refused by name. A transaction whose
 * held form cannot be converted is refused with its type name. The conversion to the Bitcoin form
 * drops the witness and keeps every other field. The fixture's TearDown clears both adapter slots
 * and the cache, so no test leaves global state for the next.
 */
#include "adapter/tx_lookup.h"

#include <gtest/gtest.h>

#include "adapter_fixture.h"

namespace kiv::adapter::testing {
namespace {

// One input with sequence 0xfffffffe, an optional 64-byte witness, one 777-unit output and lock
// time 99; the copy test checks these exact values survive the conversion.
chain::Transaction SomeTx(const std::string& seed, bool witness = false) {
  TxBuilder b;
  std::vector<Bytes> w;
  if (witness) w = {FakeBytes(seed, 64)};
  b.AddInput(FakeHash(seed), 1, FakeBytes("sig" + seed, 10), w, 0xfffffffe)
      .AddOutput(777, OwnerScript("alice"))
      .LockTime(99);
  return b.Build();
}

// A block with a default header whose only transaction is `tx`, used to seed the Dogecoin cache.
std::shared_ptr<const chain::Block> BlockOf(const chain::Transaction& tx) {
  return std::make_shared<const chain::Block>(chain::Block{{}, {tx}});
}

class TxLookupTest : public AdapterNodeTest {
 protected:
  // Resets the adapter slots and the cache, which are process-wide, before the base fixture tears
  // down the node.
  void TearDown() override {
    SetChainAdapter("btc", nullptr);
    SetChainAdapter("doge", nullptr);
    SetDogeTxCache(DogeTxCache{});
    AdapterNodeTest::TearDown();
  }
};

// Only `on_node` is mined, so the node knows it; only `cached` is in the cache, so a hit makes no
// node call and a miss makes exactly one getrawtransaction call.
TEST_F(TxLookupTest, DogecoinTransactionsOfTheLastBlockNeedNoNodeCall) {
  // The node (standing in for a Dogecoin node) knows one transaction, the cache another.
  SetChainAdapter("doge", chain_);
  const chain::Transaction cached = SomeTx("cached");
  const chain::Transaction on_node = SomeTx("on node");
  Mine({on_node});
  SetDogeTxCache(DogeTxCache(BlockOf(cached)));

  Result<chain::Transaction> hit = GetTransactionWithCache("doge", cached.TxidHex());
  ASSERT_TRUE(hit.ok()) << hit.status().message();
  EXPECT_EQ(hit->TxidHex(), cached.TxidHex());
  EXPECT_EQ(node_->CallCount("getrawtransaction"), 0);

  Result<chain::Transaction> miss = GetTransactionWithCache("doge", on_node.TxidHex());
  ASSERT_TRUE(miss.ok()) << miss.status().message();
  EXPECT_EQ(miss->TxidHex(), on_node.TxidHex());
  EXPECT_EQ(node_->CallCount("getrawtransaction"), 1);
}

// The Dogecoin cache holds `tx`, yet the "btc" lookup ignores it and makes one node call, which
// fails because `tx` was never mined.
TEST_F(TxLookupTest, OtherChainsAlwaysAskTheirAdapter) {
  SetChainAdapter("btc", chain_);
  const chain::Transaction tx = SomeTx("btc");
  SetDogeTxCache(DogeTxCache(BlockOf(tx)));
  EXPECT_FALSE(GetTransactionWithCache("btc", tx.TxidHex()).ok());  // not on the node
  EXPECT_EQ(node_->CallCount("getrawtransaction"), 1);
  // No adapter is registered for "oxa" in this fixture, so the lookup fails with a message naming
  // the chain.
  Result<chain::Transaction> none = GetTransactionWithCache("oxa", tx.TxidHex());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.status().message(), "no chain adapter for oxa");
}

// An adapter whose transactions come in a form the lookup cannot convert.
class FormlessChain : public BitcoinChain {
 public:
  // Returns a ChainTx holding nothing, which the lookup reports with the type name "<nil>".
  Result<ChainTx> GetTransaction(std::string_view) override { return ChainTx{}; }
};

TEST_F(TxLookupTest, UnknownObjectFormsAreRefusedWithTheirTypeName) {
  SetChainAdapter("btc", std::make_shared<FormlessChain>());
  Result<chain::Transaction> tx = GetTransactionWithCache("btc", std::string(64, 'a'));
  ASSERT_FALSE(tx.ok());
  EXPECT_EQ(tx.status().message(), "unsupported tx type: <nil>");
}

TEST(CopyToBitcoinFormTest, KeepsEverythingButTheWitness) {
  const chain::Transaction tx = SomeTx("copy", /*witness=*/true);
  ASSERT_TRUE(tx.HasWitness());
  Result<chain::Transaction> copy = CopyToBitcoinForm(tx);
  ASSERT_TRUE(copy.ok()) << copy.status().message();
  EXPECT_FALSE(copy->HasWitness());
  // The witness is excluded from the txid, so dropping it leaves the id unchanged.
  EXPECT_EQ(copy->TxidHex(), tx.TxidHex());  // the id never covered the witness
  EXPECT_EQ(copy->version(), tx.version());
  EXPECT_EQ(copy->lock_time(), 99u);
  EXPECT_EQ(copy->inputs()[0].sequence, 0xfffffffeu);
  EXPECT_EQ(copy->outputs()[0].value, 777);
}

}  // namespace
}  // namespace kiv::adapter::testing
