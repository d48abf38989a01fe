// Block files over real files and a fake chain node: where parts go, the recorded range, the
// export of a large block read back with generic decoders, and the failures that must not stop
// the process or widen the range.
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>
#include <gtest/gtest.h>
#include <zstd.h>

#include <filesystem>
#include <fstream>

#include "chain/network.h"
#include "common/config.h"
#include "common/files.h"
#include "common/json_codec.h"
#include "kiv/block_file.h"
#include "kiv/block_file_export.h"
#include "support/chain_builder.h"
#include "support/chain_feed.h"
#include "support/fake_chain_node.h"
#include "support/indexing_config.h"
#include "support/temp_dir.h"

namespace kiv::indexer {
namespace {

namespace t = kiv::testing;

// The items of a part, read with the zstd library and protobuf's wire-format reader alone:
// nothing of the block-file message's own code.
std::vector<std::string> ReadPartItems(const std::string& path) {
  Result<std::string> file = ReadFile(path);
  EXPECT_TRUE(file.ok()) << path;
  if (!file.ok()) return {};
  const unsigned long long size = ZSTD_getFrameContentSize(file->data(), file->size());
  EXPECT_NE(size, ZSTD_CONTENTSIZE_ERROR);
  EXPECT_NE(size, ZSTD_CONTENTSIZE_UNKNOWN);
  std::string raw(size, '\0');
  const size_t got = ZSTD_decompress(raw.data(), raw.size(), file->data(), file->size());
  EXPECT_EQ(got, size);
  std::vector<std::string> items;
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(raw.data()),
                                            static_cast<int>(raw.size()));
  // The limit sits one byte above the data, so the whole decompressed buffer can be read without
  // hitting it.
  in.SetTotalBytesLimit(static_cast<int>(raw.size()) + 1);
  // ReadTag returns 0 at the end of input, which ends the loop. Every tag must be field 1 and
  // length-delimited, so a part is just a run of repeated field-1 strings.
  while (uint32_t tag = in.ReadTag()) {
    EXPECT_EQ(tag, google::protobuf::internal::WireFormatLite::MakeTag(
                       1, google::protobuf::internal::WireFormatLite::WIRETYPE_LENGTH_DELIMITED));
    std::string item;
    uint32_t length = 0;
    // A short read keeps the items gathered so far and records a failure, instead of looping on a
    // broken stream.
    if (!in.ReadVarint32(&length) || !in.ReadString(&item, static_cast<int>(length))) {
      ADD_FAILURE() << "truncated item in " << path;
      break;
    }
    items.push_back(std::move(item));
  }
  return items;
}

// One empty block is mined on a fake regtest node at setup, and the global configuration points at
// that node and a temporary directory. TearDown restores an empty config so later tests do not
// inherit this one.
class BlockFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    node_.AddBlock(t::FakeBlockFrom(builder_.AddBlock({}), chain::BitcoinRegtest()));
    SetConfigForTesting(t::IndexingConfig(node_, dir_.str()));
  }
  void TearDown() override { SetConfigForTesting(LoadedConfig{}); }

  // Kept apart from SetUp so a test can mine blocks or obstruct paths before the runtime starts.
  // exporter_ holds *rt_ by reference and is declared after rt_, so it is destroyed first.
  void Start() {
    rt_ = std::make_unique<Runtime>();
    Status s = rt_->InitRuntime("btc", "mongo", "2", "0", true);
    ASSERT_TRUE(s.ok()) << s.message();
    exporter_ = std::make_unique<BlockFileExporter>(*rt_);
  }
  void MineBlock(const std::vector<chain::Transaction>& txs) {
    node_.AddBlock(t::FakeBlockFrom(builder_.AddBlock(txs), chain::BitcoinRegtest()));
  }
  std::string Root() { return BlockFileRoot(*rt_->db()); }
  BlockFileRange Range() { return GetFileMetaHeight(*rt_->db(), "btc"); }

  t::TempDir dir_;
  t::FakeChainNode node_;
  t::ChainBuilder builder_;
  std::unique_ptr<Runtime> rt_;
  std::unique_ptr<BlockFileExporter> exporter_;
};

// Directories come from height / 1,000,000 and (height / 1000) % 1000. For example, 844447 gives
// 0/844, 1234567 gives 1/234 and 999 gives 0/0. The file name is chain_height_part.dat.zst.
TEST(BlockFilePathTest, PartsLieUnderMillionsAndThousandsOfTheHeight) {
  EXPECT_EQ(GetBlockFilePath("/d/blockFiles", "btc", 844447, 0),
            "/d/blockFiles/0/844/btc_844447_0.dat.zst");
  EXPECT_EQ(GetBlockFilePath("/d/blockFiles", "doge", 1234567, 3),
            "/d/blockFiles/1/234/doge_1234567_3.dat.zst");
  EXPECT_EQ(GetBlockFilePath("r", "oxa", 999, 1), "r/0/0/oxa_999_1.dat.zst");
}

