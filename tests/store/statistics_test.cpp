#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "common/zorbit_hash.h"
#include "pin/sort_keys.h"
#include "store/keys.h"
#include "store_fixture.h"

namespace kiv::store {
namespace {

using testing::MakePin;
using testing::StoreTest;

class StatisticsTest : public StoreTest {
 protected:
  int64_t Count(const std::string& name) { return db().CountOrZero(name); }
  const std::string name_ = GetZorbitByAddress("/info/name");
  const std::string bio_ = GetZorbitByAddress("/info/bio");
};

TEST_F(StatisticsTest, FirstRunOnAnEmptyStoreSetsConfirmedToZero) {
  ASSERT_TRUE(db().CountSet("pins", 99).ok());
  ASSERT_TRUE(db().StatPinSortTable().ok());
  EXPECT_EQ(db().CountGet("pins_confirmed").value(), 0);
  EXPECT_EQ(db().CountGet("pins").value(), 0);
  EXPECT_TRUE(db().MetaDb().Get("stat_cursor_key").status().IsNotFound());
}

TEST_F(StatisticsTest, FullRunThenIncrementalRunsFromTheCursor) {
  ASSERT_TRUE(
      db().SetAllPins(1,
                      {MakePin("a1i0", "/info/name", "z1"), MakePin("a2i0", "/info/name", "z2"),
                       MakePin("a3i0", "/info/bio", "z1")},
                      20000)
          .ok());
  // One unconfirmed PIN with a record, one mempool id whose record is gone.
  ASSERT_TRUE(db().SetAllPins(-1, {MakePin("u1i0", "/info/name", "z1")}, 20000).ok());
  ASSERT_TRUE(db().PinsMempoolDb().Put("u1i0", "").ok());
  ASSERT_TRUE(db().PinsMempoolDb().Put("gonei0", "").ok());
  // A stale counter that the full run replaces.
  ASSERT_TRUE(db().CountSet(name_ + "_confirmed_count", 1000).ok());

  ASSERT_TRUE(db().StatPinSortTable().ok());
  EXPECT_EQ(Count("pins_confirmed"), 3);
  EXPECT_EQ(Count("pins"), 4);
  EXPECT_EQ(Count(name_ + "_confirmed_count"), 2);
  EXPECT_EQ(Count(name_ + "_count"), 2);
  EXPECT_EQ(Count("z1_" + name_ + "_confirmed_count"), 1);
  EXPECT_EQ(Count("z1_" + bio_ + "_count"), 1);
  const std::string cursor = db().MetaDb().Get("stat_cursor_key").value();
  const std::string block = "1700000000&btc&0000000001&";
  EXPECT_EQ(cursor, std::max(block + name_ + "&z2&a2i0", block + bio_ + "&z1&a3i0"));

  // Nothing new: the counters stay, "pins" is recomputed.
  ASSERT_TRUE(db().StatPinSortTable().ok());
  EXPECT_EQ(Count("pins_confirmed"), 3);
  EXPECT_EQ(Count(name_ + "_count"), 2);

  // New keys after the cursor are added to the counters.
  ASSERT_TRUE(db().SetAllPins(2, {MakePin("b1i0", "/info/name", "z1", 1700000500)}, 20000).ok());
  ASSERT_TRUE(db().StatPinSortTable().ok());
  EXPECT_EQ(Count("pins_confirmed"), 4);
  EXPECT_EQ(Count("pins"), 5);
  EXPECT_EQ(Count(name_ + "_count"), 3);
  EXPECT_EQ(Count("z1_" + name_ + "_count"), 2);
  EXPECT_EQ(Count("z1_" + bio_ + "_count"), 1);  // not seen in this run, not refreshed

  // Deleting the cursor forces a full recount.
  ASSERT_TRUE(db().CountSet("pins_confirmed", 77).ok());
  ASSERT_TRUE(db().MetaDb().Delete("stat_cursor_key").ok());
  ASSERT_TRUE(db().StatPinSortTable().ok());
  EXPECT_EQ(Count("pins_confirmed"), 4);
}

// A kill between a block's sort keys and its counters: the next start's statistics count the
// keys, and writing the block again must not add its PINs to "pins" a second time.
TEST_F(StatisticsTest, ABlockCountedByARunBeforeItIsWrittenAgainAddsNoPinsTwice) {
  ASSERT_TRUE(db().SetAllPins(1, {MakePin("a1i0", "/info/name", "z1")}, 20000).ok());
  const PinList block = {MakePin("b1i0", "/info/name", "z1", 1700000500),
                         MakePin("b2i0", "/info/bio", "z2", 1700000500)};
  std::vector<std::string> sort_keys;
  for (const auto& p : block) sort_keys.push_back(pin::GenPinSortKey(*p, 1700000500, "btc", 2));
  ASSERT_TRUE(db().InsertPinSort(db().PinSort(), sort_keys).ok());

  ASSERT_TRUE(db().StatPinSortTable().ok());
  EXPECT_EQ(Count("pins"), 3);
  ASSERT_TRUE(db().SetAllPins(2, block, 20000).ok());
  EXPECT_EQ(Count("pins"), 3);
  EXPECT_EQ(Count("blocks"), 2);
  // A later block adds as before.
  ASSERT_TRUE(db().SetAllPins(3, {MakePin("c1i0", "/info/name", "z1", 1700001000)}, 20000).ok());
  EXPECT_EQ(Count("pins"), 4);
  ASSERT_TRUE(db().StatPinSortTable().ok());
  EXPECT_EQ(Count("pins"), 4);
  EXPECT_EQ(Count(name_ + "_count"), 3);
}

TEST_F(StatisticsTest, AFullRunDropsTheCountersOfNamesWithoutSortKeys) {
  // Counters a run made before the PINs of their names were undone.
  for (const std::string& name : {bio_, "z9_" + bio_}) {
    ASSERT_TRUE(db().CountSet(name + "_confirmed_count", 3).ok());
    ASSERT_TRUE(db().CountSet(name + "_count", 3).ok());
  }
  ASSERT_TRUE(db().SetAllPins(1, {MakePin("a1i0", "/info/name", "z1")}, 20000).ok());
  ASSERT_TRUE(db().StatPinSortTable().ok());
  for (const std::string& name : {bio_, "z9_" + bio_}) {
    EXPECT_TRUE(db().CountGet(name + "_confirmed_count").status().IsNotFound()) << name;
    EXPECT_TRUE(db().CountGet(name + "_count").status().IsNotFound()) << name;
  }
  EXPECT_EQ(Count(name_ + "_confirmed_count"), 1);
  EXPECT_EQ(Count(name_ + "_count"), 1);
  EXPECT_EQ(Count("blocks"), 1) << "other counters stay";
}

TEST_F(StatisticsTest, KeysWithoutANumericHeightAreNotCounted) {
  ASSERT_TRUE(db().PinSort().Put("1&btc&tip&h&z&x", "").ok());
  ASSERT_TRUE(db().PinSort().Put("1&btc&5&h&z", "").ok());
  ASSERT_TRUE(db().PinSort().Put("1&btc&5&h&z&ok", "").ok());
  ASSERT_TRUE(db().StatPinSortTable().ok());
  EXPECT_EQ(Count("pins_confirmed"), 1);
  EXPECT_EQ(Count("z_h_count"), 1);
  EXPECT_EQ(db().MetaDb().Get("stat_cursor_key").value(), "1&btc&tip&h&z&x");
}

TEST_F(StatisticsTest, ProfileCountLoopSetsZorbitsAndStopsOnRequest) {
  EXPECT_EQ(db().StatAllZorbitInfo().value(), 0);
  std::map<std::string, pin::ZorbitInfo> profiles = {{"a", {}}, {"b", {}}};
  ASSERT_TRUE(db().BatchSetZorbitInfo(profiles).ok());
  EXPECT_EQ(db().StatAllZorbitInfo().value(), 2);

  std::stop_source stop;
  std::thread zorbits([&] { StatZorbit(db(), stop.get_token()); });
  std::thread sort([&] { StatPinSort(db(), stop.get_token()); });
  // Both loops run once at start; poll for the results, then stop them.
  for (int i = 0; i < 1000 && (Count("zorbits") != 2 || !db().CountGet("pins_confirmed").ok());
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop.request_stop();
  zorbits.join();
  sort.join();
  EXPECT_EQ(Count("zorbits"), 2);
  EXPECT_TRUE(db().CountGet("pins_confirmed").ok());
}

}  // namespace
}  // namespace kiv::store
