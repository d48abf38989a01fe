// Transfer PINs: outputs, change and spends in a block; every validation message with its
// refund; the unconfirmed stage (no balance changes) and its block; chained unconfirmed
// transfers; a transfer that a block overrules; a transfer beside a mint of the same
// transaction, with the history of both; an unverified input; retried fetches.
#include <set>
#include <tuple>

#include "vyn20/keys.h"
#include "vyn20/ledger_fixture.h"
#include "vyn20/tick_ops.h"
#include "vyn20/utxo_ops.h"

namespace kiv::vyn20::testing {
namespace {

class TransferTest : public LedgerTest {
 protected:
  void SetUp() override {
    LedgerTest::SetUp();
    pin::PinInscription d =
        Deploy("deploy", DeployJson("vyn", "25", "100", "\"decimals\":\"1\""), 1);
    pin::PinInscription u = Deploy("deploy-u", DeployJson("uno", "50", "100"), 1);
    ASSERT_TRUE(Block(1, {d, u}).ok());
    token_ = d.Id;
    other_ = u.Id;
  }

  // Mints 25 of the token to alice at the height; returns the output point.
  std::string MintToAlice(const std::string& seed, int64_t height) {
    pin::PinInscription m = Mint(seed, token_, height, {{"alice"}});
    EXPECT_TRUE(Block(height, {m}).ok());
    return m.Output;
  }

  static std::string Item(const std::string& id, const std::string& amount, int vout) {
    return "{\"id\":\"" + id + "\",\"amount\":\"" + amount + "\",\"vout\":" + std::to_string(vout) +
           "}";
  }
  static std::string Items(const std::vector<std::string>& items) {
    std::string s = "[";
    for (const auto& i : items) s += (s.size() > 1 ? "," : "") + i;
    return s + "]";
  }
  // Alice's 25 minted at height 5; unconfirmed, t1 sends 10 of them to bob and t2 4 of those
  // on to carol.
  std::tuple<std::string, pin::PinInscription, pin::PinInscription> UnconfirmedChain() {
    const std::string input = MintToAlice("m", 5);
    pin::PinInscription t1 =
        Transfer("t1", {input}, {{"alice"}, {"bob"}}, Items({Item(token_, "10", 1)}), -1);
    pin::PinInscription t2 = Transfer("t2", {t1.GenesisTransaction + ":1"}, {{"bob"}, {"carol"}},
                                      Items({Item(token_, "4", 1)}), -1);
    EXPECT_TRUE(Mempool(t1).ok());
    EXPECT_TRUE(Mempool(t2).ok());
    return {input, t1, t2};
  }
  Decimal BalanceOf(const std::string& owner) const {
    auto b = Balance(owner, token_);
    return b ? b->Balance : Decimal();
  }

  std::string token_, other_;
};

TEST_F(TransferTest, AFirstSeenTransferSpendsItsInputsAndSendsTheRestAsChange) {
  const std::string input = MintToAlice("m", 5);
  pin::PinInscription t =
      Transfer("t", {input}, {{"alice"}, {"bob"}}, Items({Item(token_, "10", 1)}), 7);
  ASSERT_TRUE(Block(7, {t}).ok());
  const std::string txid = t.GenesisTransaction;

  auto sent = PointRecord(txid + ":1", token_);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->AmtChange, Decimal(10));
  EXPECT_EQ(sent->ToAddress, Address("bob"));
  EXPECT_EQ(sent->FromAddress, Address("alice"));
  EXPECT_EQ(sent->Status, kAvailable);
  EXPECT_EQ(sent->BlockHeight, 7);
  auto change = PointRecord(txid + ":0", token_);
  ASSERT_TRUE(change);
  EXPECT_EQ(change->AmtChange, Decimal(15));
  EXPECT_EQ(change->Msg, "Native change from partial transfer");
  auto spent = PointRecord(input, token_);
  EXPECT_EQ(spent->Status, kSpent);
  EXPECT_EQ(spent->SpentAtHeight, 7);
  EXPECT_EQ(spent->OperationTx, txid);

