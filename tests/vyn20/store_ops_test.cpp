// Token outputs, history entries and balances in the token store.
#include "vyn20/history.h"
#include "vyn20/keys.h"
#include "vyn20/ledger_fixture.h"
#include "vyn20/payload.h"
#include "vyn20/utxo_ops.h"

namespace kiv::vyn20::testing {
namespace {

// Every record built here gets height 3 and option "mint". OperationTx is the text before ':'. A
// point without a colon yields the whole point, because find gives npos and substr(0, npos) copies
// everything.
Vyn20Utxo Output(const std::string& point, const std::string& token, const std::string& owner,
                 int64_t amount, int status = kAvailable, const std::string& chain = "btc") {
  Vyn20Utxo r;
  r.TxPoint = point;
  r.Vyn20Id = token;
  r.Tick = "T" + token;
  r.ToAddress = owner;
  r.AmtChange = Decimal(amount);
  r.Status = status;
  r.Chain = chain;
  r.BlockHeight = 3;
  r.VynOption = "mint";
  r.OperationTx = point.substr(0, point.find(':'));
  return r;
}

class StoreOpsTest : public LedgerTest {
 protected:
  // Because this helper returns void, a failing ASSERT only leaves the helper and the test carries
  // on.
  void Save(const std::vector<Vyn20Utxo>& records) {
    TokenWrites w(vyn());
    SaveVyn20Pin(w, records);
    ASSERT_TRUE(w.Commit().ok());
  }
  template <typename Fn>
  void Apply(Fn fn) {
    TokenWrites w(vyn());
    ASSERT_TRUE(fn(w).ok());
    ASSERT_TRUE(w.Commit().ok());
  }
};

TEST_F(StoreOpsTest, RecordsAreWrittenWithTheirKeysInOrder) {
  Vyn20Utxo r = Output("aa:1", "tid", "addr", 5);
  // Fields are encoded in a fixed order. Unset strings come out as "" and unset numbers as 0, and
  // amtChange is encoded as the string "5" rather than a number.
  EXPECT_EQ(json::Encode(r),
            "{\"tick\":\"Ttid\",\"vyn20Id\":\"tid\",\"txPoint\":\"aa:1\",\"pointValue\":0,"
            "\"pinId\":\"\",\"pinContent\":\"\",\"verify\":false,\"blockHeight\":3,"
            "\"vynOption\":\"mint\",\"fromAddress\":\"\",\"toAddress\":\"addr\",\"msg\":\"\","
            "\"amtChange\":\"5\",\"status\":0,\"chain\":\"btc\",\"index\":0,\"timestamp\":0,"
            "\"operationTx\":\"aa\",\"spentAtHeight\":0}");
  // Height and timestamp are both zero-padded to twelve digits, so 5 becomes 000000000005. Height
  // -1 (unconfirmed) becomes twelve 9s, which sorts after every confirmed height.
  EXPECT_EQ(keys::HistoryByTick("t", 5, 1700000000, "p:0"),
            "tx_tick_t_000000000005_001700000000_p:0");
  EXPECT_EQ(keys::HistoryByTick("t", -1, 1700000000, "p:0"),
            "tx_tick_t_999999999999_001700000000_p:0");
}

TEST_F(StoreOpsTest, PayloadKeysMatchWithoutRegardToCaseAndPreferTheExactOne) {
  // Both "TICK" and "tick" are present, and the exact-case key wins with "b". Other keys,
  // including nested ones like PinCheck.COUNT, are matched regardless of case.
  auto d = DecodeDeploy(R"({"TICK":"a","tick":"b","AMTPERMINT":"5","PinCheck":{"COUNT":"2"}})");
  ASSERT_TRUE(d.ok()) << d.status().message();
  EXPECT_EQ(d->Tick, "b");
  EXPECT_EQ(d->AmtPerMint, "5");
  EXPECT_EQ(d->PinCheck.Count, "2");
  // A member of the wrong JSON type fails the whole decode rather than being skipped.
  EXPECT_FALSE(DecodeDeploy(R"({"tick":5})").ok());
  EXPECT_FALSE(DecodeMint(R"({"id":"x","vout":1})").ok());
  EXPECT_EQ(DecodeMint(R"({"ID":"x"})")->Id, "x");
}

TEST_F(StoreOpsTest, EveryTokenOfAPointIsFoundAndSpentOnItsOwn) {
  Save({Output("p:0", "a", "owner", 5), Output("p:0", "b", "owner", 7)});
  // The main record is the last one written; the per-point entries keep both.
  EXPECT_EQ(GetVyn20UtxoByTxPoint(TokenWrites(vyn()), "p:0", false)->Vyn20Id, "b");
  auto both = GetVyn20UtxoByOutPutList(TokenWrites(vyn()), {"p:0"}, false);
  ASSERT_TRUE(both.ok());
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ((*both)[0].Vyn20Id, "a");
  EXPECT_EQ((*both)[1].Vyn20Id, "b");

  // Spending token a at point p:0 leaves token b's record and available key in place. It adds one
  // block-spent marker at height 9.
  Apply([](TokenWrites& w) { return MarkUtxoAsSpent(w, "p:0", "owner", "a", "btc", 9); });
  EXPECT_EQ(PointRecord("p:0", "a")->Status, kSpent);
  EXPECT_EQ(PointRecord("p:0", "b")->Status, kAvailable);
  EXPECT_EQ(KeysWithPrefix("available_utxo_"),
            std::vector<std::string>{keys::Available("btc", "owner", "b", "p:0")});
  EXPECT_EQ(KeysWithPrefix("block_spent_"),
            std::vector<std::string>{keys::BlockSpent("btc", 9, "p:0")});
  // Already spent: nothing is written, not even another spent marker.
  Apply([](TokenWrites& w) { return MarkUtxoAsSpent(w, "p:0", "owner", "a", "btc", 10); });
  EXPECT_EQ(KeysWithPrefix("block_spent_").size(), 1u);
}

TEST_F(StoreOpsTest, SavingSkipsSpentRecordsAndKeepsTeleportLocks) {
  // A spent record is not written at all; the empty prefix lists every key in the store.
  Save({Output("s:0", "a", "owner", 5, kSpent)});
  EXPECT_TRUE(KeysWithPrefix("").empty());

  // The lock is a teleport-pending record at height 4. A save at height 3 is ignored entirely, and
  // a save at height 8 takes only the new height while keeping the status and owner.
  Vyn20Utxo locked = Output("t:0", "a", "owner", 5, kTeleportPending);
  locked.BlockHeight = 4;
  Save({locked});
  Save({Output("t:0", "a", "other", 9)});  // height 3: below the lock's
  EXPECT_EQ(PointRecord("t:0", "a")->ToAddress, "owner");
  Vyn20Utxo later = Output("t:0", "a", "other", 9);
  later.BlockHeight = 8;
  Save({later});
  auto kept = PointRecord("t:0", "a");
  EXPECT_EQ(kept->Status, kTeleportPending);
  EXPECT_EQ(kept->BlockHeight, 8);
  EXPECT_EQ(kept->ToAddress, "owner");
}

TEST_F(StoreOpsTest, GetByOutputListLeavesOutSpentAndMintPendingRecords) {
  // Of the four points, m:0 is mint-pending, v:0 gets spent below, and none:0 does not exist. Only
  // the mempool-pending q:0 comes back, negative amount included, and the missing point is no
  // error.
  Save({Output("m:0", "a", "owner", 5, kMintPending), Output("v:0", "a", "owner", 5),
        Output("q:0", "a", "owner", -5, kMempoolPending)});
  Apply([](TokenWrites& w) { return MarkUtxoAsSpent(w, "v:0", "owner", "a", "btc", 9); });
  auto got = GetVyn20UtxoByOutPutList(TokenWrites(vyn()), {"m:0", "v:0", "q:0", "none:0"}, false);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].TxPoint, "q:0");
}

