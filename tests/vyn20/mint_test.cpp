// Mints: height limits, the mint count, mints of one block and one output, the unconfirmed
// mint becoming available, and retries of chain fetches.
#include "vyn20/keys.h"
#include "vyn20/ledger_fixture.h"

namespace kiv::vyn20::testing {
namespace {

class MintTest : public LedgerTest {
 protected:
  // Deploys a token at height 1 and returns its id.
  std::string Token(const std::string& extra = "", const std::string& count = "10") {
    // Each valid mint of this token is worth 50. The ledger's first block is height 1, so later
    // Block calls run the empty heights from 2 up to theirs.
    pin::PinInscription d = Deploy("deploy", DeployJson("vyn", "50", count, extra), 1);
    EXPECT_TRUE(Block(1, {d}).ok());
    return d.Id;
  }
};

TEST_F(MintTest, HeightLimitsAndTheMintCountFailWithTheirMessages) {
  // beginHeight 10, endHeight 20 and mintCount 2 allow at most 2 mints, each between heights 10
  // and 20 inclusive.
  const std::string id = Token("\"beginHeight\":\"10\",\"endHeight\":\"20\"", "2");
  struct Case {
    int64_t height;
    std::string message;  // "" passes
  } cases[] = {
      {9, "current block height is too low"},
      {21, "current block height is too low"},
      {10, ""},
      {20, ""},
      {15, "minting limit reached"},
  };
  // The counter gives each mint its own seed and so its own transaction. The heights go down as
  // well as up (21, then 10, then 15); the ledger runs a block again when it is at or below the
  // stored height.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    pin::PinInscription m = Mint("m" + std::to_string(++n), id, c.height);
    ASSERT_TRUE(Block(c.height, {m}).ok());
    auto h = History(m.Output);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->Msg, c.message.empty() ? "Mint successful" : c.message);
    EXPECT_EQ(h->Status, c.message.empty() ? 1 : -1);
    EXPECT_EQ(PointRecord(m.Output, id).has_value(), c.message.empty());
  }
  // Only the blocks at 10 and 20 mint, so 2 × 50 = 100. All five attempts count in TxCount.
  EXPECT_EQ(Tick(id).TotalMinted, 2u);
  EXPECT_EQ(Tick(id).TxCount, 5u);  // every mint record, valid or not
  EXPECT_EQ(Balance("minter", id)->Balance, Decimal(100));
}

// mintCount 2 with three mints in one block: a and b take both slots and c, listed last, is
// refused. The balance is 2 × 50 = 100 across two separate outputs.
TEST_F(MintTest, TwoMintsOfOneBlockSeeEachOthersCount) {
  const std::string id = Token("", "2");
  pin::PinInscription a = Mint("a", id, 5), b = Mint("b", id, 5), c = Mint("c", id, 5);
  ASSERT_TRUE(Block(5, {a, b, c}).ok());
  EXPECT_EQ(Tick(id).TotalMinted, 2u);
  EXPECT_EQ(History(c.Output)->Msg, "minting limit reached");
  EXPECT_EQ(Balance("minter", id)->Balance, Decimal(100));
  EXPECT_EQ(Balance("minter", id)->UtxoCount, 2);
}

TEST_F(MintTest, TwoMintsToOneOutputKeepBothAmounts) {
  const std::string id = Token();
  // Outputs 0 and 2 hold the PINs, and both name vout 1, so both amounts land on the receiver's
  // output 1.
  chain::Transaction tx = AddTx("shared", {{"minter"}, {"receiver"}, {"minter"}});
  const std::string content = "{\"id\":\"" + id + "\",\"vout\":\"1\"}";
  pin::PinInscription a = Pin(tx, 0, kMintPath, content, 6);
  pin::PinInscription b = Pin(tx, 2, kMintPath, content, 6);
  a.Address = b.Address = Address("minter");
  ASSERT_TRUE(Block(6, {a, b}).ok());
  const std::string point = tx.TxidHex() + ":1";
  auto rec = PointRecord(point, id);
  ASSERT_TRUE(rec);
  // The two mints add into one point record, 50 + 50 = 100. The receiver has one UTXO, even though
  // both PINs belong to the minter.
  EXPECT_EQ(rec->AmtChange, Decimal(100));
  EXPECT_EQ(rec->ToAddress, Address("receiver"));
  EXPECT_EQ(Balance("receiver", id)->Balance, Decimal(100));
  EXPECT_EQ(Balance("receiver", id)->UtxoCount, 1);
  EXPECT_EQ(History(point)->Amount, Decimal(100));
  EXPECT_EQ(Tick(id).TotalMinted, 2u);
}

