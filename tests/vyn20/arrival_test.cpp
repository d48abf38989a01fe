// Arrival PINs: every validation message, the record and its index entries, the same PIN seen
// again (a restart, its block, after completion) and another PIN for an announced output.
#include "chain/oxala_tx.h"
#include "vyn20/keys.h"
#include "vyn20/teleport_fixture.h"
#include "vyn20/teleport_keys.h"

namespace kiv::vyn20::testing {
namespace {

// Each test starts with alice holding a minted output in source_, whose outpoint the arrival
// contents name. The cases below expect that output to hold 25.
class ArrivalTest : public TeleportTest {
 protected:
  void SetUp() override {
    TeleportTest::SetUp();
    source_ = MintTo("alice", "m", 2);
  }
  std::string source_;
};

// Each case confirms one arrival at height 3 that pays the listed owners. It then checks either
// for a pending record indexed under the asset and the pending list, or for an invalid record
// carrying the message and no asset index entry.
TEST_F(ArrivalTest, EveryContentAndConsistencyErrorIsStoredAsAnInvalidArrival) {
  struct Case {
    std::string content;
    std::vector<std::string> owners;
    std::string msg;  // "" for a pending arrival
  };
  const std::string t = token_;
  // ok_tail supplies a valid tickId and locationIndex, so each hand-built JSON fails only on the
  // field it leaves out.
  const std::string ok_tail = ",\"tickId\":\"" + t + "\",\"locationIndex\":0}";
  // 101 owners make outputs 0 to 100. Index 100 is therefore in range here, while with the single
  // owner "bob" it is out of range.
  const std::vector<std::string> hundred_outputs(101, "bob");
  // The empty owner seed gives an output the node reports as nulldata. An amount of 25 as a JSON
  // number and "25.0" as text both pass as 25.
  Case cases[] = {
      {"not json", {"bob"}, "JSON parse error: "},
      {"{\"amount\":{\"x\":1}}", {"bob"}, "JSON parse error: cannot unmarshal {\"x\":1} into FlexibleString"},
      {"{\"amount\":\"25\"" + ok_tail, {"bob"}, "assetOutpoint is required"},
      {"{\"assetOutpoint\":\"" + source_ + "\"" + ok_tail, {"bob"}, "amount is required"},
      {ArrivalJson(source_, "25", ""), {"bob"}, "tickId is required"},
      {ArrivalJson(source_, "25", t, -1), {"bob"}, "locationIndex must be non-negative"},
      {ArrivalJson(source_, "25", t, 101), {"bob"}, "locationIndex too large (max 100)"},
      {ArrivalJson(source_, "2x5", t), {"bob"}, "invalid amount format: "},
      {ArrivalJson(source_, "0", t), {"bob"}, "amount must be greater than 0"},
      {ArrivalJson(source_, "25", t, 100), {"bob"},
       "invalid locationIndex: output index out of range: 100"},
      {ArrivalJson(source_, "25", t, 100), hundred_outputs, ""},
      {ArrivalJson(source_, "25", t), {""}, "invalid locationIndex: invalid output type: nulldata"},
      {ArrivalJson(source_, "4", t), {"bob"},
       "amount must be the full UTXO amount: expected 25, got 4"},
      {ArrivalJson(source_, "25", "another-token"), {"bob"},
       "tickId mismatch: expected " + t + ", got another-token"},
      {"{\"assetOutpoint\":\"" + source_ + "\",\"amount\":25" + ok_tail, {"bob"}, ""},
      {ArrivalJson(source_, "25.0", t), {"bob"}, ""},
  };
  // The counter gives each case its own PIN name, so the ids differ.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    // The fixture's SetUp runs again before every case, so each case starts from the fixture's
    // initial state.
    SetUp();
    pin::PinInscription p = ArrivalPin("case" + std::to_string(n++), c.content, 3, c.owners);
    ASSERT_TRUE(Doge(3, {p}).ok());
    auto a = ArrivalRecord(p.Id);
    ASSERT_TRUE(a);
    if (c.msg.empty()) {
      EXPECT_EQ(a->Status, kArrivalPending) << a->Msg;
      EXPECT_EQ(a->Amount, Decimal(25));
      EXPECT_EQ(*vyn().Get(keys::ArrivalAsset(source_)), p.Id);
      EXPECT_TRUE(vyn().Get(keys::ArrivalPending("doge", token_, p.Id)).ok());
      continue;
    }
    EXPECT_EQ(a->Status, kArrivalInvalid);
    // Only the prefix is compared, since the parse and amount-format messages add detail after it.
    EXPECT_EQ(a->Msg.substr(0, c.msg.size()), c.msg) << a->Msg;
    // An invalid record keeps no outpoint and leaves the asset index untouched.
    EXPECT_TRUE(a->AssetOutpoint.empty());
    EXPECT_FALSE(vyn().Get(keys::ArrivalAsset(source_)).ok());
  }
}

// An outpoint and token this node has no record of still give a pending arrival; the source chain
// and tick stay empty.
TEST_F(ArrivalTest, AnOutputThisNodeDoesNotKnowIsAwaitedWithoutASourceChain) {
  pin::PinInscription p = ArrivalPin("far", ArrivalJson("ab:1", "7", "unknown-token"), 3);
  ASSERT_TRUE(Doge(3, {p}).ok());
  auto a = ArrivalRecord(p.Id);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Status, kArrivalPending);
  EXPECT_TRUE(a->SourceChain.empty());
  EXPECT_TRUE(a->Tick.empty());
}

