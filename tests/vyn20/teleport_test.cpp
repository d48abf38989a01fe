// Teleports from btc to doge through the ledger: arrival first and transfer first, the
// unconfirmed stage, waiting for the arrival's block, refusals, the lock, retries with back-off,
// expiry of the queue and re-entry into steps whose effect is already stored. The fixture checks
// balances against outputs and supply across both chains after every block.
#include "vyn20/keys.h"
#include "vyn20/teleport_fixture.h"
#include "vyn20/teleport_keys.h"
#include "vyn20/utxo_ops.h"

namespace kiv::vyn20::testing {
namespace {

// Each test starts from the stores the base fixture sets up, with alice's minted output recorded
// in source_. ExpectCompleted collects every record a finished teleport of that output must leave
// on both chains.
class TeleportFlowTest : public TeleportTest {
 protected:
  // Alice's 25 minted at height 2 on btc.
  void SetUp() override {
    // The base setup runs before the mint so that the mint lands in the stores it prepares.
    // Calling SetUp again, as the refusal cases do, starts the next case from those stores anew.
    TeleportTest::SetUp();
    source_ = MintTo("alice", "m", 2);
  }

  // Everything a finished teleport of source_ through the arrival leaves.
  void ExpectCompleted(const pin::PinInscription& t, const pin::PinInscription& r) {
    // The transaction is found from the transfer pin together with the arrival id. An ASSERT
    // failure here leaves only this helper, so the calling test goes on with its own checks.
    auto tx = TeleportTx(t, r.Id);
    ASSERT_TRUE(tx);
    EXPECT_EQ(tx->State, kTeleportCompleted) << tx->FailureReason;
    EXPECT_TRUE(tx->LockedBy.empty());
    EXPECT_EQ(tx->SourceOutpoint, source_);
    // A finished teleport holds no lock and no longer appears in the index of open teleports.
    EXPECT_FALSE(vyn().Get(keys::TeleportOpen(tx->ID)).ok());
    auto src = PointRecord(source_, token_);
    ASSERT_TRUE(src);
    EXPECT_EQ(src->Status, kSpent);
    EXPECT_EQ(src->OperationTx, t.GenesisTransaction);
    // The target is output 0 of the arrival's own transaction, so an arrival txid "abc" gives
    // "abc:0".
    const std::string target = r.GenesisTransaction + ":0";
    auto out = PointRecord(target, token_);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->Status, kAvailable);
    EXPECT_EQ(out->Chain, "doge");
    EXPECT_EQ(out->ToAddress, DogeAddress("bob"));
    // The whole 25 minted at height 2 arrives; nothing is kept back as change on btc.
    EXPECT_EQ(out->AmtChange, Decimal(25));
    EXPECT_EQ(out->VynOption, "teleport-transfer");
    auto arrival = ArrivalRecord(r.Id);
    ASSERT_TRUE(arrival);
    EXPECT_EQ(arrival->Status, kArrivalCompleted);
    EXPECT_EQ(arrival->TeleportPinId, t.Id);
    EXPECT_EQ(arrival->TeleportChain, "btc");
    EXPECT_FALSE(vyn().Get(keys::ArrivalPending("doge", token_, r.Id)).ok());
    auto record = vyn().Get(keys::Teleport(t.Id));
    ASSERT_TRUE(record.ok());
    // The stored record is raw JSON, so the spent point is checked by searching its text for the
    // field with source_ as its value.
    EXPECT_NE(record->find("\"spentUtxoPoint\":\"" + source_ + "\""), std::string::npos);
    // The coord key maps the arrival to the transfer pin, and the asset key maps the source point
    // to that same pin.
    EXPECT_EQ(*vyn().Get(keys::TeleportCoord(r.Id)), t.Id);
    EXPECT_EQ(*vyn().Get(keys::TeleportAsset(source_)), t.Id);
    auto sent = History(source_ + "_out");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->TxType, "teleport_out");
    EXPECT_EQ(sent->RelatedTxId, r.GenesisTransaction);
    auto came = History(target);
    ASSERT_TRUE(came);
    EXPECT_EQ(came->TxType, "teleport_in");
    EXPECT_EQ(came->Chain, "doge");
    EXPECT_EQ(came->RelatedPinId, t.Id);
    // Supply is conserved across the chains: alice ends with nothing on btc and bob holds all 25
    // on doge.
    EXPECT_EQ(BalanceAt("btc", Address("alice")), Decimal());
    EXPECT_EQ(BalanceAt("doge", DogeAddress("bob")), Decimal(25));
    EXPECT_FALSE(vyn().Get(keys::TeleportPendingIn(r.Id)).ok());
    EXPECT_FALSE(Queued(r.Id));
  }

