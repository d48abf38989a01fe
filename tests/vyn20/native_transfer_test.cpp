// Plain spends of token outputs: every token of the inputs to output 0, several tokens on one
// input, what does not move, the second pass and the sweep of data-carrying spenders; pending
// spends confirmed from the pending index.
#include "vyn20/native_transfer.h"
#include "vyn20/history.h"
#include "vyn20/keys.h"
#include "vyn20/ledger_fixture.h"
#include "vyn20/utxo_ops.h"

namespace kiv::vyn20::testing {
namespace {

class NativeTransferTest : public LedgerTest {
 protected:
  // Deploys token a (30 per mint) and token b (7 per mint) at height 1. The ledger's first block
  // is height 1, so tests continue from height 3 with height 2 run empty.
  void SetUp() override {
    LedgerTest::SetUp();
    pin::PinInscription a = Deploy("deploy-a", DeployJson("aaa", "30", "100"), 1);
    pin::PinInscription b = Deploy("deploy-b", DeployJson("bbb", "7", "100"), 1);
    ASSERT_TRUE(Block(1, {a, b}).ok());
    a_ = a.Id;
    b_ = b.Id;
  }
  Decimal BalanceOf(const std::string& owner, const std::string& id) const {
    auto b = Balance(owner, id);
    // An owner with no balance record reads as zero.
    return b ? b->Balance : Decimal();
  }
  std::string a_, b_;
};

TEST_F(NativeTransferTest, APlainSpendSendsEveryTokenOfItsInputsToOutputZero) {
  // Two outputs of token a, and one output carrying both a and b (two mints naming it).
  pin::PinInscription m1 = Mint("m1", a_, 3, {{"alice"}});
  pin::PinInscription m2 = Mint("m2", a_, 3, {{"alice"}});
  chain::Transaction both = AddTx("both", {{"alice"}, {"alice"}, {"alice"}});
  pin::PinInscription ma = Pin(both, 0, kMintPath, "{\"id\":\"" + a_ + "\",\"vout\":\"1\"}", 3);
  pin::PinInscription mb = Pin(both, 2, kMintPath, "{\"id\":\"" + b_ + "\",\"vout\":\"1\"}", 3);
  ma.Address = mb.Address = Address("alice");
  ASSERT_TRUE(Block(3, {m1, m2, ma, mb}).ok());
  const std::string shared = both.TxidHex() + ":1";
  ASSERT_EQ(PointRecord(shared, b_)->AmtChange, Decimal(7));

  // The spend is a plain transaction with no PIN. Its inputs carry 30 + 30 + 30 of a and 7 of b,
  // and all of it goes to dave's output 0; output 1 ("x") gets nothing.
  chain::Transaction spend = AddSpend("spend", {m1.Output, m2.Output, shared}, {{"dave"}, {"x"}});
  ASSERT_TRUE(Block(4, {}, {spend}).ok());
  const std::string to = spend.TxidHex() + ":0";
  auto got_a = PointRecord(to, a_);
  auto got_b = PointRecord(to, b_);
  ASSERT_TRUE(got_a && got_b);
  EXPECT_EQ(got_a->AmtChange, Decimal(90));
  EXPECT_EQ(got_b->AmtChange, Decimal(7));
  EXPECT_EQ(got_a->VynOption, "native-transfer");
  EXPECT_EQ(got_a->ToAddress, Address("dave"));
  EXPECT_EQ(got_a->FromAddress, Address("alice"));
  for (const auto& [point, id] : std::vector<std::pair<std::string, std::string>>{
           {m1.Output, a_}, {m2.Output, a_}, {shared, a_}, {shared, b_}}) {
    EXPECT_EQ(PointRecord(point, id)->Status, kSpent) << point;
    EXPECT_EQ(PointRecord(point, id)->SpentAtHeight, 4) << point;
  }
  EXPECT_EQ(BalanceOf("dave", a_), Decimal(90));
  EXPECT_EQ(Balance("dave", a_)->UtxoCount, 1);
  EXPECT_EQ(BalanceOf("dave", b_), Decimal(7));
  EXPECT_EQ(BalanceOf("alice", a_), Decimal(0));
  // Each token at the shared output has its own history entry.
  EXPECT_EQ(History(to)->TickId, a_);
  EXPECT_EQ(History(to + "_" + b_)->TickId, b_);
  EXPECT_EQ(History(to + "_" + b_)->TxType, "native_transfer");
  // The two tokens spent at the shared point have an entry each; the first one spent there
  // has the point's own entry, the other its entry with the token id.
  const auto out_first = History(shared + "_out");
  ASSERT_TRUE(out_first.has_value());
  // Which token takes the point's own key is not fixed here, so the other entry is found by adding
  // the other token's id.
  const auto out_other = History(shared + "_out_" + (out_first->TickId == a_ ? b_ : a_));
  ASSERT_TRUE(out_other.has_value());
  EXPECT_NE(out_first->TickId, out_other->TickId);
  const Vyn20Transaction& spent_b = out_first->TickId == b_ ? *out_first : *out_other;
  EXPECT_EQ(spent_b.TickId, b_);
  EXPECT_EQ(spent_b.Amount, Decimal(7));
}

TEST_F(NativeTransferTest, DeployMarkersAndTeleportLocksStayWhereTheyAre) {
  pin::PinInscription m = Mint("m", a_, 3, {{"alice"}});
  ASSERT_TRUE(Block(3, {m}).ok());
  {
    TokenWrites w(vyn());
    // The record is set to kTeleportPending directly and alice's balance is recomputed, so the
    // stored state stays consistent before the spend.
    Vyn20Utxo locked = *PointRecord(m.Output, a_);
    locked.Status = kTeleportPending;
    UpdateVyn20Utxo(w, {locked}, false);
    ASSERT_TRUE(RecalculateBalance(w, "btc", Address("alice"), a_).ok());
    ASSERT_TRUE(w.Commit().ok());
  }
  // The deploy id is "<txid>i0". Dropping "i0" and adding ":0" gives the deploy's output point.
  const std::string deploy_point = a_.substr(0, a_.size() - 2) + ":0";
  ASSERT_EQ(PointRecord(deploy_point, a_)->VynOption, "deploy");
  chain::Transaction spend = AddSpend("spend", {m.Output, deploy_point}, {{"dave"}});
  const std::vector<std::string> before = KeysWithPrefix("vyn20_pt_");
  ASSERT_TRUE(Block(4, {}, {spend}).ok());
  // The point-token keys are identical before and after, so neither the locked record nor the
  // deploy marker moved.
  EXPECT_EQ(KeysWithPrefix("vyn20_pt_"), before);
  EXPECT_EQ(PointRecord(m.Output, a_)->Status, kTeleportPending);
  EXPECT_EQ(PointRecord(deploy_point, a_)->Status, kAvailable);
  EXPECT_FALSE(Balance("dave", a_));
}

TEST_F(NativeTransferTest, AnOutputMadeByATransferAndSpentInTheSameBlockMovesInTheSecondPass) {
  pin::PinInscription m = Mint("m", a_, 3, {{"alice"}});
  ASSERT_TRUE(Block(3, {m}).ok());
  pin::PinInscription t = Transfer("t", {m.Output}, {{"alice"}, {"bob"}},
                                   "[{\"id\":\"" + a_ + "\",\"amount\":\"10\",\"vout\":1}]", 4);
  chain::Transaction spend = AddSpend("spend", {t.GenesisTransaction + ":1"}, {{"dave"}});
  ASSERT_TRUE(Block(4, {t}, {spend}).ok());
  EXPECT_EQ(PointRecord(t.GenesisTransaction + ":1", a_)->Status, kSpent);
  EXPECT_EQ(BalanceOf("dave", a_), Decimal(10));
  EXPECT_EQ(BalanceOf("bob", a_), Decimal(0));
  EXPECT_EQ(BalanceOf("alice", a_), Decimal(20));
}

TEST_F(NativeTransferTest, WhatIsStillAvailableAtASpentPointIsSweptToTheSpendersOutputZero) {
  // As on a chain whose plain-spend rule passes over every transaction carrying data.
  LedgerEnv env = ledger_->env();
  // Queries made with every_tx pass through unchanged. Other queries drop any spender with more
  // than one output, so a spender carrying an OP_RETURN output is missed there.
  auto plain = env.native_spends;
  env.native_spends = [plain, this](const std::string& chain, int64_t height,
                                    const std::unordered_set<std::string>& points,
                                    const std::set<std::string>& transfers, bool every_tx) {
    auto all = plain(chain, height, points, transfers, every_tx);
    if (every_tx) return all;
    std::erase_if(all, [this](const adapter::NativeSpend& s) {
      return txs_.at(s.txid).outputs().size() > 1;  // the data output
    });
    return all;
  };
  ledger_ = std::make_unique<Ledger>(std::move(env));
  pin::PinInscription m = Mint("m", a_, 3, {{"alice"}});
  ASSERT_TRUE(Block(3, {m}).ok());
  // Output 1 has an empty owner and so is OP_RETURN. The first query skips this spender, yet
  // alice's 30 still reaches dave.
  chain::Transaction with_data = AddSpend("data", {m.Output}, {{"dave"}, {""}});
  ASSERT_TRUE(Block(4, {}, {with_data}).ok());
  EXPECT_EQ(PointRecord(m.Output, a_)->Status, kSpent);
  EXPECT_EQ(BalanceOf("dave", a_), Decimal(30));
}

TEST_F(NativeTransferTest, PendingSpendsAreConfirmedOnceTheirOperationsOutputZeroIsInABlock) {
  // The txids are repeated-letter text of txid length; no transaction is built for them.
  const std::string op = std::string(64, 'e');
  Vyn20Utxo pending;
  pending.TxPoint = std::string(64, 'd') + ":0";
  pending.Vyn20Id = a_;
  pending.Tick = "AAA";
  pending.ToAddress = Address("alice");
  // The pending record holds a negative amount, which the confirmation turns into +30.
  pending.AmtChange = Decimal(-30);
  pending.Status = kMempoolPending;
  pending.Chain = "btc";
  pending.BlockHeight = 3;
  pending.OperationTx = op;
  Vyn20Utxo waiting = pending;  // another operation, still unconfirmed
  waiting.TxPoint = std::string(64, 'c') + ":0";
  waiting.OperationTx = std::string(64, 'f');
  Vyn20Utxo out0 = pending;
  out0.TxPoint = op + ":0";
  out0.ToAddress = Address("bob");
  out0.AmtChange = Decimal(30);
  out0.Status = kAvailable;
  out0.BlockHeight = 6;
  {
    TokenWrites w(vyn());
    WritePointRecord(w, pending);
    WritePointRecord(w, waiting);
    // Output 0 of operation op is recorded as available at height 6, so op counts as confirmed.
    // The `waiting` operation has no such record.
    SaveVyn20Pin(w, {out0});
    ASSERT_TRUE(w.Commit().ok());
  }
  EXPECT_EQ(KeysWithPrefix("vyn20_pend_btc_").size(), 2u);
  auto fixed = FixPendingUtxoStatus(vyn(), "btc");
  ASSERT_TRUE(fixed.ok());
  // Only the record whose operation has an output-0 record is confirmed. It is marked spent at
  // that record's height, 6, and its pending index entry goes away.
  EXPECT_EQ(*fixed, 1);
  auto spent = PointRecord(pending.TxPoint, a_);
  EXPECT_EQ(spent->Status, kSpent);
  EXPECT_EQ(spent->SpentAtHeight, 6);
  EXPECT_EQ(spent->AmtChange, Decimal(30));
  EXPECT_EQ(KeysWithPrefix("vyn20_pend_btc_"),
            std::vector<std::string>{keys::Pending("btc", waiting.OperationTx, waiting.TxPoint)});
  // A second run finds nothing new to confirm, so it returns 0 and changes nothing.
  EXPECT_EQ(*FixPendingUtxoStatus(vyn(), "btc"), 0);
}

}  // namespace
}  // namespace kiv::vyn20::testing