TEST_F(StoreOpsTest, TheRebuildCountsOneChainAndOneTokenOfTheAccount) {
  // The same address text on two chains, and two tokens of one account.
  Save({Output("a:0", "t1", "same", 5, kAvailable, "btc"),
        Output("b:0", "t1", "same", 7, kAvailable, "oxa"),
        Output("c:0", "t2", "same", 11, kAvailable, "btc"),
        Output("d:0", "t1", "same", 13, kMempoolPending, "btc")});
  // Each rebuild covers one chain, address and token. So 5 on btc/t1 excludes the oxa output, the
  // t2 output and the mempool-pending d:0, which gives balance 5 with count 1.
  for (const auto& [chain, token] : std::vector<std::pair<std::string, std::string>>{
           {"btc", "t1"}, {"oxa", "t1"}, {"btc", "t2"}})
    Apply([&](TokenWrites& w) { return RecalculateBalance(w, chain, "same", token); });
  auto balance = [&](const std::string& chain, const std::string& token) {
    return *json::Decode<Vyn20AccountBalance>(*vyn().Get(keys::Balance(chain, "same", token)));
  };
  EXPECT_EQ(balance("btc", "t1").Balance, Decimal(5));
  EXPECT_EQ(balance("btc", "t1").UtxoCount, 1);
  EXPECT_EQ(balance("oxa", "t1").Balance, Decimal(7));
  EXPECT_EQ(balance("btc", "t2").Balance, Decimal(11));

  // When only a pending record exists, a balance entry is still written, with zero balance and
  // zero count, so the Get below succeeds.
  Save({Output("e:0", "t3", "pending", 13, kMempoolPending)});
  Apply([](TokenWrites& w) { return RecalculateBalance(w, "btc", "pending", "t3"); });
  auto zero = *json::Decode<Vyn20AccountBalance>(*vyn().Get(keys::Balance("btc", "pending", "t3")));
  EXPECT_TRUE(zero.Balance.IsZero());
  EXPECT_EQ(zero.UtxoCount, 0);

  // A confirmed output an unconfirmed transfer consumes (its amount negated) is still its
  // owner's until that transfer's block.
  Vyn20Utxo held = Output("f:0", "t4", "holder", -9, kMempoolPending);
  held.OperationTx = "consumer";
  Save({held, Output("g:0", "t4", "holder", 4)});
  Apply([](TokenWrites& w) { return RecalculateBalance(w, "btc", "holder", "t4"); });
  auto kept = *json::Decode<Vyn20AccountBalance>(*vyn().Get(keys::Balance("btc", "holder", "t4")));
  EXPECT_EQ(kept.Balance, Decimal(13));
  EXPECT_EQ(kept.UtxoCount, 2);
}