  std::string source_;
};

// The arrival is indexed on doge at height 3 before the transfer exists, so the transfer's block
// at 4 can run every step in one pass.
TEST_F(TeleportFlowTest, ArrivalFirstThenTheTransferBlockRunsAllSixSteps) {
  pin::PinInscription r = Arrival("r1", source_, 3);
  ASSERT_TRUE(Doge(3, {r}).ok());
  auto pending = ArrivalRecord(r.Id);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->Status, kArrivalPending);
  EXPECT_EQ(pending->SourceChain, "btc");
  EXPECT_EQ(pending->Tick, "VYN");
  EXPECT_EQ(pending->ToAddress, DogeAddress("bob"));

  pin::PinInscription t = Teleport("t1", source_, r.Id, 4);
  ASSERT_TRUE(Block(4, {t}).ok());
  ExpectCompleted(t, r);
  auto tx = TeleportTx(t, r.Id);
  std::vector<std::string> ops;
  // Each state change records its operator. Verify appears twice, once before the spend and once
  // after the create.
  for (const auto& c : tx->StateHistory) ops.push_back(c.Operator);
  EXPECT_EQ(ops, (std::vector<std::string>{"lock", "verify", "spend", "create", "verify",
                                           "finalize"}));
  // The transfer's block run again changes nothing.
  const auto before = KeysWithPrefix("");
  // Only the list of keys is compared, so this check catches keys added or deleted, not a value
  // rewritten under an existing key.
  ASSERT_TRUE(ledger_->handleVyn20("btc", 4, {std::make_shared<pin::PinInscription>(t)}, {}).ok());
  EXPECT_EQ(KeysWithPrefix(""), before);
}

TEST_F(TeleportFlowTest, TransferFirstWaitsInTheQueueWithItsSourceLockedThenPairs) {
  pin::PinInscription r = Arrival("r2", source_, 5);  // written, not yet indexed
  // The transfer confirms at 3, while the arrival it names is only indexed at block 5 further
  // down.
  pin::PinInscription t = Teleport("t2", source_, r.Id, 3);
  ASSERT_TRUE(Block(3, {t}).ok());
  auto queued = Queued(r.Id);
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->SourceTxId, t.GenesisTransaction);
  EXPECT_EQ(queued->ExpireAt, 0) << "a confirmed transfer never expires";
  EXPECT_FALSE(TeleportTx(t, r.Id)) << "no transaction while the arrival is missing";
  auto locked = PointRecord(source_, token_);
  ASSERT_TRUE(locked);
  // The locked output no longer counts toward alice's balance, which already reads zero on the
  // next line.
  EXPECT_EQ(locked->Status, kTeleportPending);
  EXPECT_EQ(BalanceAt("btc", Address("alice")), Decimal());

  // Two days later the entry is still there: only unconfirmed transfers expire.
  now_ += 2 * 86400;
  // An empty block still gives the ledger a pass in which expiry could act.
  ASSERT_TRUE(Block(4, {}).ok());
  ASSERT_TRUE(Queued(r.Id));

  // Indexing the arrival pairs it with the waiting transfer and runs all the steps in this block's
  // pass.
  ASSERT_TRUE(Doge(5, {r}).ok());
  ExpectCompleted(t, r);
}

