/*
 * Tests the paged queries over stored PINs: the sort store, block pages that include mempool
 * entries, identity profiles, the mempool list, cursor-based pages by identity and path with
 * stored totals, and notifications. Fixtures build on StoreTest's db() and handle(), and
 * WriteBlock writes one PIN per block so that heights and timestamps give a known order. Page
 * numbers start at 0.
 */
#include <gtest/gtest.h>

#include "common/json_codec.h"
#include "common/zorbit_hash.h"
#include "store/keys.h"
#include "store/pebble_data.h"
#include "store_fixture.h"

namespace kiv::store {
namespace {

using testing::MakePin;

class PagesTest : public testing::StoreTest {
 protected:
  // One block per PIN: height h at time 1700000000 + h.
  void WriteBlock(int64_t height, const PinPtr& p) {
    p->Timestamp = 1700000000 + height;
    ASSERT_TRUE(db().SetAllPins(height, {p}, 20000).ok());
  }

  std::vector<std::string> Ids(const std::vector<pin::PinInscription>& pins) {
    std::vector<std::string> ids;
    for (const auto& p : pins) ids.push_back(p.Id);
    return ids;
  }
};

// Builds ids from p<from>i0 down to p<to>i0, newest first. For example, Range(5, 1) gives p5i0,
// p4i0, p3i0, p2i0, p1i0.
std::vector<std::string> Range(int from, int to_inclusive_down) {
  std::vector<std::string> ids;
  for (int i = from; i >= to_inclusive_down; --i) ids.push_back("p" + std::to_string(i) + "i0");
  return ids;
}

TEST_F(PagesTest, SortStorePagesNewestFirst) {
  for (int h = 1; h <= 25; ++h) WriteBlock(h, MakePin("p" + std::to_string(h) + "i0", "/a", "z"));
  const struct {
    int64_t page;
    std::vector<std::string> ids;
  } cases[] = {{0, Range(25, 16)}, {1, Range(15, 6)}, {2, Range(5, 1)}, {3, {}}};
  for (const auto& c : cases) {
    PinIdPage page = db().QueryPinPageList(c.page, 10);
    EXPECT_EQ(page.ids, c.ids) << "page " << c.page;
    EXPECT_EQ(page.last_id, c.ids.empty() ? "" : c.ids.back());
    PinListPage pins = handle().PinPageList(c.page, 10);
    EXPECT_EQ(Ids(pins.pins), c.ids);
  }
  // A key that does not have the shape of a sort key is read first by the newest-first walk.
  // Instead of failing, the page then reports the single id "err".
  ASSERT_TRUE(db().PinSort()
                  .Put("\x7f"
                       "short&key",
                       "")
                  .ok());
  EXPECT_EQ(db().QueryPinPageList(0, 1).ids, std::vector<std::string>{"err"});
}

TEST_F(PagesTest, BlockPagesPutMempoolEntriesFirstAndLimitPins) {
  WriteBlock(1, MakePin("old1i0", "/a", "z"));
  PinList two = {MakePin("new1i0", "/a", "z", 1700000002), MakePin("new2i0", "/a", "z")};
  ASSERT_TRUE(db().SetAllPins(2, two, 20000).ok());
  ASSERT_TRUE(db().SetAllPins(-1, {MakePin("memi0", "/a", "z", 1, "doge")}, 20000).ok());

  // Page 0 of size 2 with a pin limit of 1. The mempool entries form a block at height -1 that
  // comes first, with their chain name, and heights are written signed and padded to ten
  // characters. Block 2's two PINs are cut down to the first one.
  auto blocks = db().GetBlockPageList(0, 2, 1);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].BlockTime, "4096715623");
  EXPECT_EQ(blocks[0].ChainName, "doge");
  EXPECT_EQ(blocks[0].BlockHeight, "-000000001");
  EXPECT_EQ(Ids(blocks[0].PinList), std::vector<std::string>{"memi0"});
  EXPECT_EQ(blocks[1].BlockHeight, "0000000002");
  EXPECT_EQ(Ids(blocks[1].PinList), std::vector<std::string>{"new1i0"});  // pinLimit 1

  // Page 1 holds only block 1, and page 2 lies past the end.
  auto last = db().GetBlockPageList(1, 2, 10);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].BlockTime, "1700000001");
  EXPECT_TRUE(db().GetBlockPageList(2, 2, 10).empty());
}

