// Arrival PINs: every validation message, the record and its index entries, the same PIN seen
// again (a restart, its block, after completion) and another PIN for an announced output.
#include "vyn20/keys.h"
#include "vyn20/teleport_fixture.h"
#include "vyn20/teleport_keys.h"

namespace kiv::vyn20::testing {
namespace {

class ArrivalTest : public TeleportTest {
 protected:
  void SetUp() override {
    TeleportTest::SetUp();
    source_ = MintTo("alice", "m", 2);
  }
  std::string source_;
};

TEST_F(ArrivalTest, EveryContentAndConsistencyErrorIsStoredAsAnInvalidArrival) {
  struct Case {
    std::string content;
    std::vector<std::string> owners;
    std::string msg;  // "" for a pending arrival
  };
  const std::string t = token_;
  const std::string ok_tail = ",\"tickId\":\"" + t + "\",\"locationIndex\":0}";
  const std::vector<std::string> hundred_outputs(101, "bob");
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
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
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
    EXPECT_EQ(a->Msg.substr(0, c.msg.size()), c.msg) << a->Msg;
    EXPECT_TRUE(a->AssetOutpoint.empty());
    EXPECT_FALSE(vyn().Get(keys::ArrivalAsset(source_)).ok());
  }
}

TEST_F(ArrivalTest, AnOutputThisNodeDoesNotKnowIsAwaitedWithoutASourceChain) {
  pin::PinInscription p = ArrivalPin("far", ArrivalJson("ab:1", "7", "unknown-token"), 3);
  ASSERT_TRUE(Doge(3, {p}).ok());
  auto a = ArrivalRecord(p.Id);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Status, kArrivalPending);
  EXPECT_TRUE(a->SourceChain.empty());
  EXPECT_TRUE(a->Tick.empty());
}

TEST_F(ArrivalTest, TheSamePinSeenAgainKeepsItsRecordAndOnlyItsHeightMoves) {
  pin::PinInscription r = Arrival("r", source_, -1);
  ASSERT_TRUE(MempoolStored(r).ok());
  ASSERT_TRUE(MempoolStored(r).ok());  // the mempool read again at a restart
  ASSERT_TRUE(MempoolStored(r).ok());
  auto a = ArrivalRecord(r.Id);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Status, kArrivalPending) << a->Msg;
  EXPECT_EQ(a->BlockHeight, -1);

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
  ASSERT_TRUE(ledger_->handleVyn20("doge", 4, {std::make_shared<pin::PinInscription>(r)}, {}).ok());
  EXPECT_EQ(ArrivalRecord(r.Id)->Status, kArrivalCompleted);
  EXPECT_EQ(ArrivalRecord(r.Id)->TeleportPinId, t.Id);
}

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
  chain::Transaction plain = AddSpend("plain", {other}, {{"carol"}});
  ASSERT_TRUE(Block(6, {}, {plain}).ok());
  pin::PinInscription spent = Arrival("spent", other, 6);
  ASSERT_TRUE(Doge(6, {spent}).ok());
  EXPECT_EQ(ArrivalRecord(spent.Id)->Msg,
            "UTXO " + other + " already spent by other operation, teleport failed");
}

}  // namespace
}  // namespace kiv::vyn20::testing
