// The ledger's block entry: start heights, the lag rule, which PINs are token operations, and
// their order within a block.
#include "vyn20/keys.h"
#include "vyn20/ledger_fixture.h"
#include "vyn20/tick_ops.h"

namespace kiv::vyn20::testing {
namespace {

class DispatchTest : public LedgerTest {
 protected:
  Status Run(int64_t height, const std::vector<pin::PinInscription>& pins = {},
             const std::string& chain = "btc") {
    store::PinList list;
    for (const auto& p : pins) list.push_back(std::make_shared<pin::PinInscription>(p));
    return ledger_->handleVyn20(chain, height, list, {});
  }
  int64_t Synced() const { return GetVyn20IndexHeight(*db_, "btc"); }
};

TEST_F(DispatchTest, TheStartHeightAndTheLagRuleDecideWhichBlocksRun) {
  start_height_ = 100;
  ASSERT_TRUE(Run(99).ok());
  EXPECT_EQ(Synced(), 0);
  ASSERT_TRUE(Run(100).ok());  // nothing stored yet: any height from the start runs
  EXPECT_EQ(Synced(), 100);
  ASSERT_TRUE(Run(101).ok());
  EXPECT_EQ(Synced(), 101);
  ASSERT_TRUE(Run(99).ok());  // below the start again
  EXPECT_EQ(Synced(), 101);
  ASSERT_TRUE(Run(100).ok());  // at or below the stored height: processed again
  EXPECT_EQ(Synced(), 100);
  ASSERT_TRUE(Run(102).ok());  // one block missed: this chain's ledger stops
  EXPECT_EQ(Synced(), 100);
  ASSERT_TRUE(Run(103).ok());
  EXPECT_EQ(Synced(), 100);
  pin::PinInscription d = Deploy("late", DeployJson("vyn", "1", "10"), 104);
  ASSERT_TRUE(Run(104, {d}).ok());
  EXPECT_FALSE(vyn().Get(keys::TickName("VYN")).ok());
}

TEST_F(DispatchTest, ANegativeStartHeightOrAnUnknownChainSwitchesTheLedgerOff) {
  start_height_ = -1;
  ASSERT_TRUE(Run(5).ok());
  EXPECT_EQ(Synced(), 0);
  start_height_ = 0;
  ASSERT_TRUE(Run(5, {}, "ltc").ok());
  EXPECT_FALSE(db_->MetaDb().Get(keys::SyncHeight("ltc")).ok());
}

TEST_F(DispatchTest, OnlyTheExactOperationPathsAreTokenOperations) {
  pin::PinInscription upper = Deploy("u", DeployJson("aaa", "1", "10"), 3);
  upper.Path = "/ft/vyn20/Deploy";
  pin::PinInscription deeper = Deploy("d", DeployJson("bbb", "1", "10"), 3);
  deeper.Path = "/ft/vyn20/deploy/x";
  ASSERT_TRUE(Run(3, {upper, deeper}).ok());
  EXPECT_TRUE(KeysWithPrefix("vyn20_").empty());
  EXPECT_EQ(Synced(), 3);  // a block without token operations still advances
}

TEST_F(DispatchTest, AMintBeforeItsDeployInTheSameBlockSeesTheDefinition) {
  pin::PinInscription d = Deploy("d", DeployJson("vyn", "7", "10"), 3);
  pin::PinInscription m = Mint("m", d.Id, 3);
  ASSERT_TRUE(Block(3, {m, d}).ok());
  EXPECT_EQ(History(m.Output)->Msg, "Mint successful");
  EXPECT_EQ(Balance("minter", d.Id)->Balance, Decimal(7));
}

}  // namespace
}  // namespace kiv::vyn20::testing