TEST_F(PagesTest, ProfilesPageAscendingAndStopAtABrokenOne) {
  std::map<std::string, pin::ZorbitInfo> profiles;
  for (const char* z : {"c", "a", "b"}) profiles[z].Zorbit = z;
  ASSERT_TRUE(db().BatchSetZorbitInfo(profiles).ok());
  // Profiles are paged in ascending key order whatever order they were inserted in, so page 1 of
  // size 2 starts at "c".
  auto page = db().ZorbitPageList(0, 2);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->size(), 2u);
  EXPECT_EQ((*page)[0].Zorbit, "a");
  EXPECT_EQ(db().ZorbitPageList(1, 2).value().at(0).Zorbit, "c");
  // One undecodable record makes the whole page an error rather than being skipped.
  ASSERT_TRUE(db().ZorbitInfoDB().Put("bb", "][").ok());
  EXPECT_FALSE(db().ZorbitPageList(0, 10).ok());
}

TEST_F(PagesTest, MempoolPagesPassOverIdsWithoutARecord) {
  for (const char* id : {"m1", "m2", "m3", "m4"})
    ASSERT_TRUE(db().PinsMempoolDb().Put(id, "").ok());
  // Only m1, m2 and m4 get PIN records, so m3 is a mempool key with no record.
  ASSERT_TRUE(db().BatchInsertPins(
                      PinList{MakePin("m1", "", ""), MakePin("m2", "", ""), MakePin("m4", "", "")})
                  .ok());
  // Keys are walked in descending order, and ids without a record are passed over until the page
  // is full. Page 0 therefore reaches m2 by stepping past m3.
  EXPECT_EQ(Ids(db().GetMempoolPageList(0, 2).value()), (std::vector<std::string>{"m4", "m2"}));
  // Page 1 skips two keys (m4, m3) and collects what follows.
  EXPECT_EQ(Ids(db().GetMempoolPageList(1, 2).value()), (std::vector<std::string>{"m2", "m1"}));
}

class PrefixPagesTest : public PagesTest {
 protected:
  void SetUp() override {
    PagesTest::SetUp();
    // Five confirmed "/info/name" PINs of identity z (heights 1..5), one of another identity,
    // one of another path, and one unconfirmed PIN of z that was also confirmed later.
    for (int h = 1; h <= 5; ++h) {
      auto p = MakePin("n" + std::to_string(h) + "i0", "/info/name", "z");
      p->ContentBody = Bytes{'n', static_cast<uint8_t>('0' + h)};
      WriteBlock(h, p);
    }
    WriteBlock(6, MakePin("o6i0", "/info/name", "other"));
    WriteBlock(7, MakePin("b7i0", "/info/bio", "z"));
    // n5 is written again at height -1, so it gets an unconfirmed key alongside its confirmed one.
    ASSERT_TRUE(db().SetAllPins(-1, {MakePin("n5i0", "/info/name", "z")}, 20000).ok());
    ASSERT_TRUE(db().SetAllPins(-1, {MakePin("u9i0", "/info/name", "z")}, 20000).ok());
    // Totals come from stored counters, not from counting: 42 under the identity and path key, and
    // 43 under the path alone.
    hash_ = GetZorbitByAddress("/info/name");
    ASSERT_TRUE(db().CountSet("z_" + hash_ + "_count", 42).ok());
    ASSERT_TRUE(db().CountSet(hash_ + "_count", 43).ok());
  }
  std::string hash_;
};

TEST_F(PrefixPagesTest, IdentityAndPathPagesWalkBackFromTheCursor) {
  auto first = handle().GetPinByZorbitAndPathPageList("z", "/info/name", "", 3);
  ASSERT_TRUE(first.ok());
  // Unconfirmed keys come first; n5 is listed once although it has two keys.
  EXPECT_EQ(Ids(first->pins), (std::vector<std::string>{"u9i0", "n5i0", "n4i0"}));
  EXPECT_EQ(first->total, 42);
  // The cursor is the key of the last PIN returned: identity, path hash, timestamp, chain, padded
  // height and id, joined by &. The next page resumes after it.
  EXPECT_EQ(first->next_cursor, "z&" + hash_ + "&1700000004&btc&0000000004&n4i0");
  // Page entries carry a content summary instead of the content body.
  EXPECT_EQ(first->pins[2].ContentSummary, "n4");
  EXPECT_TRUE(pin::BytesOf(first->pins[2].ContentBody).empty());

  // A cursor of "0" is treated the same as no cursor.
  auto zero = handle().GetPinByZorbitAndPathPageList("z", "/info/name", "0", 3);
  EXPECT_EQ(Ids(zero->pins), Ids(first->pins));
  EXPECT_EQ(zero->next_cursor, first->next_cursor);

  auto second = handle().GetPinByZorbitAndPathPageList("z", "/info/name", first->next_cursor, 3);
  EXPECT_EQ(Ids(second->pins), (std::vector<std::string>{"n3i0", "n2i0", "n1i0"}));
  auto end = handle().GetPinByZorbitAndPathPageList("z", "/info/name", second->next_cursor, 3);
  EXPECT_TRUE(end->pins.empty());
  // At the end the cursor is empty, while the total is still the stored counter.
  EXPECT_EQ(end->next_cursor, "");
  EXPECT_EQ(end->total, 42);
}