TEST_F(TeleportFlowTest, AnUnconfirmedTransferRestsInStateTwoUntilItsBlock) {
  pin::PinInscription r = Arrival("r3", source_, 3);
  ASSERT_TRUE(Doge(3, {r}).ok());
  // A height of -1 builds the transfer pin as an unconfirmed one.
  pin::PinInscription t = Teleport("t3", source_, r.Id, -1);
  ASSERT_TRUE(MempoolStored(t).ok());
  ASSERT_TRUE(MempoolStored(t).ok());  // seen again (a restart): still resting
  auto tx = TeleportTx(t, r.Id);
  ASSERT_TRUE(tx);
  // Before its block the transfer stops at the arrival-verified state, with no lock held and its
  // source pending.
  EXPECT_EQ(tx->State, kTeleportArrivalVerified);
  EXPECT_TRUE(tx->LockedBy.empty());
  EXPECT_EQ(PointRecord(source_, token_)->Status, kTeleportPending);
  EXPECT_TRUE(vyn().Get(keys::TeleportPendingIn(r.Id)).ok());
  EXPECT_TRUE(vyn().Get(keys::TeleportPendingInByAddress(DogeAddress("bob"), r.Id)).ok());
  EXPECT_TRUE(vyn().Get(keys::TeleportOpen(tx->ID)).ok());

  // The same pin, given a height, now arrives as a confirmed one in block 4.
  t.GenesisHeight = 4;
  ASSERT_TRUE(Block(4, {t}).ok());
  ExpectCompleted(t, r);
  // The source height comes from the confirming block, not from the earlier unconfirmed sighting.
  EXPECT_EQ(TeleportTx(t, r.Id)->SourceBlockHeight, 4);
}

TEST_F(TeleportFlowTest, NothingIsCreatedOnTheTargetBeforeTheArrivalsBlock) {
  // The arrival is only stored from the mempool, so a confirmed transfer cannot complete against
  // it.
  pin::PinInscription r = Arrival("r4", source_, -1);
  ASSERT_TRUE(MempoolStored(r).ok());
  pin::PinInscription t = Teleport("t4", source_, r.Id, 3);
  ASSERT_TRUE(Block(3, {t}).ok());
  EXPECT_EQ(TeleportTx(t, r.Id)->State, kTeleportArrivalVerified);
  // No output exists yet at the arrival's output 0 on the target chain.
  EXPECT_FALSE(PointRecord(r.GenesisTransaction + ":0", token_));
  EXPECT_EQ(PointRecord(source_, token_)->Status, kTeleportPending);

  // The arrival now confirms at 6; the new height and timestamp are what the target output must
  // take.
  r.GenesisHeight = 6;
  r.Timestamp = 1700000006;
  ASSERT_TRUE(Doge(6, {r}).ok());
  ExpectCompleted(t, r);
  EXPECT_EQ(PointRecord(r.GenesisTransaction + ":0", token_)->BlockHeight, 6);
}

