#include <gtest/gtest.h>

#include "common/json_codec.h"
#include "store/keys.h"
#include "store/pebble_data.h"
#include "store_fixture.h"

namespace kiv::store {
namespace {

using testing::AllKeys;
using testing::MakePin;
using testing::StoreTest;

class ReadsTest : public StoreTest {};

TEST_F(ReadsTest, SingleReadsReportAbsenceAsTheirPartSays) {
  auto p = MakePin("r1i0", "/info/name", "z");
  ASSERT_TRUE(db().BatchInsertPins(PinList{p}).ok());
  EXPECT_EQ(json::Decode<pin::PinInscription>(db().GetPinByKey("r1i0").value()).value(), *p);
  EXPECT_TRUE(db().GetPinByKey("nothing").status().IsNotFound());

  pin::PinInscription out;
  out.Id = "stale";
  EXPECT_TRUE(db().GetPinInscriptionByKey("nothing", out).IsNotFound());
  EXPECT_EQ(out, pin::PinInscription{});  // left empty on a read error

  // An absent profile is an empty profile, not an error; a broken one is an error.
  EXPECT_EQ(db().GetZorbitInfo("nobody").value(), pin::ZorbitInfo{});
  ASSERT_TRUE(db().ZorbitInfoDB().Put("broken", "{not json").ok());
  EXPECT_FALSE(db().GetZorbitInfo("broken").ok());

  // The mempool store holds ids with empty values.
  ASSERT_TRUE(db().PinsMempoolDb().Put("r1i0", "").ok());
  EXPECT_EQ(db().GetMempool("r1i0").value(), std::optional<std::string>(""));
  EXPECT_EQ(db().GetMempool("other").value(), std::nullopt);
  EXPECT_FALSE(db().GetMempoolPin("r1i0", out).ok());  // nothing to decode
}

TEST_F(ReadsTest, GetlBlocksDBTrimsTheChainAndBackFillsTheIndexKey) {
  // A block entry written without its index key, as older stores have them.
  ASSERT_TRUE(db().BlocksDB().Put("1700000000&btc&0000000005", "a,b").ok());
  ASSERT_TRUE(db().BlocksDB().Put("1700000000&doge&0000000005", "d").ok());
  EXPECT_TRUE(db().MetaDb().Get("block_idx_btc_5").status().IsNotFound());

  auto ids = db().GetlBlocksDB("BTC ", 5);
  ASSERT_TRUE(ids.ok());
  EXPECT_EQ(*ids, std::optional<std::string>("a,b"));
  EXPECT_EQ(db().MetaDb().Get("block_idx_btc_5").value(), "a,b");

  // From now on the index key answers, even when it disagrees with the block store.
  ASSERT_TRUE(db().MetaDb().Put("block_idx_btc_5", "indexed").ok());
  EXPECT_EQ(db().GetlBlocksDB("btc", 5).value(), std::optional<std::string>("indexed"));

  EXPECT_EQ(db().GetlBlocksDB("btc", 6).value(), std::nullopt);
  EXPECT_EQ(db().GetlBlocksDB("  ", 5).value(), std::nullopt);
  EXPECT_EQ(db().GetlBlocksDB("btc", -1).value(), std::nullopt);
}

TEST_F(ReadsTest, BatchReadsConvertOutpointsAndKeepTheGivenIds) {
  PinList pins;
  for (int i = 0; i < 100; ++i) pins.push_back(MakePin("T" + std::to_string(i) + "i1", "", ""));
  ASSERT_TRUE(db().BatchInsertPins(pins).ok());

  auto table = db().BatchGetPinByKeys({"T1:1", "T2i1", "T3:9", ""}, true);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(json::Decode<pin::PinInscription>(table.at("T1:1")).value().Id, "T1i1");
  EXPECT_TRUE(table.count("T2i1"));
  EXPECT_TRUE(db().BatchGetPinByKeys({"T1:1"}, false).empty());

  // The list form keeps the order of the ids (repeats included, missing ones left out) over
  // many parallel read tasks.
  std::vector<std::string> ids;
  std::vector<std::string> want;
  for (int i = 99; i >= 0; --i) {
    ids.push_back("T" + std::to_string(i) + ":1");
    want.push_back("T" + std::to_string(i) + "i1");
    if (i % 10 == 0) {
      ids.push_back("missing:" + std::to_string(i));
      ids.push_back("T5:1");
      want.push_back("T5i1");
    }
  }
  std::vector<std::string> got;
  for (const auto& raw : db().BatchGetPinListByKeys(ids, true)) {
    got.push_back(json::Decode<pin::PinInscription>(raw).value().Id);
  }
  EXPECT_EQ(got, want);

  auto decoded = db().GetPinListByIdList({"T7i1", "nope", "T8i1"}, 1, false);
  ASSERT_EQ(decoded.size(), 2u);  // limit is not applied
  EXPECT_EQ(decoded[1].Id, "T8i1");
}

TEST_F(ReadsTest, ListItemsFollowRewritesOfTheirRecords) {
  PinList pins;
  for (int i = 0; i < 40; ++i) pins.push_back(MakePin("L" + std::to_string(i) + "i0", "/a", "z"));
  ASSERT_TRUE(db().BatchInsertPins(pins).ok());
  auto ids_of = [](const std::vector<pin::PinInscription>& items) {
    std::vector<std::string> ids;
    for (const auto& p : items) ids.push_back(p.Id);
    return ids;
  };
  const std::vector<std::string> ids = {"L3i0", "gone", "L1i0", "L3i0", "L39i0"};
  const std::vector<std::string> want = {"L3i0", "L1i0", "L3i0", "L39i0"};
  // Read twice: the second answer comes from the kept items and must be the same.
  const auto first = db().GetPinListItemsByIdList(ids, false);
  EXPECT_EQ(ids_of(first), want);
  EXPECT_EQ(db().GetPinListItemsByIdList(ids, false), first);
  EXPECT_EQ(first[1].Path, "/a");
  EXPECT_FALSE(first[1].ContentBody.has_value());  // not a list field

  // A record written again after it was listed is listed as it is now, as is one that
  // appeared since.
  auto changed = std::make_shared<pin::PinInscription>(*pins[1]);
  changed->Path = "/b";
  ASSERT_TRUE(db().BatchInsertPins(PinList{changed, MakePin("gone", "/c", "z")}).ok());
  const auto again = db().GetPinListItemsByIdList(ids, false);
  ASSERT_EQ(again.size(), 5u);
  EXPECT_EQ(again[1].Path, "/c");
  EXPECT_EQ(again[2].Path, "/b");
  EXPECT_EQ(again[0].Path, "/a");
}

TEST_F(ReadsTest, CountersThroughTheHandle) {
  ASSERT_TRUE(db().CountSet("blocks", 12).ok());
  ASSERT_TRUE(db().CountSet("pins", 340).ok());
  ASSERT_TRUE(db().CountDB().Put("zorbits", "many").ok());
  pin::PinCount want;
  want.Block = 12;
  want.Pin = 340;
  EXPECT_EQ(handle().GetAllCount(), want);  // an unparsable counter counts as 0

  pin::PinInscription p;
  ASSERT_TRUE(db().BatchInsertPins(PinList{MakePin("h1i0", "/a", "z")}).ok());
  ASSERT_TRUE(handle().GetPinById("h1i0", p).ok());
  EXPECT_EQ(p.Id, "h1i0");
}

}  // namespace
}  // namespace kiv::store