TEST_F(PrefixPagesTest, PathPagesCoverEveryIdentity) {
  auto page = handle().GetAllPinByPathPageList("/info/name", "", 4);
  ASSERT_TRUE(page.ok());
  // n5 is listed among the unconfirmed keys first, so its confirmed key is passed over later and
  // o6 follows it.
  EXPECT_EQ(Ids(page->pins), (std::vector<std::string>{"u9i0", "n5i0", "o6i0", "n4i0"}));
  EXPECT_EQ(page->total, 43);
  auto rest = handle().GetAllPinByPathPageList("/info/name", page->next_cursor, 10);
  EXPECT_EQ(Ids(rest->pins), (std::vector<std::string>{"n3i0", "n2i0", "n1i0"}));
}

TEST_F(PrefixPagesTest, EmptyPrefixGivesTheTotalAndNoCursor) {
  // Only a counter exists for this path, so the page has no PINs but reports the counter's value
  // of 5. With no counter at all, as for "nobody", the total is 0.
  ASSERT_TRUE(db().CountSet(GetZorbitByAddress("/nothing/here") + "_count", 5).ok());
  auto page = handle().GetAllPinByPathPageList("/nothing/here", "", 10);
  ASSERT_TRUE(page.ok());
  EXPECT_TRUE(page->pins.empty());
  EXPECT_EQ(page->total, 5);
  EXPECT_EQ(page->next_cursor, "");
  auto none = handle().GetPinByZorbitAndPathPageList("nobody", "/info/name", "", 10);
  EXPECT_TRUE(none->pins.empty());
  EXPECT_EQ(none->total, 0);
}

class NotifcationsTest : public PagesTest {
 protected:
  // Stores a notification for recipient to from source PIN from at time ms. The time doubles as
  // the NotifcationId that Times reads back.
  void Notify(const std::string& to, int64_t ms, const std::string& from) {
    pin::NotifcationData n;
    n.FromPinId = from;
    n.NotifcationId = ms;
    ASSERT_TRUE(db().SetNotifcationV2(to, ms, from, json::Encode(n)).ok());
  }
  std::vector<int64_t> Times(const NotifcationList& l) {
    std::vector<int64_t> t;
    for (const auto& n : l.list) t.push_back(n.NotifcationId);
    return t;
  }
};

TEST_F(NotifcationsTest, OnePerSourcePinNewestFirstWithDistinctTotals) {
  Notify("addr", 1000, "f1i0");
  Notify("addr", 2000, "f1i0");  // the same source PIN again, later
  Notify("addr", 3000, "f2i0");
  Notify("addr", 4000, "f3i0");
  Notify("addr2", 5000, "f9i0");  // another recipient

  auto all = db().GetNotifcationListV2("addr", 0, 10);
  ASSERT_TRUE(all.ok());
  // f1i0's two notifications collapse into the newer one, at 2000, and the entry for addr2 does
  // not appear.
  EXPECT_EQ(Times(*all), (std::vector<int64_t>{4000, 3000, 2000}));
  EXPECT_EQ(all->total, 3);

  auto first = db().GetNotifcationListV2("addr", 0, 1);
  EXPECT_EQ(Times(*first), std::vector<int64_t>{4000});
  EXPECT_EQ(first->total, 3);  // since 0: every distinct source PIN counts

  // A since value of 2000 keeps only notifications strictly later than it, so the one at 2000 is
  // excluded.
  auto newer = db().GetNotifcationListV2("addr", 2000, 10);
  EXPECT_EQ(Times(*newer), (std::vector<int64_t>{4000, 3000}));
  EXPECT_EQ(newer->total, 2);
  auto newer_one = db().GetNotifcationListV2("addr", 2000, 1);
  EXPECT_EQ(newer_one->total, 1);  // otherwise the total is what was returned
}

}  // namespace
}  // namespace kiv::store