TEST_F(TeleportFlowTest, RefusedTeleportsMoveNothingToTheTargetChain) {
  struct Case {
    std::string name;
    std::string arrival_amount, amount, chain, owner;
    std::string error;
  } cases[] = {
      {"amount", "25", "20", "doge", "alice", "amount mismatch: arrival=25, teleport=20"},
      {"chain", "25", "25", "oxa", "alice", "chain mismatch: arrival=doge, teleport=oxa"},
      {"sender", "25", "25", "doge", "mallory", "not authorized to spend UTXO"},
  };
  // Each case reuses heights 3 and 4, because SetUp gives it fresh stores with the source minted
  // at 2.
  int64_t height = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();  // fresh stores, alice's 25 at height 2
    pin::PinInscription r = Arrival("r-" + c.name, source_, height);
    ASSERT_TRUE(Doge(height, {r}).ok());
    // For example, the amount case indexes an arrival for 25 and sends a teleport for 20, which
    // gives the mismatch text listed in the table.
    pin::PinInscription t =
        Teleport("t-" + c.name, source_, r.Id, height + 1, c.amount, c.chain, c.owner);
    ASSERT_TRUE(Block(height + 1, {t}).ok());
    auto tx = TeleportTx(t, r.Id);
    ASSERT_TRUE(tx);
    // A refusal leaves the transaction in its created state, with the failure recorded on its last
    // attempt.
    EXPECT_EQ(tx->State, kTeleportCreated);
    EXPECT_NE(tx->FailureReason.find(c.error), std::string::npos) << tx->FailureReason;
    EXPECT_TRUE(tx->LastAttemptFailed());
    // The arrival stays pending, so it can still be claimed by a later transfer.
    EXPECT_EQ(ArrivalRecord(r.Id)->Status, kArrivalPending);
    // The chain spent the source all the same: its tokens follow the plain-spend rule to the
    // transaction's first output, on this chain.
    EXPECT_EQ(PointRecord(source_, token_)->Status, kSpent);
    auto kept = PointRecord(t.GenesisTransaction + ":0", token_);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->VynOption, "native-transfer");
    // In the sender case the 25 alice minted end up on btc at mallory's address.
    EXPECT_EQ(BalanceAt("btc", Address(c.owner)), Decimal(25));
    EXPECT_FALSE(PointRecord(r.GenesisTransaction + ":0", token_));
    EXPECT_EQ(BalanceAt("doge", DogeAddress("bob")), Decimal());
  }
}

TEST_F(TeleportFlowTest, ASecondTransferNamingACompletedArrivalIsRefused) {
  pin::PinInscription r = Arrival("r5", source_, 3);
  ASSERT_TRUE(Doge(3, {r}).ok());
  pin::PinInscription t = Teleport("t5", source_, r.Id, 4);
  ASSERT_TRUE(Block(4, {t}).ok());
  // The second source is a fresh output, so the refusal below can only come from the arrival's
  // status.
  const std::string other = MintTo("alice", "m2", 5);
  pin::PinInscription again = Teleport("t5b", other, r.Id, 6);
  ASSERT_TRUE(Block(6, {again}).ok());
  auto tx = TeleportTx(again, r.Id);
  ASSERT_TRUE(tx);
  // The ID is derived from the arrival and the transfer's transaction, so a different transfer
  // gets its own transaction record.
  EXPECT_NE(tx->ID, TeleportTx(t, r.Id)->ID);
  EXPECT_EQ(tx->FailureReason, "arrival not pending (pre-check failed): status=1");
  EXPECT_EQ(ArrivalRecord(r.Id)->TeleportPinId, t.Id);
  // Bob still holds 25, not 50: the second transfer moved nothing to doge.
  EXPECT_EQ(BalanceAt("doge", DogeAddress("bob")), Decimal(25));
}

TEST_F(TeleportFlowTest, APlainSpendOfALockedOutputMovesNoTokens) {
  pin::PinInscription r = Arrival("r6", source_, 5);
  pin::PinInscription t = Teleport("t6", source_, r.Id, 3);
  ASSERT_TRUE(Block(3, {t}).ok());
  // Another transaction spending the locked point (a double spend the chain let through).
  chain::Transaction plain = AddSpend("plain", {source_}, {{"carol"}});
  ASSERT_TRUE(Block(4, {}, {plain}).ok());
  // The output keeps its teleport lock, and no tokens follow the spend to carol.
  EXPECT_EQ(PointRecord(source_, token_)->Status, kTeleportPending);
  EXPECT_FALSE(PointRecord(plain.TxidHex() + ":0", token_));
  EXPECT_EQ(BalanceAt("btc", Address("carol")), Decimal());
}

