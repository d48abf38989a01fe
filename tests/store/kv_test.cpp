/*
 * Exercises the key-value store opened by OpenKvStore: single puts, gets and deletes, batches,
 * ordered multi-gets, bounded scans and iterators, deferred syncing, and persistence across
 * reopening. Each test gets a fresh store in its own temporary directory through SetUp. Keys
 * collects, in visiting order, every key a scan reaches.
 */
#include "store/kv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kiv::store {
namespace {

class KvStoreTest : public ::testing::Test {
 protected:
  // The open is asserted inside SetUp, so a failure ends the test before store_ is used.
  void SetUp() override {
    auto opened = OpenKvStore(dir_.str() + "/db", KvSettings{});
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    store_ = std::move(opened).value();
  }

  // The callback returns true to keep going, so every key in the range is recorded. A failed scan
  // is reported as a test failure rather than thrown.
  std::vector<std::string> Keys(const KvRange& range, Direction dir) {
    std::vector<std::string> keys;
    EXPECT_TRUE(store_
                    ->Scan(range, dir,
                           [&](std::string_view k, std::string_view) {
                             keys.emplace_back(k);
                             return true;
                           })
                    .ok());
    return keys;
  }

  kiv::testing::TempDir dir_;
  std::unique_ptr<KvStore> store_;
};

TEST_F(KvStoreTest, PutGetDeleteAndNotFound) {
  ASSERT_TRUE(store_->Put("k", "v").ok());
  EXPECT_EQ(store_->Get("k").value(), "v");
  ASSERT_TRUE(store_->Put("empty", "").ok());
  EXPECT_EQ(store_->Get("empty").value(), "");
  ASSERT_TRUE(store_->Delete("k").ok());
  EXPECT_TRUE(store_->Get("k").status().IsNotFound());
  // Deleting a key that was never stored still succeeds.
  EXPECT_TRUE(store_->Delete("never-there").ok());
}

TEST_F(KvStoreTest, BatchCommitsEverythingAtOnce) {
  ASSERT_TRUE(store_->Put("gone", "x").ok());
  KvBatch batch;
  batch.Put("a", "1");
  batch.Put("b", "2");
  batch.Delete("gone");
  // Count includes deletes, so two puts and one delete give 3. An empty batch writes without
  // error.
  EXPECT_EQ(batch.Count(), 3u);
  ASSERT_TRUE(store_->Write(batch).ok());
  EXPECT_EQ(store_->Get("a").value(), "1");
  EXPECT_EQ(store_->Get("b").value(), "2");
  EXPECT_TRUE(store_->Get("gone").status().IsNotFound());
  KvBatch empty;
  EXPECT_TRUE(store_->Write(empty).ok());
}

TEST_F(KvStoreTest, MultiGetKeepsTheOrderOfTheKeys) {
  ASSERT_TRUE(store_->Put("x", "1").ok());
  ASSERT_TRUE(store_->Put("z", "3").ok());
  // Results line up with the requested keys, repeats included. A missing key gives an empty
  // optional, not an error status.
  auto got = store_->MultiGet({"z", "y", "x", "z"});
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), 4u);
  EXPECT_EQ((*got)[0], "3");
  EXPECT_FALSE((*got)[1].has_value());
  EXPECT_EQ((*got)[2], "1");
  EXPECT_EQ((*got)[3], "3");
}

TEST_F(KvStoreTest, PrefixAndRangeScansInBothDirections) {
  // The keys sit around the prefix boundary. "a'" sorts right after every "a&..." key because the
  // apostrophe byte follows the ampersand, and "a" sorts before them. Neither of these may appear
  // in the prefix scan.
  for (const char* k : {"a&1", "a&2", "a&3", "a'", "b&1", "a"})
    ASSERT_TRUE(store_->Put(k, "").ok());
  EXPECT_EQ(Keys(PrefixRange("a&"), Direction::kForward),
            (std::vector<std::string>{"a&1", "a&2", "a&3"}));
  EXPECT_EQ(Keys(PrefixRange("a&"), Direction::kBackward),
            (std::vector<std::string>{"a&3", "a&2", "a&1"}));
  // A KvRange includes its begin key and excludes its end, so "b&1" is left out.
  EXPECT_EQ(Keys(KvRange{"a&2", "b"}, Direction::kForward),
            (std::vector<std::string>{"a&2", "a&3", "a'"}));
  // An empty KvRange spans the whole store, so a backward scan starts at the largest key.
  EXPECT_EQ(Keys(KvRange{}, Direction::kBackward).front(), "b&1");

  std::vector<std::string> first_two;
  ASSERT_TRUE(store_
                  ->ScanPrefix("a&", Direction::kBackward,
                               [&](std::string_view k, std::string_view) {
                                 first_two.emplace_back(k);
                                 // Returning false from the callback ends the scan, here after two
                                 // keys.
                                 return first_two.size() < 2;
                               })
                  .ok());
  EXPECT_EQ(first_two, (std::vector<std::string>{"a&3", "a&2"}));
}