  EXPECT_EQ(BalanceOf("alice"), Decimal(15));
  EXPECT_EQ(Balance("alice", token_)->UtxoCount, 1);
  EXPECT_EQ(Balance("alice", token_)->LastUpdateTx, txid);
  EXPECT_EQ(BalanceOf("bob"), Decimal(10));
  auto out = History(input + "_out");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->Direction, "out");
  EXPECT_EQ(out->Amount, Decimal(25));
  EXPECT_EQ(out->ToAddress, Address("bob"));
  EXPECT_EQ(out->BlockHeight, 7);
  EXPECT_EQ(out->SpentUtxos, "[\"" + input + "\"]");
  EXPECT_EQ(History(txid + ":1")->TxType, "data-transfer");
  EXPECT_TRUE(History(txid + ":0")->IsChange);
  EXPECT_FALSE(History(txid + ":1")->IsChange);
  // The mint, then the spend, the output and the change.
  EXPECT_EQ(Tick(token_).TxCount, 4u);
}

TEST_F(TransferTest, ChangeAndItemsAtOneOutputAreOneRecordThere) {
  const std::string input = MintToAlice("m", 5);
  pin::PinInscription t =
      Transfer("t", {input}, {{"alice"}, {"bob"}},
               Items({Item(token_, "5", 0), Item(token_, "7", 1), Item(token_, "3", 1)}), 7);
  ASSERT_TRUE(Block(7, {t}).ok());
  EXPECT_EQ(PointRecord(t.GenesisTransaction + ":0", token_)->AmtChange, Decimal(15));
  EXPECT_EQ(PointRecord(t.GenesisTransaction + ":1", token_)->AmtChange, Decimal(10));
  EXPECT_EQ(BalanceOf("alice"), Decimal(15));
  EXPECT_EQ(BalanceOf("bob"), Decimal(10));
  EXPECT_EQ(Balance("bob", token_)->UtxoCount, 1);
}

TEST_F(TransferTest, EveryValidationFailureRefundsTheInputsToTheFirstAddressOutput) {
  struct Case {
    std::string content;
    std::string message;  // "" passes: bob receives the item
  } cases[] = {
      {Item(token_, "1", 1), "Transfer JSON format error"},
      {"[]", "transfer data error"},
      {Items({Item(token_, "", 1)}), "transfer data error"},
      {Items({Item("", "1", 1)}), "transfer data error"},
      {Items({Item(token_, "0", 1)}), "the amount should be greater than 0"},
      {Items({Item(token_, "-1", 1)}), "the amount should be greater than 0"},
      {Items({Item(token_, "abc", 1)}), "the amount should be greater than 0"},
      {Items({Item("nosuchtoken", "1", 1)}), "tickId is null"},
      {Items({Item(token_, "1.50", 1)}), "decimals error"},
      {Items({Item(token_, "1.5", 1)}), ""},
      // An exponent counts with the places it gives the value.
      {Items({Item(token_, "1e-2", 1)}), "decimals error"},
      {Items({Item(token_, "1e-99999", 1)}), "decimals error"},
      {Items({Item(token_, "1", 3)}), "Incorrect vout target for the transfer"},
      {Items({Item(token_, "1", -1)}), "Incorrect vout target for the transfer"},
      {Items({Item(token_, "1", 2)}), "Incorrect vout target for the transfer"},  // OP_RETURN
      {Items({Item(token_, "1", 4)}), "Incorrect number of outputs in the transfer transaction"},
      {Items({Item(token_, "26", 1)}), "The total input amount is less than the output"},
      {Items({Item(other_, "1", 1)}), "No available tick in the input"},
  };
  int64_t height = 10;
  Decimal alice, bob;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const std::string input = MintToAlice("m" + std::to_string(height), height);
    alice += Decimal(25);
    ++height;
    // Alice's output 0 is the first with an address; output 2 carries data.
    pin::PinInscription t = Transfer("t" + std::to_string(height), {input},
                                     {{"alice"}, {"bob"}, {""}}, c.content, height);
    ASSERT_TRUE(Block(height, {t}).ok());
    EXPECT_EQ(PointRecord(input, token_)->Status, kSpent);
    const std::string first = t.GenesisTransaction + ":0";
    auto back = PointRecord(first, token_);
    ASSERT_TRUE(back);
    if (c.message.empty()) {
      EXPECT_EQ(PointRecord(t.GenesisTransaction + ":1", token_)->AmtChange,
                *Decimal::Parse("1.5"));
      alice -= *Decimal::Parse("1.5");
      bob += *Decimal::Parse("1.5");
    } else {
      EXPECT_EQ(back->AmtChange, Decimal(25));
      EXPECT_EQ(back->Msg, c.message);
      EXPECT_EQ(back->ToAddress, Address("alice"));
      EXPECT_EQ(History(first)->Msg, c.message);
      EXPECT_FALSE(PointRecord(t.GenesisTransaction + ":1", token_));
    }
    ++height;
  }
  EXPECT_EQ(BalanceOf("alice"), alice);
  EXPECT_EQ(BalanceOf("bob"), bob);
}