// The node's transaction lookup may no longer find the arrival's transaction (no transaction
// index, a mempool copy gone); its block still holds it.
TEST_F(ArrivalTest, TheReceivingAddressComesFromTheBlockWhenTheLookupFails) {
  // What block 3 holds: nothing, a Bitcoin-form block with the transaction, the same block in
  // Oxala form, a block without the transaction, or an empty variant.
  enum class Held { kNone, kBitcoin, kOxala, kWithout, kEmptyObject };
  struct Case {
    const char* name;
    bool in_lookup;
    Held block;
    bool block_unavailable;
    int64_t height;
    std::string msg;  // "" for a pending arrival paid to bob; "retry" for no record at all
  };
  const Case cases[] = {
      {"found through the lookup", true, Held::kNone, false, 3, ""},
      {"found only in the block", false, Held::kBitcoin, false, 3, ""},
      {"found only in an Oxala block", false, Held::kOxala, false, 3, ""},
      {"not in the block", false, Held::kWithout, false, 3,
       "invalid locationIndex: transaction %s not found in block 3"},
      {"block fetch failure", false, Held::kNone, false, 3,
       "invalid locationIndex: get block 3 failed: Block height out of range"},
      {"block of no known form", false, Held::kEmptyObject, false, 3,
       "invalid locationIndex: unsupported block type: <nil>"},
      {"block node unreachable", false, Held::kNone, true, 3, "retry"},
      {"height 0", false, Held::kBitcoin, false, -1,
       "invalid locationIndex: get transaction failed and no block height provided: No such "
       "mempool or blockchain transaction"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // blocks_ is cleared explicitly, so each case's block 3 is the only one the fallback can
    // fetch.
    blocks_.clear();
    source_ = MintTo("alice", "m", 2);
    pin::PinInscription p = Arrival("r", source_, c.height);
    chain::Transaction tx = txs_.at(p.GenesisTransaction);
    // The Oxala case rebuilds the transaction as version 10 and renames the PIN by GetNewHash.
    // ASSERT_NE proves that this name differs from the txid, so a match by txid alone would miss
    // it.
    if (c.block == Held::kOxala) {
      // From version 10 on an Oxala transaction is named by its own id, not its hash.
      kiv::testing::TxBuilder b;
      b.Version(10).AddInput(kiv::testing::FakeHash("oxala fund"), 0,
                             kiv::testing::FakeBytes("sig", 72));
      // Output 0's script is copied from the original reveal, so output 0 still pays bob.
      b.AddOutput(100000, Bytes(tx.outputs()[0].script.begin(), tx.outputs()[0].script.end()));
      tx = b.Build();
      p.GenesisTransaction = chain::GetNewHash(tx).value();
      ASSERT_NE(p.GenesisTransaction, tx.TxidHex());
      p.Id = p.GenesisTransaction + "i0";
      p.Output = p.GenesisTransaction + ":0";
      p.Location = p.Output + ":0";
    }
    const chain::Transaction other = DogeTx("other", {"carol"});
    // Removing the transaction from the lookup table makes the lookup fail, so the receiving
    // address has to come from block 3.
    if (!c.in_lookup) txs_.erase(p.GenesisTransaction);
    chain::Block block;
    block.transactions = {other};
    if (c.block != Held::kWithout) block.transactions.push_back(tx);
    // kNone stores no block 3 at all, which is what produces the "Block height out of range" fetch
    // failure.
    if (c.block == Held::kBitcoin || c.block == Held::kWithout) blocks_[3] = block;
    if (c.block == Held::kOxala) blocks_[3] = chain::OxalaBlock{block};
    if (c.block == Held::kEmptyObject) blocks_[3] = std::monostate{};
    block_unavailable_ = c.block_unavailable;

    // A height of -1 takes the mempool path, where the fallback has no block height to fetch.
    const Status run = c.height > 0 ? Doge(c.height, {p}) : MempoolStored(p);
    auto a = ArrivalRecord(p.Id);
    if (c.msg == "retry") {
      EXPECT_FALSE(run.ok());
      EXPECT_TRUE(IsRetryable(run)) << run.message();
      // An unreachable block node leaves no record at all, so the same PIN can be processed again
      // later.
      EXPECT_FALSE(a) << a->Msg;
      continue;
    }
    ASSERT_TRUE(run.ok()) << run.message();
    ASSERT_TRUE(a);
    if (c.msg.empty()) {
      EXPECT_EQ(a->Status, kArrivalPending) << a->Msg;
      EXPECT_EQ(a->ToAddress, DogeAddress("bob"));
      continue;
    }
    EXPECT_EQ(a->Status, kArrivalInvalid);
    std::string want = c.msg;
    // %s stands for the genesis transaction id, which changes per case and, in the Oxala case, is
    // the renamed id.
    if (size_t at = want.find("%s"); at != std::string::npos) want.replace(at, 2, p.GenesisTransaction);
    EXPECT_EQ(a->Msg, want);
  }
}

// The same unconfirmed PIN is stored three times and then confirmed at height 4, and keeps one
// pending record whose height and timestamp follow the block. Once a teleport completes it,
// replaying block 4 leaves it completed and linked to that teleport.
TEST_F(ArrivalTest, TheSamePinSeenAgainKeepsItsRecordAndOnlyItsHeightMoves) {
  pin::PinInscription r = Arrival("r", source_, -1);
  ASSERT_TRUE(MempoolStored(r).ok());
  ASSERT_TRUE(MempoolStored(r).ok());  // the mempool read again at a restart
  ASSERT_TRUE(MempoolStored(r).ok());
  auto a = ArrivalRecord(r.Id);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Status, kArrivalPending) << a->Msg;
  EXPECT_EQ(a->BlockHeight, -1);

  // The confirmed copy differs from the mempool copy only in its height and timestamp.
  r.GenesisHeight = 4;
  r.Timestamp = 1700000004;
  ASSERT_TRUE(Doge(4, {r}).ok());
  a = ArrivalRecord(r.Id);
  EXPECT_EQ(a->Status, kArrivalPending);
  EXPECT_EQ(a->BlockHeight, 4);
  EXPECT_EQ(a->Timestamp, 1700000004);
  EXPECT_EQ(a->Amount, Decimal(25));

  // Completed, then the same block indexed again: still completed.
  pin::PinInscription t = Teleport("t", source_, r.Id, 5);
  ASSERT_TRUE(Block(5, {t}).ok());
  ASSERT_EQ(ArrivalRecord(r.Id)->Status, kArrivalCompleted);
  // handleVyn20 is called directly for chain doge at height 4 to replay the arrival's block after
  // completion.
  ASSERT_TRUE(ledger_->handleVyn20("doge", 4, {std::make_shared<pin::PinInscription>(r)}, {}).ok());
  EXPECT_EQ(ArrivalRecord(r.Id)->Status, kArrivalCompleted);
  EXPECT_EQ(ArrivalRecord(r.Id)->TeleportPinId, t.Id);
}