TEST_F(StoreOpsTest, ConfirmingAnEntryMovesItsIndexKeys) {
  // e is unconfirmed (height -1). done shares its tx id but is already confirmed at height 5 on
  // another point.
  Vyn20Transaction e;
  e.TxId = "tx1";
  e.TxPoint = "tx1:0";
  e.TickId = "t";
  e.Address = "addr";
  e.BlockHeight = -1;
  e.Timestamp = 1700000000;
  Vyn20Transaction done = e;
  done.TxId = "tx1";
  done.TxPoint = "tx1:1";
  done.BlockHeight = 5;
  Apply([&](TokenWrites& w) {
    SaveVyn20Transaction(w, e);
    SaveVyn20Transaction(w, done);
    return Status::OK();
  });
  // Updating by tx id moves only the unconfirmed entry tx1:0 to 812345. Its twelve-9s keys are
  // removed, and tx1:1 keeps its height-5 keys.
  Apply([](TokenWrites& w) { return UpdateVyn20TransactionBlockHeight(w, "tx1", 812345); });
  EXPECT_EQ(KeysWithPrefix("tx_tick_"),
            (std::vector<std::string>{"tx_tick_t_000000000005_001700000000_tx1:1",
                                      "tx_tick_t_000000812345_001700000000_tx1:0"}));
  EXPECT_EQ(KeysWithPrefix("tx_addr_"),
            (std::vector<std::string>{"tx_addr_addr_t_000000000005_001700000000_tx1:1",
                                      "tx_addr_addr_t_000000812345_001700000000_tx1:0"}));
  EXPECT_EQ(History("tx1:0")->BlockHeight, 812345);
  EXPECT_EQ(History("tx1:1")->BlockHeight, 5);

  // An entry with an empty address gets a tick key but no address key, so the address-key count
  // stays at 2.
  Vyn20Transaction nobody = e;
  nobody.TxPoint = "tx2:0";
  nobody.Address.clear();
  Apply([&](TokenWrites& w) {
    SaveVyn20Transaction(w, nobody);
    return Status::OK();
  });
  EXPECT_EQ(KeysWithPrefix("tx_addr_").size(), 2u);
}

}  // namespace
}  // namespace kiv::vyn20::testing