TEST_F(TransferTest, AnUnconfirmedTransferIsAppliedOnceAndItsBlockConfirmsIt) {
  const std::string input = MintToAlice("m", 5);
  pin::PinInscription t =
      Transfer("t", {input}, {{"alice"}, {"bob"}}, Items({Item(token_, "10", 1)}), -1);
  const std::string txid = t.GenesisTransaction;
  ASSERT_TRUE(Mempool(t).ok());
  auto pending = PointRecord(input, token_);
  EXPECT_EQ(pending->Status, kMempoolPending);
  EXPECT_EQ(pending->AmtChange, Decimal(-25));
  EXPECT_EQ(pending->OperationTx, txid);
  EXPECT_EQ(PointRecord(txid + ":1", token_)->Status, kMempoolPending);
  EXPECT_EQ(History(txid + ":1")->BlockHeight, -1);
  EXPECT_EQ(KeysWithPrefix(keys::PendingIn(txid)).size(), 2u);  // bob's and alice's change
  // Nothing is spent before the block: alice still holds her 25, bob has nothing yet.
  EXPECT_EQ(BalanceOf("alice"), Decimal(25));
  EXPECT_EQ(Balance("alice", token_)->UtxoCount, 1);
  EXPECT_EQ(BalanceOf("bob"), Decimal(0));
  const std::vector<std::string> after_first = KeysWithPrefix("");
  ASSERT_TRUE(Mempool(t).ok());
  EXPECT_EQ(KeysWithPrefix(""), after_first);

  t.GenesisHeight = 8;
  t.Number = 80;
  t.Timestamp = 1700000008;
  ASSERT_TRUE(Block(8, {t}).ok());
  EXPECT_EQ(PointRecord(input, token_)->Status, kSpent);
  EXPECT_EQ(PointRecord(input, token_)->AmtChange, Decimal(25));
  EXPECT_EQ(PointRecord(txid + ":1", token_)->Status, kAvailable);
  EXPECT_EQ(PointRecord(txid + ":1", token_)->BlockHeight, 8);
  EXPECT_EQ(History(txid + ":1")->BlockHeight, 8);
  EXPECT_TRUE(KeysWithPrefix(keys::PendingIn(txid)).empty());
  EXPECT_TRUE(KeysWithPrefix("vyn20_pend_").empty());
  EXPECT_TRUE(KeysWithPrefix("tx_tick_" + token_ + "_999999999999_").empty());
  EXPECT_EQ(BalanceOf("alice"), Decimal(15));
  EXPECT_EQ(Balance("alice", token_)->UtxoCount, 1);
  EXPECT_EQ(BalanceOf("bob"), Decimal(10));
  EXPECT_EQ(Balance("bob", token_)->UtxoCount, 1);
}

// A block that rebuilds the sender's balance for another reason, while her transfer waits,
// still counts the outputs the transfer holds: they are hers until its block.
TEST_F(TransferTest, AWaitingTransfersInputsStayInTheBalanceThroughOtherBlocks) {
  const std::string input = MintToAlice("m", 5);
  pin::PinInscription from_bob = Mint("mb", token_, 6, {{"bob"}});
  ASSERT_TRUE(Block(6, {from_bob}).ok());
  pin::PinInscription t =
      Transfer("t", {input}, {{"alice"}, {"carol"}}, Items({Item(token_, "10", 1)}), -1);
  ASSERT_TRUE(Mempool(t).ok());
  pin::PinInscription gift = Transfer("gift", {from_bob.Output}, {{"bob"}, {"alice"}},
                                      Items({Item(token_, "5", 1)}), 7);
  ASSERT_TRUE(Block(7, {gift}).ok());
  EXPECT_EQ(BalanceOf("alice"), Decimal(30));
  EXPECT_EQ(Balance("alice", token_)->UtxoCount, 2);

  t.GenesisHeight = 8;
  t.Timestamp = 1700000008;
  ASSERT_TRUE(Block(8, {t}).ok());
  EXPECT_EQ(BalanceOf("alice"), Decimal(20));  // the change and bob's gift
  EXPECT_EQ(BalanceOf("carol"), Decimal(10));
  EXPECT_TRUE(KeysWithPrefix("vyn20_held_").empty());
}