TEST_F(MintTest, AMintInItsDeployTransactionAddsToThePremineOrTheDeployOutput) {
  // A mint PIN at output 1 of the deploy transaction mints onto the premine's output.
  pin::PinInscription d = Deploy("pd", DeployJson("pre", "50", "10", "\"premineCount\":\"2\""), 3);
  pin::PinInscription onto_premine =
      Pin(txs_.at(d.GenesisTransaction), 1, kMintPath, "{\"id\":\"" + d.Id + "\"}", 3);
  onto_premine.Address = Address("premine");
  // One whose vout names output 0 mints onto the deploy's own marker output.
  pin::PinInscription e = Deploy("md", DeployJson("mark", "50", "10"), 3);
  pin::PinInscription onto_marker = Pin(txs_.at(e.GenesisTransaction), 1, kMintPath,
                                        "{\"id\":\"" + e.Id + "\",\"vout\":\"0\"}", 3);
  onto_marker.Address = Address("premine");
  ASSERT_TRUE(Block(3, {d, e, onto_premine, onto_marker}).ok());  // the invariants hold

  // The second token has no premine; its mint names vout 0, so the deploy's output ends with 50
  // credited to the deployer.
  EXPECT_EQ(PointRecord(d.GenesisTransaction + ":1", d.Id)->AmtChange, Decimal(150));
  EXPECT_EQ(Balance("premine", d.Id)->Balance, Decimal(150));
  EXPECT_EQ(Balance("premine", d.Id)->UtxoCount, 1);
  EXPECT_EQ(PointRecord(e.Output, e.Id)->AmtChange, Decimal(50));
  EXPECT_EQ(Balance("deployer", e.Id)->Balance, Decimal(50));
  EXPECT_EQ(Balance("deployer", e.Id)->UtxoCount, 1);
}

TEST_F(MintTest, AnUnconfirmedMintBecomesAvailableWithItsHistoryAtTheBlockHeight) {
  const std::string id = Token();
  // Height -1 builds the unconfirmed form, with Number -1 and Timestamp 1700000000.
  pin::PinInscription m = Mint("mp", id, -1);
  ASSERT_TRUE(Mempool(m).ok());
  auto pending = PointRecord(m.Output, id);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->Status, kMintPending);
  EXPECT_EQ(History(m.Output)->Msg, "Pending confirmation");
  EXPECT_EQ(History(m.Output)->Status, 0);
  // While the mint is pending, its tick-history key carries height -1, it adds no balance and it
  // adds nothing to TotalMinted.
  EXPECT_EQ(KeysWithPrefix(keys::HistoryByTickPrefix(id)),
            std::vector<std::string>{keys::HistoryByTick(id, -1, 1700000000, m.Output)});
  EXPECT_FALSE(Balance("minter", id));
  EXPECT_EQ(Tick(id).TotalMinted, 0u);
  ASSERT_TRUE(Mempool(m).ok());  // heard again: nothing changes
  EXPECT_EQ(Tick(id).TotalMinted, 0u);

  // The block's copy of the PIN has its height, the same time stamp.
  m.GenesisHeight = 12;
  // Matches the height × 10 rule that Pin uses for confirmed PINs.
  m.Number = 120;
  ASSERT_TRUE(Block(12, {m}).ok());
  auto confirmed = PointRecord(m.Output, id);
  ASSERT_TRUE(confirmed);
  EXPECT_EQ(confirmed->Status, kAvailable);
  EXPECT_EQ(confirmed->BlockHeight, 12);
  auto h = History(m.Output);
  EXPECT_EQ(h->Status, 1);
  EXPECT_EQ(h->BlockHeight, 12);
  EXPECT_EQ(h->Msg, "Mint successful");
  // After confirmation only the height-12 key remains; the height -1 key does not stay alongside
  // it.
  EXPECT_EQ(KeysWithPrefix(keys::HistoryByTickPrefix(id)),
            std::vector<std::string>{keys::HistoryByTick(id, 12, 1700000000, m.Output)});
  EXPECT_EQ(KeysWithPrefix(keys::HistoryByAddressPrefix(Address("minter"), id)),
            std::vector<std::string>{
                keys::HistoryByAddress(Address("minter"), id, 12, 1700000000, m.Output)});
  EXPECT_EQ(Balance("minter", id)->Balance, Decimal(50));
  EXPECT_EQ(Tick(id).TotalMinted, 1u);
}

