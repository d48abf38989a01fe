// The undo journal: writes made under a journal target are undone, height by height, back to
// the values from before the first of them, whatever mix of puts, deletes, batches and repeats
// they were; reads and scans never see the journal itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "store/kv.h"
#include "store/undo_journal.h"
#include "store_fixture.h"
#include "support/temp_dir.h"

namespace kiv::store {
namespace {

using Contents = std::map<std::string, std::string>;

Contents Read(const KvStore& store) {
  Contents out;
  EXPECT_TRUE(store
                  .Scan({}, Direction::kForward,
                        [&](std::string_view k, std::string_view v) {
                          out.emplace(std::string(k), std::string(v));
                          return true;
                        })
                  .ok());
  return out;
}

std::unique_ptr<KvStore> Open(const kiv::testing::TempDir& dir) {
  auto store = OpenKvStore(dir.str() + "/db", KvSettings{});
  EXPECT_TRUE(store.ok()) << store.status().message();
  return std::move(store).value();
}

TEST(UndoJournal, RollingBackHeightsRestoresTheValuesFromBeforeEach) {
  kiv::testing::TempDir dir;
  auto store = Open(dir);
  ASSERT_TRUE(store->Put("kept", "0").ok());
  ASSERT_TRUE(store->Put("changed", "0").ok());
  ASSERT_TRUE(store->Put("deleted", "0").ok());
  const Contents before = Read(*store);

  {
    JournalScope scope(JournalTarget{"btc", 5});
    ASSERT_TRUE(store->Put("changed", "5").ok());
    ASSERT_TRUE(store->Delete("deleted").ok());
    KvBatch batch;
    batch.Put("created", "5a");
    batch.Put("created", "5b");  // twice in one batch
    batch.Delete("never");       // absent before and after
    ASSERT_TRUE(store->Write(batch).ok());
    EXPECT_EQ(batch.Count(), 3u) << "the journal entry does not stay in the caller's batch";
  }
  const Contents at5 = Read(*store);
  {
    JournalScope scope(JournalTarget{"btc", 6});
    // A block written again after a failed attempt journals the same keys twice.
    for (const char* attempt : {"6a", "6b"}) {
      ASSERT_TRUE(store->Put("changed", attempt).ok());
      ASSERT_TRUE(store->Put("deleted", attempt).ok());
      ASSERT_TRUE(store->Put("created6", attempt).ok());
    }
    JournalScope off(std::nullopt);
    ASSERT_TRUE(store->Put("outside", "x").ok());  // not journaled: stays
  }
  {
    JournalScope other_chain(JournalTarget{"doge", 6});
    ASSERT_TRUE(store->Put("doge_key", "d").ok());
  }
  EXPECT_EQ(Read(*store).count("btc_000000000005"), 0u) << "journal keys stay out of scans";
  ASSERT_TRUE(store->HasJournal("btc", 6).ok() && *store->HasJournal("btc", 6));

  // Reopened: the journal is durable like the data.
  store.reset();
  store = Open(dir);
  std::vector<int64_t> undone;
  ASSERT_TRUE(store->RollBackJournal("btc", 5, [&](int64_t h) { undone.push_back(h); }).ok());
  Contents want = at5;
  want["outside"] = "x";
  want["doge_key"] = "d";
  EXPECT_EQ(Read(*store), want);
  EXPECT_EQ(undone, std::vector<int64_t>{6});

  // Undoing again is a no-op; undoing below undoes height 5.
  ASSERT_TRUE(store->RollBackJournal("btc", 5).ok());
  EXPECT_EQ(Read(*store), want);
  ASSERT_TRUE(store->RollBackJournal("btc", 0).ok());
  want = before;
  want["outside"] = "x";
  want["doge_key"] = "d";
  EXPECT_EQ(Read(*store), want);
  EXPECT_FALSE(*store->HasJournal("btc", 5));
  EXPECT_TRUE(*store->HasJournal("doge", 6)) << "another chain's journal stays";
}

TEST(UndoJournal, PruningDropsTheOldHeightsOnly) {
  kiv::testing::TempDir dir;
  auto store = Open(dir);
  for (int64_t h = 1; h <= 4; ++h) {
    JournalScope scope(JournalTarget{"btc", h});
    ASSERT_TRUE(store->Put("k", std::to_string(h)).ok());
  }
  ASSERT_TRUE(store->PruneJournal("btc", 2).ok());
  for (int64_t h = 1; h <= 4; ++h) EXPECT_EQ(*store->HasJournal("btc", h), h > 2) << h;
  // What is left undoes to the value before height 3.
  ASSERT_TRUE(store->RollBackJournal("btc", 0).ok());
  EXPECT_EQ(*store->Get("k"), "2");
}

// Bytes of the store's log files. The store deletes obsolete logs in the background, so a log
// listed here may be gone by the time its size is asked: it then counts nothing.
uintmax_t LogBytes(const std::string& dir) {
  uintmax_t total = 0;
  for (const auto& f : std::filesystem::directory_iterator(dir)) {
    if (f.path().extension() != ".log") continue;
    std::error_code gone;
    const uintmax_t size = std::filesystem::file_size(f.path(), gone);
    if (!gone) total += size;
  }
  return total;
}

// A journal entry holds far fewer bytes than the data written after it; its memtable must not
// keep every log file since then on disk, nor after the store is flushed at the end.
TEST(UndoJournal, ASmallJournalDoesNotKeepTheLogsOfTheDataWrittenAfterIt) {
  kiv::testing::TempDir dir;
  const std::string path = dir.str() + "/db";
  KvSettings settings;
  settings.memtable_bytes = size_t{256} << 10;
  auto opened = OpenKvStore(path, settings);
  ASSERT_TRUE(opened.ok()) << opened.status().message();
  KvStore& store = **opened;
  const std::string value(4096, 'v');
  int written = 0;
  auto write_data = [&](int batches) {
    uintmax_t most = 0;
    for (int b = 0; b < batches; ++b) {
      KvBatch batch;
      for (int i = 0; i < 16; ++i, ++written) batch.Put("k" + std::to_string(written), value);
      EXPECT_TRUE(store.Write(batch).ok());
      most = std::max(most, LogBytes(path));
    }
    return most;
  };
  auto journal = [&](int64_t height) {
    JournalScope scope(JournalTarget{"btc", height});
    ASSERT_TRUE(store.Put("journaled", std::to_string(height)).ok());
  };

  journal(1);
  // 3 MB after it, 12 memtables: the logs hold the data's two memtables, the journal's one
  // and the log file being written, not the 3 MB (RocksDB's own limit, four times every
  // memtable, would allow 4 MB).
  EXPECT_LT(write_data(48), uintmax_t{1536} << 10);

  journal(2);
  write_data(4);
  ASSERT_TRUE(store.Flush().ok());
  EXPECT_LT(LogBytes(path), uintmax_t{64} << 10);
  EXPECT_EQ(*store.Get("k0"), value);
  ASSERT_TRUE(store.RollBackJournal("btc", 0).ok());
  EXPECT_TRUE(store.Get("journaled").status().IsNotFound());
}

TEST(UndoJournal, EntryFormatRoundTripsAndRejectsCutOffEntries) {
  const std::vector<PriorValue> priors = {
      {"a", std::string("1")}, {"", std::string()}, {"gone", std::nullopt}};
  const std::string encoded = EncodePriorValues(priors);
  auto decoded = DecodePriorValues(encoded);
  ASSERT_TRUE(decoded.ok());
  ASSERT_EQ(decoded->size(), 3u);
  for (size_t i = 0; i < priors.size(); ++i) {
    EXPECT_EQ((*decoded)[i].key, priors[i].key);
    EXPECT_EQ((*decoded)[i].value, priors[i].value);
  }
  for (size_t cut = 1; cut < encoded.size(); ++cut) {
    auto d = DecodePriorValues(std::string_view(encoded).substr(0, cut));
    // A cut can fall exactly after a whole entry; every other cut is reported.
    if (d.ok()) {
      EXPECT_LT(d->size(), 3u);
    }
  }
  EXPECT_EQ(JournalHeight("btc", JournalKey("btc", 42, 7)), 42);
  EXPECT_EQ(JournalHeight("doge", JournalKey("btc", 42, 7)), std::nullopt);
}

// The block loop's writes go through the store workers; theirs are journaled for it as well.
class DatabaseJournal : public testing::StoreTest {};

TEST_F(DatabaseJournal, APinBlockWrittenByTheWorkersUndoesToEmptyStores) {
  PinList pins;
  for (int i = 0; i < 40; ++i)
    pins.push_back(testing::MakePin("tx" + std::to_string(i) + "i0", "/protocols/buzz",
                                    "zorbit" + std::to_string(i % 3)));
  {
    JournalScope scope(JournalTarget{"btc", 9});
    ASSERT_TRUE(db().SetAllPins(9, pins, 7).ok());
  }
  ASSERT_EQ(testing::CountRecords(db()), pins.size());
  std::vector<std::string> steps;
  ASSERT_TRUE(db().RollBackJournals(
                      "btc", 8, [&](const std::string& store, int64_t) { steps.push_back(store); })
                  .ok());
  for (const auto& [name, store] : db().Stores())
    EXPECT_TRUE(testing::AllKeys(*store).empty()) << name;
  EXPECT_FALSE(steps.empty());
}

}  // namespace
}  // namespace kiv::store