TEST_F(TeleportFlowTest, TheFirstTransferInTheQueueKeepsItsPlace) {
  pin::PinInscription r = Arrival("r7", source_, 5);
  // The arrival is never indexed, so both transfers wait in the queue for the same arrival id.
  pin::PinInscription first = Teleport("t7", source_, r.Id, -1);
  ASSERT_TRUE(MempoolStored(first).ok());
  const std::string other = MintTo("alice", "m2", 3);
  pin::PinInscription later = Teleport("t7b", other, r.Id, -1);
  ASSERT_TRUE(MempoolStored(later).ok());
  auto queued = Queued(r.Id);
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->SourceTxId, first.GenesisTransaction);
  // Unlike the confirmed transfer in the queue test above, an unconfirmed one gets an expiry time.
  EXPECT_NE(queued->ExpireAt, 0);
  EXPECT_EQ(PointRecord(other, token_)->Status, kAvailable) << "the later source stays free";
  auto refused = TeleportTx(later, r.Id);
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->FailureReason.find("already awaited by transfer"), std::string::npos);
}

TEST_F(TeleportFlowTest, AnUnconfirmedQueuedTransferExpiresAfterADayAndFreesItsSource) {
  pin::PinInscription r = Arrival("r8", source_, 9);
  pin::PinInscription t = Teleport("t8", source_, r.Id, -1);
  ASSERT_TRUE(MempoolStored(t).ok());
  ASSERT_EQ(PointRecord(source_, token_)->Status, kTeleportPending);
  // The boundary is strict: after exactly one day the entry survives block 3, and one second more
  // drops it at block 4.
  now_ += 86400;
  ASSERT_TRUE(Block(3, {}).ok());
  ASSERT_TRUE(Queued(r.Id)) << "not past its expiry yet";
  now_ += 1;
  ASSERT_TRUE(Block(4, {}).ok());
  EXPECT_FALSE(Queued(r.Id));
  // Expiry releases the lock, and alice's 25 count again.
  EXPECT_EQ(PointRecord(source_, token_)->Status, kAvailable);
  EXPECT_EQ(BalanceAt("btc", Address("alice")), Decimal(25));
}

TEST_F(TeleportFlowTest, AFailedStepRunsAgainWithBackOffOnThePinTheStoreHolds) {
  pin::PinInscription r = Arrival("r9", source_, 3);
  ASSERT_TRUE(Doge(3, {r}).ok());
  pin::PinInscription t = Teleport("t9", source_, r.Id, 4);
  // The served transaction is copied before it is erased so that it can be put back later.
  const chain::Transaction served = txs_.at(t.GenesisTransaction);
  txs_.erase(t.GenesisTransaction);  // the node cannot find the transfer's transaction yet
  ASSERT_TRUE(Block(4, {t}).ok());
  auto tx = TeleportTx(t, r.Id);
  ASSERT_TRUE(tx);
  EXPECT_EQ(tx->State, kTeleportCreated);
  EXPECT_NE(tx->FailureReason.find("find source UTXO failed: get transaction error"),
            std::string::npos);
  // The pass of block 4 retried once already (its first retry is due at once).
  EXPECT_EQ(tx->RetryCount, 1);
  // The retry time is the clock of the pass that made the retry.
  EXPECT_EQ(tx->LastRetryAt, now_);

  // 119 s later the back-off (120 s after one retry) holds it; at 120 s it runs and succeeds.
  now_ += 119;
  ASSERT_TRUE(Block(5, {}).ok());
  // With the back-off still running, block 5 leaves the retry count unchanged.
  EXPECT_EQ(TeleportTx(t, r.Id)->RetryCount, 1);
  // The transaction is restored before the pass that is due, so that this retry succeeds.
  txs_[t.GenesisTransaction] = served;
  now_ += 1;
  ASSERT_TRUE(Block(6, {}).ok());
  EXPECT_EQ(TeleportTx(t, r.Id)->RetryCount, 2);
  ExpectCompleted(t, r);
}

