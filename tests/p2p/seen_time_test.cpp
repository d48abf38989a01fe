/*
 * Checks that a PIN's seen time survives being stored again. getExistingSeenTime reads the stored
 * seenTime, giving 0 for an absent, empty, undecodable or unstamped id, or for a null database.
 * preserveSeenTimes rewrites a batch in place: a positive time the PIN already carries is kept,
 * otherwise a stored time is used, otherwise the PIN's Timestamp. Null entries stay null.
 */
#include "p2p/seen_time.h"

#include <gtest/gtest.h>

#include "common/json_codec.h"
#include "support/temp_dir.h"

namespace kiv::p2p {
namespace {

constexpr int64_t kStoredSeen = 1700000000;

// A seen of 0 builds a PIN with no seen time, as "unseen" and most batch entries do.
store::PinPtr Pin(const std::string& id, int64_t timestamp, int64_t seen = 0) {
  auto p = std::make_shared<pin::PinInscription>();
  p->Id = id;
  p->Timestamp = timestamp;
  p->SeenTime = seen;
  return p;
}

class SeenTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::Database::Open(dir_.str(), 2);
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    db_ = std::move(opened).value();
    // Stored before: one seen at kStoredSeen, one without a seenTime, one that does not decode.
    ASSERT_TRUE(db_->BatchInsertPins(store::PinList{Pin("seen", 1, kStoredSeen), Pin("unseen", 1),
                                                    Pin("own", 1, kStoredSeen)})
                    .ok());
    // Written raw as truncated JSON, so reading "broken" back fails to decode.
    ASSERT_TRUE(db_->GetShard("broken").Put("broken", "{\"seenTime\":").ok());
  }

  kiv::testing::TempDir dir_;
  std::unique_ptr<store::Database> db_;
};

TEST_F(SeenTimeTest, ExistingSeenTimeOfTheStoredRecord) {
  EXPECT_EQ(getExistingSeenTime(db_.get(), "seen"), kStoredSeen);
  for (const char* id : {"unseen", "broken", "absent", ""})
    EXPECT_EQ(getExistingSeenTime(db_.get(), id), 0) << id;
  EXPECT_EQ(getExistingSeenTime(nullptr, "seen"), 0);
}

TEST_F(SeenTimeTest, ABatchKeepsStoredTimesAndStampsTheRest) {
  store::PinList batch{Pin("seen", 1800000000),   Pin("unseen", 1800000001),
                       Pin("broken", 1800000002), Pin("new", 1800000003),
                       Pin("own", 1800000004, 5), nullptr,
                       Pin("", 1800000005),       Pin("negative", 1800000006, -1)};
  preserveSeenTimes(db_.get(), batch);
  EXPECT_EQ(batch[0]->SeenTime, kStoredSeen);
  EXPECT_EQ(batch[1]->SeenTime, 1800000001);
  EXPECT_EQ(batch[2]->SeenTime, 1800000002);
  EXPECT_EQ(batch[3]->SeenTime, 1800000003);
  // "own" also has kStoredSeen stored, so a carried positive time outranks the stored one.
  EXPECT_EQ(batch[4]->SeenTime, 5);  // a PIN that carries its own time keeps it
  EXPECT_EQ(batch[5], nullptr);
  EXPECT_EQ(batch[6]->SeenTime, 1800000005);
  // A negative carried time is not kept; the PIN's Timestamp is used instead.
  EXPECT_EQ(batch[7]->SeenTime, 1800000006);
}

TEST_F(SeenTimeTest, WithoutStoresEveryPinGetsItsTimeStamp) {
  store::PinList batch{Pin("seen", 1800000000)};
  preserveSeenTimes(nullptr, batch);
  EXPECT_EQ(batch[0]->SeenTime, 1800000000);
}

}  // namespace
}  // namespace kiv::p2p