TEST_F(TransferTest, ChainedUnconfirmedTransfersConfirmedInOneBlock) {
  auto [input, t1, t2] = UnconfirmedChain();
  EXPECT_EQ(PointRecord(t1.GenesisTransaction + ":1", token_)->AmtChange, Decimal(-10));
  EXPECT_EQ(BalanceOf("alice"), Decimal(25));
  EXPECT_EQ(BalanceOf("bob"), Decimal(0));
  EXPECT_EQ(BalanceOf("carol"), Decimal(0));
  for (pin::PinInscription* t : {&t1, &t2}) {
    t->GenesisHeight = 9;
    t->Timestamp = 1700000009;
  }
  ASSERT_TRUE(Block(9, {t1, t2}).ok());
  EXPECT_EQ(BalanceOf("alice"), Decimal(15));
  EXPECT_EQ(BalanceOf("bob"), Decimal(6));
  EXPECT_EQ(BalanceOf("carol"), Decimal(4));
  EXPECT_EQ(PointRecord(t1.GenesisTransaction + ":1", token_)->Status, kSpent);
  EXPECT_EQ(PointRecord(t2.GenesisTransaction + ":0", token_)->AmtChange, Decimal(6));
  EXPECT_TRUE(KeysWithPrefix("vyn20_pend_").empty());
}

// A block confirms the first of two chained transfers only: the output the second consumes
// stays held by it, so a later block that spends that output some other way takes the second
// transfer back instead of leaving its outputs pending for ever.
TEST_F(TransferTest, TheSecondOfChainedTransfersKeepsItsHoldWhenOnlyTheFirstConfirms) {
  auto [input, t1, t2] = UnconfirmedChain();
  t1.GenesisHeight = 9;
  t1.Timestamp = 1700000009;
  ASSERT_TRUE(Block(9, {t1}).ok());
  const std::string held = t1.GenesisTransaction + ":1";
  EXPECT_EQ(PointRecord(held, token_)->Status, kMempoolPending);
  EXPECT_EQ(PointRecord(held, token_)->OperationTx, t2.GenesisTransaction);
  EXPECT_EQ(PointRecord(held, token_)->BlockHeight, 9);
  EXPECT_EQ(BalanceOf("alice"), Decimal(15));
  EXPECT_EQ(BalanceOf("bob"), Decimal(10));  // his until t2's block
  EXPECT_EQ(BalanceOf("carol"), Decimal(0));

  chain::Transaction other = AddSpend("other", {held}, {{"dave"}});
  ASSERT_TRUE(Block(10, {}, {other}).ok());
  for (const std::string& point : {t2.GenesisTransaction + ":0", t2.GenesisTransaction + ":1"}) {
    EXPECT_FALSE(PointRecord(point, token_)) << point;
    EXPECT_FALSE(vyn().Get(keys::PendingIn(point)).ok()) << point;
  }
  EXPECT_TRUE(KeysWithPrefix("vyn20_pend_").empty());
  EXPECT_EQ(BalanceOf("dave"), Decimal(10));
  EXPECT_EQ(BalanceOf("bob"), Decimal(0));
}

TEST_F(TransferTest, AnUnconfirmedTransferOverruledByABlockLeavesNothingBehind) {
  auto [input, t1, t2] = UnconfirmedChain();
  // The block spends alice's output with a plain transaction instead.
  chain::Transaction other = AddSpend("other", {input}, {{"dave"}});
  ASSERT_TRUE(Block(9, {}, {other}).ok());
  for (const std::string& op : {t1.GenesisTransaction, t2.GenesisTransaction}) {
    for (const std::string& point : {op + ":0", op + ":1"}) {
      EXPECT_FALSE(PointRecord(point, token_)) << point;
      EXPECT_FALSE(vyn().Get(keys::PendingIn(point)).ok()) << point;
    }
    EXPECT_EQ(History(op + ":1")->Status, -1);
  }
  EXPECT_TRUE(KeysWithPrefix("vyn20_pend_").empty());
  EXPECT_TRUE(KeysWithPrefix("transfer_pending_in_").empty());
  EXPECT_EQ(BalanceOf("dave"), Decimal(25));
  EXPECT_EQ(BalanceOf("alice"), Decimal(0));
  EXPECT_EQ(BalanceOf("bob"), Decimal(0));
  EXPECT_EQ(PointRecord(other.TxidHex() + ":0", token_)->VynOption, "native-transfer");
}