// The first PIN, still unconfirmed, already claims the outpoint. A second PIN, confirmed at height
// 3 and pointing at output 1 (mallory), is refused, and the first keeps index 0, bob and the asset
// index entry.
TEST_F(ArrivalTest, ASecondPinForAnAnnouncedOutputIsInvalidAndLeavesTheFirstAlone) {
  pin::PinInscription first = Arrival("first", source_, -1);
  ASSERT_TRUE(MempoolStored(first).ok());
  // Another PIN for the same output, confirmed before the first, names another receiver.
  pin::PinInscription second =
      ArrivalPin("second", ArrivalJson(source_, "25", token_, 1), 3, {"bob", "mallory"});
  ASSERT_TRUE(Doge(3, {second}).ok());
  auto b = ArrivalRecord(second.Id);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Status, kArrivalInvalid);
  EXPECT_EQ(b->Msg, "arrival already exists for this assetOutpoint");
  auto a = ArrivalRecord(first.Id);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Status, kArrivalPending);
  EXPECT_EQ(a->LocationIndex, 0);
  EXPECT_EQ(a->ToAddress, DogeAddress("bob"));
  EXPECT_EQ(*vyn().Get(keys::ArrivalAsset(source_)), first.Id);
}

// After the teleport at height 4 completes the arrival, a later arrival for that outpoint is
// refused. An outpoint moved by a plain transfer in block 6 is refused with a spent message.
TEST_F(ArrivalTest, ALaterPinForATeleportedOutputIsRefusedAndOneSpentByAPlainSpendIsInvalid) {
  pin::PinInscription r = Arrival("r", source_, 3);
  ASSERT_TRUE(Doge(3, {r}).ok());
  ASSERT_TRUE(Block(4, {Teleport("t", source_, r.Id, 4)}).ok());
  // The first record keeps the outpoint: a later PIN for it is refused as a second one.
  pin::PinInscription late = Arrival("late", source_, 5);
  ASSERT_TRUE(Doge(5, {late}).ok());
  EXPECT_EQ(ArrivalRecord(late.Id)->Msg, "arrival already exists for this assetOutpoint");

  // An output spent by a plain transfer.
  const std::string other = MintTo("alice", "m2", 5);
  // other is moved to carol by an ordinary transaction, which Block receives as a raw transaction
  // rather than as a PIN.
  chain::Transaction plain = AddSpend("plain", {other}, {{"carol"}});
  ASSERT_TRUE(Block(6, {}, {plain}).ok());
  pin::PinInscription spent = Arrival("spent", other, 6);
  ASSERT_TRUE(Doge(6, {spent}).ok());
  EXPECT_EQ(ArrivalRecord(spent.Id)->Msg,
            "UTXO " + other + " already spent by other operation, teleport failed");
}

}  // namespace
}  // namespace kiv::vyn20::testing