TEST_F(KvStoreTest, PrefixEndingInFFBytesStillBoundsTheRange) {
  const std::string p = std::string("p") + '\xff';
  ASSERT_TRUE(store_->Put(p + "1", "").ok());
  ASSERT_TRUE(store_->Put(p + '\xff', "").ok());
  ASSERT_TRUE(store_->Put("q", "").ok());
  // PrefixSuccessor drops trailing 0xff bytes and increments the last remaining byte, so "p" plus
  // 0xff gives "q". A prefix made only of 0xff bytes yields the empty string.
  EXPECT_EQ(PrefixSuccessor(p), "q");
  EXPECT_EQ(PrefixSuccessor(std::string(2, '\xff')), "");
  EXPECT_EQ(Keys(PrefixRange(p), Direction::kBackward),
            (std::vector<std::string>{p + '\xff', p + "1"}));
}

TEST_F(KvStoreTest, IteratorSeeksWithinItsBounds) {
  for (const char* k : {"k1", "k3", "k5", "m"}) ASSERT_TRUE(store_->Put(k, k).ok());
  // The iterator stays inside PrefixRange("k"). SeekForPrev lands on the last key at or before its
  // target, and Seek on the first key at or after it. Stepping past k5 leaves it invalid with an
  // ok status instead of reaching "m".
  auto it = store_->NewIterator(PrefixRange("k"));
  it->SeekForPrev("k4");
  ASSERT_TRUE(it->Valid());
  EXPECT_EQ(it->key(), "k3");
  EXPECT_EQ(it->value(), "k3");
  it->Seek("k4");
  ASSERT_TRUE(it->Valid());
  EXPECT_EQ(it->key(), "k5");
  it->Next();
  EXPECT_FALSE(it->Valid());  // "m" is outside the range
  EXPECT_TRUE(it->status().ok());
  it->SeekToLast();
  EXPECT_EQ(it->key(), "k5");
}

TEST_F(KvStoreTest, DeferredWritesAreReadAtOnceAndKeptOnceSynced) {
  ASSERT_TRUE(store_->Put("gone", "x").ok());
  EXPECT_TRUE(store_->SyncDeferred().ok());  // nothing deferred yet
  // After DeferSyncs, puts, batches and deletes are all visible to reads at once. SyncDeferred
  // then makes them durable, and reopening the store confirms that all three kinds persisted.
  store_->DeferSyncs();
  ASSERT_TRUE(store_->Put("a", "1").ok());
  KvBatch batch;
  batch.Put("b", "2");
  ASSERT_TRUE(store_->Write(batch).ok());
  ASSERT_TRUE(store_->Delete("gone").ok());
  EXPECT_EQ(store_->Get("a").value(), "1");
  EXPECT_EQ(store_->Get("b").value(), "2");
  EXPECT_FALSE(store_->Get("gone").ok());
  ASSERT_TRUE(store_->SyncDeferred().ok());
  ASSERT_TRUE(store_->Put("c", "3").ok());  // synced again

  // Resetting store_ closes the store, so that the same directory can be opened again.
  store_.reset();
  auto reopened = OpenKvStore(dir_.str() + "/db", KvSettings{});
  ASSERT_TRUE(reopened.ok()) << reopened.status().message();
  EXPECT_EQ((*reopened)->Get("a").value(), "1");
  EXPECT_EQ((*reopened)->Get("b").value(), "2");
  EXPECT_EQ((*reopened)->Get("c").value(), "3");
  EXPECT_FALSE((*reopened)->Get("gone").ok());
}

TEST_F(KvStoreTest, ValuesSurviveReopening) {
  ASSERT_TRUE(store_->Put("kept", "yes").ok());
  store_.reset();
  auto reopened = OpenKvStore(dir_.str() + "/db", KvSettings{});
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ((*reopened)->Get("kept").value(), "yes");
}

}  // namespace
}  // namespace kiv::store
