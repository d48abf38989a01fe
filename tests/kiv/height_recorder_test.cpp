/*
 * Tests HeightRecorder over a database opened in a temporary directory, reading the
 * "btc_sync_height" key of its meta store after each call. With grouped syncs on, a checkpoint
 * records only the height written before the previous checkpoint, and a checkpoint with nothing
 * new written collects the running sync; Flush records the last written height at once. Without
 * grouped syncs, each checkpoint records at once, and when nothing was ever written nothing is
 * recorded at all.
 */
#include "kiv/height_recorder.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kiv::indexer {
namespace {

class HeightRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = store::Database::Open(dir_.str(), 2);
    ASSERT_TRUE(db.ok()) << db.status().message();
    db_ = std::move(db).value();
  }

  // A key that cannot be read comes back as "<absent>", so a missing key stays apart from every
  // recorded height.
  std::string Recorded() {
    auto v = db_->MetaDb().Get("btc_sync_height");
    return v.ok() ? *v : "<absent>";
  }

  kiv::testing::TempDir dir_;
  std::unique_ptr<store::Database> db_;
};

TEST_F(HeightRecorderTest, AGroupedSyncRecordsItsHeightAtTheNextCheckpoint) {
  HeightRecorder recorder(*db_, "btc", 2, true);
  ASSERT_TRUE(db_->MetaDb().Put("some_key", "a write of height 5").ok());
  recorder.Written(5);
  ASSERT_TRUE(recorder.Checkpoint());
  EXPECT_EQ(Recorded(), "<absent>") << "the sync of height 5 may still be running";
  EXPECT_EQ(recorder.recorded(), 2);

  // This second checkpoint collects the sync begun at the first one, so 5 reaches the store while
  // 8 waits for the next checkpoint.
  recorder.Written(8);
  ASSERT_TRUE(recorder.Checkpoint());
  EXPECT_EQ(Recorded(), "5");

  ASSERT_TRUE(recorder.Checkpoint());  // nothing written since: the running sync is collected
  EXPECT_EQ(Recorded(), "8");
  recorder.Written(9);
  // Flush records the last written height, 9, without waiting for another checkpoint.
  ASSERT_TRUE(recorder.Flush());
  EXPECT_EQ(Recorded(), "9");
  EXPECT_EQ(recorder.recorded(), 9);
}

TEST_F(HeightRecorderTest, WithoutGroupedSyncsEveryCheckpointRecordsAtOnce) {
  HeightRecorder recorder(*db_, "btc", 0, false);
  recorder.Written(1);
  ASSERT_TRUE(recorder.Checkpoint());
  EXPECT_EQ(Recorded(), "1");
  ASSERT_TRUE(recorder.Flush());  // nothing new: the height stays
  EXPECT_EQ(Recorded(), "1");
}

TEST_F(HeightRecorderTest, NothingWrittenRecordsNothing) {
  {
    HeightRecorder recorder(*db_, "btc", 4, true);
    ASSERT_TRUE(recorder.Checkpoint());
    ASSERT_TRUE(recorder.Flush());
  }
  EXPECT_EQ(Recorded(), "<absent>");
}

}  // namespace
}  // namespace kiv::indexer
