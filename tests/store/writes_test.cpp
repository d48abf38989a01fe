/*
 * Tests for the store's write paths against a fresh database from StoreTest. SetAllPins writes a
 * block's PIN records and their sort, path, address, block and meta index keys, and updates the
 * "pins" and "blocks" counters. Later cases cover the counter helpers, including garbage values
 * and concurrent adds, then profile, transfer, notification and delete batches, and
 * UpdateTransferPin. Expected keys are built by hand from a block key of the form
 * time&chain&ten-character height and from GetZorbitByAddress hashes. These expected keys pin down
 * the exact byte layout that readers of each index depend on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "common/json_codec.h"
#include "common/zorbit_hash.h"
#include "store/keys.h"
#include "store_fixture.h"

namespace kiv::store {
namespace {

using testing::AllKeys;
using testing::CountRecords;
using testing::MakePin;
using testing::StoreTest;

class WritesTest : public StoreTest {};

// The PinSort key is block&pathhash&zorbit&id, the PathPinDB key is pathhash&block&id, and the
// AddressDB key is zorbit&pathhash&block&id.
TEST_F(WritesTest, ConfirmedBlockWritesRecordsAndEveryIndexKey) {
  // Two PINs with paths, one without; the one without a path also has no zorbit.
  PinList pins = {MakePin("a1i0", "/info/name", "z1", 1700000100),
                  MakePin("b2i0", "/protocols/simplebuzz", "z2", 1700000999),
                  MakePin("c3i0", "", "")};
  ASSERT_TRUE(db().SetAllPins(820000, pins, 20000).ok());

  // All three records are stored, including the PIN with an empty path and zorbit.
  EXPECT_EQ(CountRecords(db()), 3u);
  for (const auto& p : pins) {
    // Each record sits in the shard its id hashes to.
    EXPECT_TRUE(db().PinsDB(ShardIndex(p->Id, testing::kShards)).Get(p->Id).ok()) << p->Id;
  }
  // The block key takes the first PIN's time for every key of the block.
  const std::string block = "1700000100&btc&0000820000";
  const std::string name_hash = GetZorbitByAddress("/info/name");
  const std::string empty_hash = GetZorbitByAddress("");
  const std::string buzz_hash = GetZorbitByAddress("/protocols/simplebuzz");
  auto sort_keys = AllKeys(db().PinSort());
  // Every PIN gets a sort key. c3i0 contributes block&emptyhash&&c3i0, whose zorbit field is
  // empty.
  EXPECT_EQ(sort_keys.size(), 3u);
  EXPECT_NE(std::find(sort_keys.begin(), sort_keys.end(), block + "&" + name_hash + "&z1&a1i0"),
            sort_keys.end());
  EXPECT_NE(std::find(sort_keys.begin(), sort_keys.end(), block + "&" + empty_hash + "&&c3i0"),
            sort_keys.end());
  auto path_keys = AllKeys(db().PathPinDB());
  // Only the two PINs with a path get a path key.
  ASSERT_EQ(path_keys.size(), 2u);
  EXPECT_NE(std::find(path_keys.begin(), path_keys.end(), name_hash + "&" + block + "&a1i0"),
            path_keys.end());
  auto address_keys = AllKeys(db().AddressDB());
  // c3i0 has no zorbit, so only two address keys exist.
  ASSERT_EQ(address_keys.size(), 2u);
  EXPECT_NE(std::find(address_keys.begin(), address_keys.end(),
                      "z2&" + buzz_hash + "&" + block + "&b2i0"),
            address_keys.end());
  // Sort keys carry all their information in the key, so the stored value is empty.
  EXPECT_EQ(db().PinSort().Get(block + "&" + name_hash + "&z1&a1i0").value(), "");

  EXPECT_EQ(AllKeys(db().BlocksDB()), std::vector<std::string>{block});
  // The block entry lists PIN ids comma-joined in input order.
  EXPECT_EQ(db().BlocksDB().Get(block).value(), "a1i0,b2i0,c3i0");
  EXPECT_EQ(db().MetaDb().Get("block_idx_btc_820000").value(), "a1i0,b2i0,c3i0");
  EXPECT_EQ(db().CountGet("pins").value(), 3);
  EXPECT_EQ(db().CountGet("blocks").value(), 1);

  auto stored = json::Decode<pin::PinInscription>(db().GetPinByKey("b2i0").value());
  ASSERT_TRUE(stored.ok());
  // The stored JSON decodes back to a value equal to the input PIN.
  EXPECT_EQ(*stored, *pins[1]);
}

// Height -1 marks unconfirmed PINs.
TEST_F(WritesTest, UnconfirmedPinUsesThePlaceholderTimeAndNoSortKey) {
  PinList pins = {MakePin("m1i0", "/info/name", "z1", 1700000000)};
  ASSERT_TRUE(db().SetAllPins(-1, pins, 20000).ok());
  // The pin's own time 1700000000 is ignored in favour of the placeholder time, and -1 pads to the
  // ten characters -000000001.
  const std::string block = "4096715623&btc&-000000001";
  const std::string hash = GetZorbitByAddress("/info/name");
  EXPECT_TRUE(AllKeys(db().PinSort()).empty());
  EXPECT_EQ(AllKeys(db().PathPinDB()), std::vector<std::string>{hash + "&" + block + "&m1i0"});
  EXPECT_EQ(AllKeys(db().AddressDB()),
            std::vector<std::string>{"z1&" + hash + "&" + block + "&m1i0"});
  EXPECT_EQ(db().BlocksDB().Get(block).value(), "m1i0");
  // The meta key uses the plain height -1, not the padded form.
  EXPECT_EQ(db().MetaDb().Get("block_idx_btc_-1").value(), "m1i0");
  EXPECT_TRUE(db().GetPinByKey("m1i0").ok());

  // The next unconfirmed write of the chain replaces the single mempool block entry.
  ASSERT_TRUE(db().SetAllPins(-1, {MakePin("m2i0", "/info/bio", "z1")}, 20000).ok());
  // The second write overwrites the first under the same block key, because both share the
  // placeholder time and height -1.
  EXPECT_EQ(db().BlocksDB().Get(block).value(), "m2i0");
  EXPECT_EQ(db().MetaDb().Get("block_idx_btc_-1").value(), "m2i0");
  // Both unconfirmed writes incremented the blocks counter.
  EXPECT_EQ(db().CountGet("blocks").value(), 2);

  // Unconfirmed keys sort after every confirmed key of the same path.
  ASSERT_TRUE(db().SetAllPins(5, {MakePin("c1i0", "/info/name", "z1")}, 1).ok());
  std::vector<std::string> name_keys;
  for (const auto& k : AllKeys(db().PathPinDB())) {
    // rfind(hash, 0) == 0 is a prefix test, so only keys of the /info/name path are kept. m2i0's
    // /info/bio key is excluded.
    if (k.rfind(hash, 0) == 0) name_keys.push_back(k);
  }
  // The placeholder time sorts after 1700000000 in key order, so the confirmed c1i0 key comes
  // first.
  EXPECT_EQ(name_keys, (std::vector<std::string>{hash + "&1700000000&btc&0000000005&c1i0",
                                                 hash + "&" + block + "&m1i0"}));
}

TEST_F(WritesTest, ChunksSkipEmptySlotsButCountThem) {
  // The nullptr slot sits inside the first chunk of two.
  PinList pins = {MakePin("p1i0", "/a", "z"), nullptr, MakePin("p2i0", "/a", "z"),
                  MakePin("p3i0", "/a", "z"), MakePin("p4i0", "/a", "z")};
  // A chunk size of 2 splits the five slots into three chunks.
  ASSERT_TRUE(db().SetAllPins(7, pins, 2).ok());
  EXPECT_EQ(CountRecords(db()), 4u);
  EXPECT_EQ(AllKeys(db().PinSort()).size(), 4u);
  EXPECT_EQ(AllKeys(db().PathPinDB()).size(), 4u);
  EXPECT_EQ(db().BlocksDB().Get("1700000000&btc&0000000007").value(), "p1i0,p2i0,p3i0,p4i0");
  // The pins counter counts list slots (5), not records written (4).
  EXPECT_EQ(db().CountGet("pins").value(), 5);  // the empty slot counts
  // An empty list still reports success.
  EXPECT_TRUE(db().SetAllPins(8, {}, 20000).ok());
  EXPECT_EQ(db().CountGet("blocks").value(), 1);  // an empty list writes nothing
}

TEST_F(WritesTest, BlocksReindexedBelowTheLastCountedOneAreNotCountedAgain) {
  // Heights are recorded once per synced group, so a restart can re-index several blocks
  // whose counters are already on disk.
  const std::vector<std::pair<int64_t, PinList>> blocks = {
      {10, {MakePin("g1i0", "/a", "z")}},
      {11, {MakePin("g2i0", "/a", "z")}},
      {12, {MakePin("g3i0", "/a", "z"), MakePin("g4i0", "/a", "z")}}};
  // The first pass counts 4 pins over 3 blocks.
  for (const auto& [height, pins] : blocks) ASSERT_TRUE(db().SetAllPins(height, pins, 20000).ok());
  // Heights 11 and 12 are written again, as they would be on resuming from 10.
  for (size_t i = 1; i < blocks.size(); ++i)  // after a restart from height 10
    ASSERT_TRUE(db().SetAllPins(blocks[i].first, blocks[i].second, 20000).ok());
  // The counters stay unchanged after the re-index.
  EXPECT_EQ(db().CountGet("pins").value(), 4);
  EXPECT_EQ(db().CountGet("blocks").value(), 3);
  // A new height above the last counted one is counted again: 5 pins, 4 blocks.
  ASSERT_TRUE(db().SetAllPins(13, {MakePin("g5i0", "/a", "z")}, 20000).ok());
  EXPECT_EQ(db().CountGet("pins").value(), 5);
  EXPECT_EQ(db().CountGet("blocks").value(), 4);
}

TEST_F(WritesTest, ABlockWrittenAgainAfterARestartIsCountedOnce) {
  PinList block = {MakePin("r1i0", "/a", "z"), MakePin("r2i0", "/a", "z")};
  ASSERT_TRUE(db().SetAllPins(10, block, 20000).ok());
  ASSERT_TRUE(db().SetAllPins(10, block, 20000).ok());  // the same block, re-indexed
  EXPECT_EQ(db().CountGet("pins").value(), 2);
  EXPECT_EQ(db().CountGet("blocks").value(), 1);
  // The marker starts with the counted height followed by a colon. The rest of the value is not
  // checked.
  EXPECT_EQ(db().CountDB().Get("counted_block_btc").value().rfind("10:", 0), 0u);

  // Another block, a different PIN set at the same height, and unconfirmed writes all count.
  ASSERT_TRUE(db().SetAllPins(11, {MakePin("r3i0", "/a", "z")}, 20000).ok());
  // The same height with a different PIN set still counts, as the comment above states.
  ASSERT_TRUE(db().SetAllPins(11, {MakePin("r4i0", "/a", "z")}, 1).ok());
  ASSERT_TRUE(db().SetAllPins(-1, {MakePin("m1i0", "/a", "z")}, 20000).ok());
  ASSERT_TRUE(db().SetAllPins(-1, {MakePin("m1i0", "/a", "z")}, 20000).ok());
  // Two pins from block 10, plus one each from r3i0, r4i0 and the two unconfirmed m1i0 writes,
  // give 6. The five writes that counted give 5 blocks.
  EXPECT_EQ(db().CountGet("pins").value(), 6);
  EXPECT_EQ(db().CountGet("blocks").value(), 5);

  // An unreadable counter is left alone and reported.
  ASSERT_TRUE(db().CountDB().Put("blocks", "junk").ok());
  // This call fails on the unreadable blocks counter. It also leaves the pins counter unchanged,
  // so no partial update is applied.
  EXPECT_FALSE(db().CountBlockOnce("btc", 12, 1, 1, {}).ok());
  EXPECT_EQ(db().CountDB().Get("blocks").value(), "junk");
  EXPECT_EQ(db().CountGet("pins").value(), 6);
}

TEST_F(WritesTest, InsertBlockTxsIndexesOnlyKeysWithANumericHeight) {
  // The chain field is trimmed and lowercased, and the padded height 0000000042 becomes 42 in the
  // meta key.
  ASSERT_TRUE(db().InsertBlockTxs("1700000000& DOGE &0000000042", "x,y").ok());
  EXPECT_EQ(db().MetaDb().Get("block_idx_doge_42").value(), "x,y");
  // A non-numeric height adds no meta entry, but the call still succeeds.
  ASSERT_TRUE(db().InsertBlockTxs("1700000000&btc&tip", "z").ok());
  ASSERT_TRUE(db().InsertBlockTxs("odd-key", "w").ok());
  EXPECT_EQ(db().BlocksDB().Get("odd-key").value(), "w");
  // Only the numeric-height key produced a meta index entry.
  EXPECT_EQ(AllKeys(db().MetaDb()), std::vector<std::string>{"block_idx_doge_42"});
}

TEST_F(WritesTest, CountAddStartsAtTheDeltaAndRefusesGarbage) {
  // A missing counter starts at zero, so the first add stores the delta itself.
  ASSERT_TRUE(db().CountAdd("fresh", 7).ok());
  EXPECT_EQ(db().CountGet("fresh").value(), 7);
  ASSERT_TRUE(db().CountAdd("fresh", -2).ok());
  // Counters are stored as decimal text.
  EXPECT_EQ(db().CountDB().Get("fresh").value(), "5");
  ASSERT_TRUE(db().CountDB().Put("broken", "12x").ok());
  // 12x does not parse as a whole number, so the add fails without overwriting the value.
  EXPECT_FALSE(db().CountAdd("broken", 1).ok());
  EXPECT_EQ(db().CountDB().Get("broken").value(), "12x");
  // CountOrZero folds both unparsable and absent counters to 0.
  EXPECT_EQ(db().CountOrZero("broken"), 0);
  EXPECT_EQ(db().CountOrZero("absent"), 0);
}

TEST_F(WritesTest, ConcurrentCountAddsLoseNoIncrement) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // A failed ASSERT here only returns from the lambda, but gtest still records the failure.
      for (int i = 0; i < 25; ++i) ASSERT_TRUE(db().CountAdd("shared", 1).ok());
    });
  }
  for (auto& t : threads) t.join();
  // 4 threads times 25 adds each must total 100.
  EXPECT_EQ(db().CountGet("shared").value(), 100);
}

TEST_F(WritesTest, ProfilesTransfersNotificationsAndDeletes) {
  pin::ZorbitInfo info;
  info.Zorbit = "zz";
  info.Name = "alice";
  ASSERT_TRUE(db().BatchSetZorbitInfo({{"zz", info}}).ok());
  EXPECT_EQ(db().GetZorbitInfo("zz").value(), info);

  pin::PinTransferHistory h;
  h.PinId = "t1i0";
  h.TransferTx = "t9:0:0";
  h.TransferTime = 1700000123;
  ASSERT_TRUE(db().BatchInsertTransferPins({h}).ok());
  // The transfer key is PinId_TransferTx_TransferTime joined with underscores.
  EXPECT_EQ(
      json::Decode<pin::PinTransferHistory>(db().TransferDb().Get("t1i0_t9:0:0_1700000123").value())
          .value(),
      h);

  ASSERT_TRUE(db().SetNotifcationV2("addr", 1700000000123, "f1i0", "{}").ok());
  // The middle field equals 9223372036854775807 minus 1700000000123.
  EXPECT_EQ(AllKeys(db().NotifcationDb()),
            std::vector<std::string>{"addr_9223370336854775684_f1i0"});

  ASSERT_TRUE(db().BatchInsertPathPins({"k1", "k2", "k3"}).ok());
  // Deleting a key that was never stored ("never") does not make the batch fail.
  ASSERT_TRUE(db().DeleteBatchByKeyList(db().PathPinDB(), {"k1", "k3", "never"}).ok());
  EXPECT_EQ(AllKeys(db().PathPinDB()), std::vector<std::string>{"k2"});
}

TEST_F(WritesTest, UpdateTransferPinMovesOwnershipOrMeltsDown) {
  auto moved = MakePin("tx1i0", "/info/name", "old");
  // The transfer map is keyed by output, so the moved pin's output is set to match tx1:0.
  moved->Output = "tx1:0";
  auto melted = MakePin("tx2i1", "/info/bio", "old");
  ASSERT_TRUE(db().BatchInsertPins(PinList{moved, melted}).ok());

  pin::PinTransferInfo to_bob;
  to_bob.Address = "bob";
  to_bob.Output = "tx5:1";
  to_bob.OutputValue = 546;
  to_bob.Offset = 3;
  to_bob.Location = "tx5:1:3";
  pin::PinTransferInfo meltdown;
  meltdown.Address = "carol";
  meltdown.IsMeltdown = true;
  // "nope:0" matches no stored pin and must not create one.
  ASSERT_TRUE(
      db().UpdateTransferPin({{"tx1:0", to_bob}, {"tx2:1", meltdown}, {"nope:0", to_bob}}).ok());

  pin::PinInscription p;
  ASSERT_TRUE(db().GetPinInscriptionByKey("tx1i0", p).ok());
  EXPECT_TRUE(p.IsTransfered);
  EXPECT_EQ(p.Address, "bob");
  // The zorbit is recomputed from the new address.
  EXPECT_EQ(p.Zorbit, GetZorbitByAddress("bob"));
  EXPECT_EQ(p.Output, "tx5:1");
  EXPECT_EQ(p.OutputValue, 546);
  EXPECT_EQ(p.Offset, 3u);
  EXPECT_EQ(p.Location, "tx5:1:3");
  ASSERT_TRUE(db().GetPinInscriptionByKey("tx2i1", p).ok());
  EXPECT_EQ(p.Status, pin::kPinStatusMeltdown);
  // "addr-old" is the address MakePin gave this pin. A meltdown leaves it and IsTransfered
  // untouched.
  EXPECT_EQ(p.Address, "addr-old");  // a meltdown changes nothing else
  EXPECT_FALSE(p.IsTransfered);
  // An output that matched nothing leaves no record under the id nopei0.
  EXPECT_TRUE(db().GetPinByKey("nopei0").status().IsNotFound());
}

}  // namespace
}  // namespace kiv::store