// An unconfirmed refund holds its inputs like any unconfirmed transfer, so that a block which
// spends them some other way finds the refund through them and takes it back: left available,
// the inputs would move on while the refund stayed pending at the failed transfer's output.
TEST_F(TransferTest, AnUnconfirmedRefundOverruledByABlockLeavesNothingBehind) {
  const std::string input = MintToAlice("m", 5);
  pin::PinInscription t =
      Transfer("t", {input}, {{"alice"}, {"bob"}}, Items({Item(token_, "26", 1)}), -1);
  const std::string refund = t.GenesisTransaction + ":0";
  ASSERT_TRUE(Mempool(t).ok());
  EXPECT_EQ(PointRecord(refund, token_)->Msg, "The total input amount is less than the output");
  EXPECT_EQ(PointRecord(refund, token_)->Status, kMempoolPending);
  EXPECT_EQ(PointRecord(input, token_)->Status, kMempoolPending);
  EXPECT_EQ(PointRecord(input, token_)->OperationTx, t.GenesisTransaction);
  EXPECT_EQ(BalanceOf("alice"), Decimal(25));

  chain::Transaction other = AddSpend("other", {input}, {{"dave"}});
  ASSERT_TRUE(Block(9, {}, {other}).ok());
  EXPECT_FALSE(PointRecord(refund, token_));
  EXPECT_FALSE(vyn().Get(keys::PendingIn(refund)).ok());
  EXPECT_EQ(PointRecord(input, token_)->Status, kSpent);
  EXPECT_EQ(BalanceOf("dave"), Decimal(25));
  EXPECT_EQ(BalanceOf("alice"), Decimal(0));
  EXPECT_TRUE(KeysWithPrefix("vyn20_pend_").empty());
}

TEST_F(TransferTest, AMintInTheSameTransactionDoesNotMakeTheTransferLookDone) {
  const std::string input = MintToAlice("m", 5);
  chain::Transaction tx = AddSpend("both", {input}, {{"alice"}, {"bob"}});
  pin::PinInscription mint = Pin(tx, 0, kMintPath, "{\"id\":\"" + token_ + "\"}", 7);
  mint.Address = Address("alice");
  pin::PinInscription transfer = Pin(tx, 1, kTransferPath, Items({Item(token_, "10", 1)}), 7);
  transfer.Address = Address("bob");
  ASSERT_TRUE(Block(7, {mint, transfer}).ok());
  EXPECT_EQ(PointRecord(input, token_)->Status, kSpent);
  EXPECT_EQ(PointRecord(tx.TxidHex() + ":1", token_)->AmtChange, Decimal(10));
  EXPECT_EQ(BalanceOf("bob"), Decimal(10));
}

// A mint and a transfer of one transaction both credit output 0 with the token: each keeps its
// own history entries, whether the block is the first to show them or the mempool showed them
// before (in either order).
TEST_F(TransferTest, AMintAndATransferOfOneTransactionKeepTheirHistoryEntries) {
  enum class Seen { kInTheBlock, kMintFirst, kTransferFirst };
  for (Seen seen : {Seen::kInTheBlock, Seen::kMintFirst, Seen::kTransferFirst}) {
    SCOPED_TRACE(static_cast<int>(seen));
    SetUp();
    const std::string input = MintToAlice("m", 5);
    chain::Transaction tx = AddSpend("both", {input}, {{"alice"}, {"bob"}});
    const std::string txid = tx.TxidHex();
    auto pins = [&](int64_t height) {
      pin::PinInscription mint = Pin(tx, 0, kMintPath, "{\"id\":\"" + token_ + "\"}", height);
      mint.Address = Address("alice");
      pin::PinInscription transfer =
          Pin(tx, 1, kTransferPath, Items({Item(token_, "10", 1)}), height);
      transfer.Address = Address("bob");
      return std::make_pair(mint, transfer);
    };
    if (seen != Seen::kInTheBlock) {
      auto [mint, transfer] = pins(-1);
      if (seen == Seen::kMintFirst) {
        ASSERT_TRUE(Mempool(mint).ok());
        ASSERT_TRUE(Mempool(transfer).ok());
      } else {
        ASSERT_TRUE(Mempool(transfer).ok());
        ASSERT_TRUE(Mempool(mint).ok());
      }
    }
    auto [mint, transfer] = pins(7);
    ASSERT_TRUE(Block(7, {mint, transfer}).ok());

    std::multiset<std::tuple<std::string, std::string, std::string, std::string>> entries;
    for (const std::string& key : KeysWithPrefix(keys::HistoryByTxidPrefix(txid))) {
      auto e = json::Decode<Vyn20Transaction>(*vyn().Get(*vyn().Get(key)));
      ASSERT_TRUE(e.ok());
      EXPECT_EQ(e->BlockHeight, 7) << key;
      EXPECT_EQ(e->Status, 1) << key;
      entries.emplace(e->TxType, e->Direction, e->Address, e->Amount.String());
    }
    const std::multiset<std::tuple<std::string, std::string, std::string, std::string>> want = {
        {"mint", "in", Address("alice"), "25"},
        {"transfer", "out", Address("alice"), "25"},
        {"data-transfer", "in", Address("bob"), "10"},
        {"data-transfer", "in", Address("alice"), "15"},
    };
    EXPECT_EQ(entries, want);
    // The account's listing shows them all: the first mint, the second, the spend, the change.
    EXPECT_EQ(KeysWithPrefix(keys::HistoryByAddressPrefix(Address("alice"), token_)).size(), 4u);
    EXPECT_EQ(BalanceOf("alice"), Decimal(40));
    EXPECT_EQ(BalanceOf("bob"), Decimal(10));
  }
}