TEST_F(MintTest, AnUnconfirmedMintBeforeTheBeginHeightIsJudgedAgainInItsBlock) {
  const std::string id = Token("\"beginHeight\":\"10\"");
  pin::PinInscription m = Mint("early", id, -1);
  ASSERT_TRUE(Mempool(m).ok());
  // In the mempool the begin-height check already fails, and the failure is stored with status -1.
  EXPECT_EQ(History(m.Output)->Msg, "current block height is too low");
  EXPECT_EQ(History(m.Output)->Status, -1);
  m.GenesisHeight = 10;
  // The block at the begin height judges the mint again, so the earlier refusal does not stick.
  ASSERT_TRUE(Block(10, {m}).ok());
  EXPECT_EQ(History(m.Output)->Status, 1);
  EXPECT_EQ(Balance("minter", id)->Balance, Decimal(50));
}

TEST_F(MintTest, AnUnconfirmedMintThatItsBlockFindsInvalidLeavesNoPendingRecord) {
  // mintCount 1 leaves a single slot. `first` comes before `late` in the block and takes it.
  const std::string id = Token("", "1");
  pin::PinInscription late = Mint("late", id, -1);
  ASSERT_TRUE(Mempool(late).ok());
  ASSERT_EQ(PointRecord(late.Output, id)->Status, kMintPending);
  // Another mint of the block takes the only one left.
  pin::PinInscription first = Mint("first", id, 8);
  late.GenesisHeight = 8;
  ASSERT_TRUE(Block(8, {first, late}).ok());
  EXPECT_EQ(History(late.Output)->Msg, "minting limit reached");
  EXPECT_EQ(History(late.Output)->Status, -1);
  EXPECT_FALSE(PointRecord(late.Output, id));
  // Neither the pending point record nor an income key survives, so the minter's balance stays at
  // first's 50.
  EXPECT_TRUE(KeysWithPrefix(keys::Income(Address("minter"), id, late.Output)).empty());
  EXPECT_EQ(Balance("minter", id)->Balance, Decimal(50));
}

TEST_F(MintTest, MintsThatDoNotDecodeOrNameNoTokenLeaveNothing) {
  const std::string id = Token();
  chain::Transaction tx = AddTx("num", {{"minter"}});
  // vout is given as a JSON number here, and the second mint names a token that does not exist.
  // Unlike the height failures, these leave no history and no TxCount.
  pin::PinInscription number_vout = Pin(tx, 0, kMintPath, "{\"id\":\"" + id + "\",\"vout\":1}", 4);
  pin::PinInscription unknown = Mint("unknown", "nosuchtokeni0", 4);
  ASSERT_TRUE(Block(4, {number_vout, unknown}).ok());
  EXPECT_FALSE(History(number_vout.Output));
  EXPECT_FALSE(History(unknown.Output));
  EXPECT_EQ(Tick(id).TxCount, 0u);
}

TEST_F(MintTest, ABlockRetriedAfterAFetchFailureAppliesEachMintOnce) {
  const std::string id = Token();
  pin::PinInscription a = Mint("ra", id, 7), b = Mint("rb", id, 7);
  // The first mint is applied, the second meets an unreachable node.
  int64_t calls = 0;
  // inner keeps the original callbacks, which still read the fixture's maps.
  auto inner = ledger_->env();
  LedgerEnv env = inner;
  env.get_tx = [&](const std::string& chain,
                   const std::string& txid) -> Result<chain::Transaction> {
    // calls keeps counting across Block calls, so only the second fetch ever fails; every later
    // one passes through.
    if (++calls == 2) return Status::Unavailable("connection reset");
    return inner.get_tx(chain, txid);
  };
  ledger_ = std::make_unique<Ledger>(env);
  EXPECT_FALSE(Block(7, {a, b}).ok());
  EXPECT_EQ(Tick(id).TotalMinted, 1u);
  EXPECT_FALSE(History(b.Output));
  // The gap blocks 2 to 6 completed before block 7 failed, so the stored height stops at 6. The
  // first mint's effect is already stored (TotalMinted 1).
  EXPECT_EQ(*db_->MetaDb().Get(keys::SyncHeight("btc")), "6");
  // On the retry, mint a is not applied a second time: the total goes from 1 to 2, not 3, and the
  // balance is 2 × 50.
  ASSERT_TRUE(Block(7, {a, b}).ok());
  EXPECT_EQ(Tick(id).TotalMinted, 2u);
  EXPECT_EQ(Balance("minter", id)->Balance, Decimal(100));
  EXPECT_EQ(*db_->MetaDb().Get(keys::SyncHeight("btc")), "7");
  // Handed over once more, the block changes nothing.
  ASSERT_TRUE(Block(7, {a, b}).ok());
  EXPECT_EQ(Tick(id).TotalMinted, 2u);
  // A third pass adds no mint and no record, so both counts stay at 2.
  EXPECT_EQ(Tick(id).TxCount, 2u);
}

}  // namespace
}  // namespace kiv::vyn20::testing
