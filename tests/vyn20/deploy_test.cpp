// Deploys: the checks in their order with their messages, the definition, the deploy and
// premine outputs, and deploys seen only unconfirmed.
#include "vyn20/deploy.h"

#include "vyn20/keys.h"
#include "vyn20/ledger_fixture.h"

namespace kiv::vyn20::testing {
namespace {

// Message runs CreateVyn20DeployPin against a fresh TokenWrites that is never committed. A passing
// case therefore takes no tick, which is why "abc" can pass more than once; only ticks confirmed
// in blocks count.
class DeployTest : public LedgerTest {
 protected:
  // The validation message of a deploy with this content ("" when it passes).
  std::string Message(const std::string& content) {
    // The counter makes each PIN's name, and so its id, distinct.
    pin::PinInscription p = Deploy("msg" + std::to_string(++n_), content, 10);
    TokenWrites w(vyn());
    auto made = CreateVyn20DeployPin(ledger_->env(), w, p);
    EXPECT_TRUE(made.ok()) << made.status().message();
    // A failing call status is reported as "retry", apart from any validation message; the EXPECT
    // above has already failed the test in that case.
    return made.ok() ? made->error.message() : "retry";
  }
  int n_ = 0;
};

TEST_F(DeployTest, ChecksAnswerTheirMessagesInOrder) {
  // Only "taken" is confirmed beforehand. The "TAKEN" and "Taken" cases show that the tick check
  // ignores case.
  ASSERT_TRUE(Block(5, {Deploy("first", DeployJson("taken", "1", "10"), 5)}).ok());
  const std::string bad = "incorrect deployment parameters";
  struct Case {
    std::string content, message;
  } cases[] = {
      {DeployJson("ab", "1", "10"), ""},
      {DeployJson("a", "1", "10"), "the length must be between 2 and 24"},
      {DeployJson(std::string(25, 'x'), "1", "10"), "the length must be between 2 and 24"},
      {DeployJson("abc", "1", "10", "\"tokenName\":\"" + std::string(49, 'n') + "\""),
       "the length must be between 1 and 48"},
      {DeployJson("abc", "1", "10", "\"decimals\":\"13\""), bad},
      {DeployJson("abc", "0", "10"), bad},
      {DeployJson("abc", "1", "1000000000000"), bad},
      {DeployJson("abc", "1", "10", "\"premineCount\":\"11\""), ""},  // ignored, not failed
      {DeployJson("abc", "1", "10", "\"payCheck\":{\"payTo\":\"x\"}"), bad},
      {DeployJson("abc", "1", "10", "\"payCheck\":{\"payTo\":\"x\",\"payAmount\":\"1.5\"}"), bad},
      {DeployJson("TAKEN", "1", "10"), "tick already exists"},
      {DeployJson("Taken", "1", "10"), "tick already exists"},
      // 10^6 per mint times 10^6 mints is 13 digits: more than the rule's 12.
      {DeployJson("abc", "1000000", "1000000", "\"premineCount\":\"1\""), bad},
      {DeployJson("abc", "1000000", "100000", "\"premineCount\":\"1\""), ""},
      // 2^32 times 2^32 wraps to 0 in 64 bits; exactly it has 20 digits.
      {DeployJson("abc", "4294967296", "4294967296", "\"premineCount\":\"1\""), bad},
      {DeployJson("abc", "1", "10", "\"decimals\":\"x\""), "invalid syntax: x"},
      {DeployJson("abc", "1", "10", "\"premineCount\":\"-\""), "invalid syntax: -"},
      {"not json", "json: Invalid value. at offset 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const std::string got = Message(c.content);
    // The "json:" text is only a marker: for these cases any non-empty message passes.
    if (c.message.rfind("json:", 0) == 0) {
      EXPECT_FALSE(got.empty());
    } else {
      EXPECT_EQ(got, c.message);
    }
  }
}

// Both PINs fail with "tx error": one sits at offset 1 of its transaction, and the other is in a
// transaction with a single output.
TEST_F(DeployTest, APremineNeedsItsPinFirstInATransactionOfTwoOutputs) {
  const std::string content = DeployJson("abc", "1", "10", "\"premineCount\":\"1\"");
  pin::PinInscription second = Deploy("off", content, 10);
  second.Offset = 1;
  chain::Transaction lone = AddTx("lone", {{"deployer"}});
  // The lone transaction has only the deployer output, so there is no output 1 to carry the
  // premine.
  pin::PinInscription single = Pin(lone, 0, kDeployPath, content, 10);
  for (const pin::PinInscription* p : {&second, &single}) {
    TokenWrites w(vyn());
    auto made = CreateVyn20DeployPin(ledger_->env(), w, *p);
    ASSERT_TRUE(made.ok());
    EXPECT_EQ(made->error.message(), "tx error");
  }
}

// The tick is stored in uppercase. A premine of 3 at 100 per mint credits 300 to output 1 of the
// deploy transaction, and TotalMinted counts those 3 mints. The amounts are not scaled by decimals
// 2.
TEST_F(DeployTest, AConfirmedDeployDefinesTheTokenAndCreditsThePremine) {
  pin::PinInscription p =
      Deploy("d", DeployJson("vyn", "100", "21", "\"premineCount\":\"3\",\"decimals\":\"2\""), 7);
  ASSERT_TRUE(Block(7, {p}).ok());
  const Vyn20DeployInfo d = Tick(p.Id);
  EXPECT_EQ(d.Tick, "VYN");
  EXPECT_EQ(d.MintCount, 21u);
  EXPECT_EQ(d.PremineCount, 3u);
  EXPECT_EQ(d.TotalMinted, 3u);
  EXPECT_EQ(d.Chain, "btc");
  EXPECT_EQ(d.Address, Address("deployer"));
  EXPECT_EQ(d.TxCount, 1u);  // the premine record
  EXPECT_EQ(*vyn().Get(keys::TickName("VYN")), p.Id);

  auto deploy = PointRecord(p.Output, p.Id);
  ASSERT_TRUE(deploy);
  EXPECT_EQ(deploy->VynOption, "deploy");
  EXPECT_TRUE(deploy->AmtChange.IsZero());
  auto premine = PointRecord(p.GenesisTransaction + ":1", p.Id);
  ASSERT_TRUE(premine);
  EXPECT_EQ(premine->VynOption, "pre-mint");
  EXPECT_EQ(premine->ToAddress, Address("premine"));
  EXPECT_EQ(premine->AmtChange, Decimal(300));
  auto balance = Balance("premine", p.Id);
  ASSERT_TRUE(balance);
  EXPECT_EQ(balance->Balance, Decimal(300));
  EXPECT_EQ(balance->UtxoCount, 1);
}

// An empty premine owner gives a nulldata output 1. PremineCount is still stored as 3, but
// TotalMinted stays 0 and that output gets no record.
TEST_F(DeployTest, APremineToANullDataOutputMakesNoRecordAndMintsNothing) {
  pin::PinInscription p =
      Deploy("nd", DeployJson("vyn", "100", "21", "\"premineCount\":\"3\""), 7, "");
  ASSERT_TRUE(Block(7, {p}).ok());
  const Vyn20DeployInfo d = Tick(p.Id);
  EXPECT_EQ(d.PremineCount, 3u);
  EXPECT_EQ(d.TotalMinted, 0u);
  EXPECT_FALSE(PointRecord(p.GenesisTransaction + ":1", p.Id));
}

// An unconfirmed deploy writes no vyn20_ key, so a later confirmed deploy of the same tick takes
// it.
TEST_F(DeployTest, ADeploySeenOnlyUnconfirmedTakesNoTick) {
  pin::PinInscription unconfirmed = Deploy("u", DeployJson("vyn", "1", "10"), -1);
  ASSERT_TRUE(Mempool(unconfirmed).ok());
  EXPECT_TRUE(KeysWithPrefix("vyn20_").empty());
  // Another deploy of the tick confirms first and takes it.
  pin::PinInscription other = Deploy("o", DeployJson("VYN", "1", "10"), 8);
  ASSERT_TRUE(Block(8, {other}).ok());
  EXPECT_EQ(*vyn().Get(keys::TickName("VYN")), other.Id);
}

// With the fetch unavailable the whole block fails: no token key, no tick name, and the btc sync
// height does not move. The same block can then be run again, and it credits the premine once.
TEST_F(DeployTest, AnUnreachableNodeIsRetriedNotRecordedAsAFailure) {
  pin::PinInscription p = Deploy("t", DeployJson("vyn", "1", "10", "\"premineCount\":\"1\""), 9);
  fetch_unavailable_ = true;
  Status s = Block(9, {p});
  EXPECT_FALSE(s.ok());
  EXPECT_TRUE(KeysWithPrefix("vyn20_").empty());
  EXPECT_FALSE(vyn().Get(keys::TickName("VYN")).ok());
  EXPECT_FALSE(db_->MetaDb().Get(keys::SyncHeight("btc")).ok());
  fetch_unavailable_ = false;
  ASSERT_TRUE(Block(9, {p}).ok());
  EXPECT_EQ(Tick(p.Id).TotalMinted, 1u);
  EXPECT_EQ(*db_->MetaDb().Get(keys::SyncHeight("btc")), "9");
}

// Erasing the transaction makes the node answer with an error instead of being unreachable. That
// is recorded as a failure of the deploy rather than retried.
TEST_F(DeployTest, AFetchTheNodeAnswersWithAnErrorFailsTheDeploy) {
  pin::PinInscription p = Deploy("gone", DeployJson("vyn", "1", "10", "\"premineCount\":\"1\""), 9);
  txs_.erase(p.GenesisTransaction);
  TokenWrites w(vyn());
  auto made = CreateVyn20DeployPin(ledger_->env(), w, p);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made->error.message(), "failed to retrieve transaction information");
}

}  // namespace
}  // namespace kiv::vyn20::testing