TEST_F(TeleportFlowTest, AStaleLockIsTakenOverAndALiveOneOfThisProcessIsAnError) {
  pin::PinInscription r = Arrival("r10", source_, 3);
  ASSERT_TRUE(Doge(3, {r}).ok());
  pin::PinInscription t = Teleport("t10", source_, r.Id, -1);
  ASSERT_TRUE(MempoolStored(t).ok());
  auto tx = TeleportTx(t, r.Id);
  ASSERT_TRUE(tx);

  // Left by this process's own run still under way: the call must not step in.
  tx->LockedBy = "1_1800000000";
  // The lock is written straight into the store with an expiry 300 s ahead, so it is live when
  // block 4 runs.
  tx->LockExpiresAt = now_ + 300;
  ASSERT_TRUE(vyn().Put(keys::TeleportTx(tx->ID), json::Encode(*tx)).ok());
  t.GenesisHeight = 4;
  ASSERT_TRUE(Block(4, {t}).ok());
  // The locked transaction is left as it was, still at arrival-verified.
  EXPECT_EQ(TeleportTx(t, r.Id)->State, kTeleportArrivalVerified);

  // Left by a process that has stopped (the store admits one process): taken over.
  tx->LockedBy = "999_1700000000";
  // The expiry still lies 300 s ahead, so the takeover rests on the owner alone, not on a lapsed
  // lock.
  ASSERT_TRUE(vyn().Put(keys::TeleportTx(tx->ID), json::Encode(*tx)).ok());
  // The applied marker for the pin is removed so that block 5 handles t once more.
  ASSERT_TRUE(vyn().Delete(keys::Applied(t.Id)).ok());
  ASSERT_TRUE(Block(5, {t}).ok());
  ExpectCompleted(t, r);
}

TEST_F(TeleportFlowTest, APairingThatFindsTheTeleportLockedKeepsTheQueueEntry) {
  pin::PinInscription r = Arrival("r14", source_, 4);
  pin::PinInscription t = Teleport("t14", source_, r.Id, 3);
  ASSERT_TRUE(Block(3, {t}).ok());
  ASSERT_TRUE(Queued(r.Id));
  // A run of this process still holds the transaction the pairing would start.
  TeleportTransaction held;
  // The hand-built record uses the ID the pairing derives, so the pairing meets this locked
  // record.
  held.ID = GenerateTeleportID(r.Id, t.GenesisTransaction);
  held.Coord = r.Id;
  held.SourceChain = "btc";
  held.TargetChain = "doge";
  held.SourceTxId = t.GenesisTransaction;
  held.SourcePinId = t.Id;
  held.TickId = token_;
  held.Amount = Decimal(25);
  held.FromAddress = t.Address;
  held.SourceBlockHeight = 3;
  held.LockedBy = "1_1800000000";
  held.LockExpiresAt = now_ + 300;
  ASSERT_TRUE(vyn().Put(keys::TeleportTx(held.ID), json::Encode(held)).ok());
  ASSERT_TRUE(Doge(4, {r}).ok());
  auto queued = Queued(r.Id);
  ASSERT_TRUE(queued) << "a locked teleport is not a paired one";
  // The failed pairing counts one retry, stamped with this pass's time.
  EXPECT_EQ(queued->RetryCount, 1);
  EXPECT_EQ(queued->LastCheckAt, now_);
  EXPECT_EQ(ArrivalRecord(r.Id)->Status, kArrivalPending);

  // The lock lapses; the next pass a minute later pairs them.
  now_ += 301;
  ASSERT_TRUE(Doge(5, {}).ok());
  ExpectCompleted(t, r);
}