// Heights given out of order (100, 90, 120, 95) still leave min 90 and max 120. Each bound is
// stored under its own key, and a missing key or a non-numeric value reads as 0.
TEST_F(BlockFileTest, TheRecordedRangeWidensToEveryExportedHeight) {
  Start();
  store::Database& db = *rt_->db();
  EXPECT_EQ(Range().min, 0);
  EXPECT_EQ(Range().max, 0);
  for (int64_t h : {100, 90, 120, 95}) ASSERT_TRUE(updateLastBlockHeight(db, "btc", h).ok());
  EXPECT_EQ(Range().min, 90);
  EXPECT_EQ(Range().max, 120);
  ASSERT_TRUE(db.MetaDb().Delete("blockFile_maxHeight_btc").ok());
  EXPECT_EQ(Range().min, 90);
  EXPECT_EQ(Range().max, 0);
  ASSERT_TRUE(db.MetaDb().Put("blockFile_minHeight_btc", "x").ok());
  EXPECT_EQ(Range().min, 0);
}

TEST_F(BlockFileTest, ABlockOf45000PinsComesOutInThreePartsEqualToTheStoredRecords) {
  std::vector<chain::Transaction> txs;
  for (int i = 0; i < 45000; ++i) txs.push_back(t::BuzzRevealTx("p" + std::to_string(i)));
  MineBlock(txs);
  Start();
  // Indexing first puts the records into the store, and each exported item is compared against
  // them.
  rt_->IndexerRun("2");
  auto done = exporter_->ExportRange("btc", 1, 1);
  ASSERT_TRUE(done.ok()) << done.status().message();
  EXPECT_EQ(done->exported, 1);
  EXPECT_EQ(CountBlockFileParts(Root(), "btc", 1), 3);

  size_t next = 0;  // the items follow the block's PIN order
  for (int part = 0; part < 3; ++part) {
    const std::vector<std::string> items = ReadPartItems(GetBlockFilePath(Root(), "btc", 1, part));
    // The expected split of 20000, 20000 and 5000 means a part holds at most 20000 items, and
    // items keep transaction order across parts.
    ASSERT_EQ(items.size(), part < 2 ? 20000u : 5000u) << part;
    for (const std::string& item : items) {
      auto decoded = json::Decode<pin::PinInscription>(item);
      ASSERT_TRUE(decoded.ok()) << item;
      pin::PinInscription stored;
      ASSERT_TRUE(rt_->db()->GetPinInscriptionByKey(txs[next].TxidHex() + "i0", stored).ok());
      // The file holds the chain's record; the first-seen time is this node's own.
      EXPECT_EQ(decoded->SeenTime, 0);
      // Copying the stored SeenTime lets the rest of the record be compared as a whole.
      decoded->SeenTime = stored.SeenTime;
      ASSERT_EQ(*decoded, stored) << next;
      ++next;
    }
  }
  EXPECT_EQ(Range().min, 1);
  EXPECT_EQ(Range().max, 1);
  // Nothing but the parts is left in their directory.
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(Root() + "/0/0")) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 3u);
}

TEST_F(BlockFileTest, APartThatCannotBeWrittenIsAnErrorAndWidensNothing) {
  MineBlock({t::BuzzRevealTx("w")});
  Start();
  // A file where the part's directory must go.
  ASSERT_TRUE(MkdirAll(Root(), 0755).ok());
  // A regular file named 0 under the root sits where the directory 0/0 for height 1 must be
  // created.
  std::ofstream(Root() + "/0") << "in the way";
  auto done = exporter_->ExportRange("btc", 1, 1);
  ASSERT_FALSE(done.ok());
  EXPECT_NE(done.status().message().find("创建目录 " + Root() + "/0/0 失败"), std::string::npos)
      << done.status().message();
  // The failed write leaves the recorded maximum at its unset value of 0.
  EXPECT_EQ(Range().max, 0);
}

TEST_F(BlockFileTest, ABlockTheNodeDoesNotGiveWidensNothing) {
  MineBlock({t::BuzzRevealTx("x")});
  MineBlock({t::BuzzRevealTx("y")});
  Start();
  // With getblockhash dropped, both heights count as not fetched and the call still succeeds. The
  // range stays unset, and only after clearing the fault does height 2 alone set both bounds to 2.
  node_.InjectFault("getblockhash", t::FakeFault::Drop(), -1);
  auto done = exporter_->ExportRange("btc", 1, 2);
  ASSERT_TRUE(done.ok()) << done.status().message();
  EXPECT_EQ(done->exported, 0);
  EXPECT_EQ(done->not_fetched, 2);
  EXPECT_EQ(Range().min, 0);
  EXPECT_EQ(Range().max, 0);
  node_.ClearFaults();
  done = exporter_->ExportRange("btc", 2, 2);
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(Range().min, 2);
  EXPECT_EQ(Range().max, 2);
}

}  // namespace
}  // namespace kiv::indexer