// An input whose own record did not pass validation fails the transfer (a failed entry, no
// outputs) in every pass of the block; the chain still spent the input, so its tokens pass to
// the spender's output 0 by the plain-spend rule, and nothing is lost.
TEST_F(TransferTest, AnUnverifiedInputFailsTheTransferAndItsTokensFollowTheChain) {
  const std::string input = MintToAlice("m", 5);
  {
    TokenWrites w(vyn());
    Vyn20Utxo r = *PointRecord(input, token_);
    r.Verify = false;
    WritePointRecord(w, r);
    ASSERT_TRUE(w.Commit().ok());
  }
  const std::string other_input = MintToAlice("m2", 6);
  pin::PinInscription t =
      Transfer("t", {input}, {{"alice"}, {"bob"}}, Items({Item(token_, "10", 1)}), 7);
  pin::PinInscription sound =
      Transfer("s", {other_input}, {{"alice"}, {"carol"}}, Items({Item(token_, "5", 1)}), 7);
  ASSERT_TRUE(Block(7, {t, sound}).ok());
  const std::string txid = t.GenesisTransaction;
  auto failed = History(input + "_transfer");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->Status, -1);
  EXPECT_EQ(failed->TxId, txid);
  EXPECT_EQ(failed->Direction, "in");
  EXPECT_EQ(failed->Amount, Decimal(-25));
  EXPECT_EQ(History(input)->TxType, "mint");  // the input's own entry stays
  EXPECT_FALSE(vyn().Get(keys::Applied(t.Id)).ok());
  EXPECT_FALSE(PointRecord(txid + ":1", token_));
  EXPECT_EQ(PointRecord(input, token_)->Status, kSpent);
  EXPECT_EQ(PointRecord(txid + ":0", token_)->VynOption, "native-transfer");
  EXPECT_EQ(PointRecord(txid + ":0", token_)->AmtChange, Decimal(25));
  EXPECT_EQ(BalanceOf("alice"), Decimal(45));  // the 25 moved back to her and the change of 20
  EXPECT_EQ(BalanceOf("bob"), Decimal(0));
  EXPECT_EQ(BalanceOf("carol"), Decimal(5));
}

TEST_F(TransferTest, AnUnreachableNodeLeavesTheBlockToBeRunAgain) {
  const std::string input = MintToAlice("m", 5);
  pin::PinInscription t =
      Transfer("t", {input}, {{"alice"}, {"bob"}}, Items({Item(token_, "10", 1)}), 7);
  fetch_unavailable_ = true;
  EXPECT_FALSE(Block(7, {t}).ok());
  EXPECT_EQ(GetVyn20IndexHeight(*db_, "btc"), 6);
  EXPECT_EQ(PointRecord(input, token_)->Status, kAvailable);
  EXPECT_FALSE(PointRecord(t.GenesisTransaction + ":1", token_));
  fetch_unavailable_ = false;
  ASSERT_TRUE(Block(7, {t}).ok());
  EXPECT_EQ(BalanceOf("bob"), Decimal(10));
  EXPECT_EQ(BalanceOf("alice"), Decimal(15));
}

}  // namespace
}  // namespace kiv::vyn20::testing