TEST_F(TeleportFlowTest, StepsAcceptTheEffectTheyMadeBeforeACrash) {
  // The arrival is unconfirmed, which keeps the transfer at arrival-verified after block 3.
  pin::PinInscription r = Arrival("r11", source_, -1);
  ASSERT_TRUE(MempoolStored(r).ok());
  pin::PinInscription t = Teleport("t11", source_, r.Id, 3);
  ASSERT_TRUE(Block(3, {t}).ok());
  auto tx = TeleportTx(t, r.Id);
  ASSERT_TRUE(tx);
  ASSERT_EQ(tx->State, kTeleportArrivalVerified);
  // As if the process stopped after step 1's output write but before its state: state 0 with
  // the source already locked by this transfer, and step 3 finding its spend done.
  tx->State = kTeleportCreated;
  ASSERT_TRUE(vyn().Put(keys::TeleportTx(tx->ID), json::Encode(*tx)).ok());
  ASSERT_TRUE(vyn().Delete(keys::Applied(t.Id)).ok());
  ASSERT_TRUE(Block(3, {t}).ok());  // the block run again after the restart
  // Rerunning step 1 must accept a source already locked by this very transfer, rather than refuse
  // it.
  EXPECT_EQ(TeleportTx(t, r.Id)->State, kTeleportArrivalVerified)
      << TeleportTx(t, r.Id)->FailureReason;

  // The source is marked spent directly, as if step 3's write had landed before a stop; the
  // arrival's block must treat that spend as its own.
  Vyn20Utxo spent = *PointRecord(source_, token_);
  spent.Status = kSpent;
  TokenWrites w(vyn());
  WritePointRecord(w, spent);
  ASSERT_TRUE(w.Commit().ok());
  r.GenesisHeight = 5;
  ASSERT_TRUE(Doge(5, {r}).ok());
  ExpectCompleted(t, r);
}

TEST_F(TeleportFlowTest, ATeleportToOxalaLandsOnThatChain) {
  pin::PinInscription r = Arrival("r-oxa", source_, 3);
  // The arrival's chain is set before BlockOn indexes it on oxa.
  r.ChainName = "oxa";
  ASSERT_TRUE(BlockOn("oxa", 3, {r}).ok());
  pin::PinInscription t = Teleport("t-oxa", source_, r.Id, 4, "25", "oxa");
  ASSERT_TRUE(Block(4, {t}).ok());
  EXPECT_EQ(TeleportTx(t, r.Id)->State, kTeleportCompleted) << TeleportTx(t, r.Id)->FailureReason;
  auto out = PointRecord(r.GenesisTransaction + ":0", token_);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->Chain, "oxa");
  // The balance is read at the address the output itself records, on the oxa chain.
  EXPECT_EQ(BalanceAt("oxa", out->ToAddress), Decimal(25));
  EXPECT_EQ(BalanceAt("btc", Address("alice")), Decimal());
}

TEST_F(TeleportFlowTest, TwoItemsNamingTwoArrivalsAreTwoTransactions) {
  const std::string second = MintTo("alice", "m2", 3);
  pin::PinInscription r1 = Arrival("r12", source_, 4);
  // The second arrival names the second minted output, also for 25.
  pin::PinInscription r2 = ArrivalPin("r13", ArrivalJson(second, "25", token_), 4);
  ASSERT_TRUE(Doge(4, {r1, r2}).ok());
  // One transfer spends both sources to alice, and its content lists one teleport item per
  // arrival.
  pin::PinInscription t = Transfer(
      "t12", {source_, second}, {{"alice"}},
      "[" + TeleportItem(r1.Id) + "," + TeleportItem(r2.Id) + "]", 5);
  ASSERT_TRUE(Block(5, {t}).ok());
  // Each item gets its own teleport transaction, looked up by the arrival it names.
  auto a = TeleportTx(t, r1.Id);
  auto b = TeleportTx(t, r2.Id);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->ID, b->ID);
  EXPECT_EQ(a->State, kTeleportCompleted);
  // Both items name 25 of the same token: the first input that matches is the source of each,
  // so the second finds it taken.
  EXPECT_EQ(b->State, kTeleportCreated);
  EXPECT_NE(b->FailureReason.find("source UTXO not available"), std::string::npos)
      << b->FailureReason;
}

}  // namespace
}  // namespace kiv::vyn20::testing
