/*
 * Tests how the sharded database lays out and opens its stores: cleaning the base directory,
 * choosing shards, one directory and one set of shared RocksDB settings per store, a single block
 * cache for all stores, and refusals. Refusals cover bad shard counts, a directory held by another
 * handle or process, missing permissions and a corrupt store. The layout tests share one database
 * opened once per suite. The other tests open their own in fresh temporary directories, sometimes
 * through helper processes from StartStoreChild, so that locking and permissions are seen from a
 * second process.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "child.h"
#include "common/log.h"
#include "store/database.h"
#include "store/pebble_data.h"
#include "store_fixture.h"
#include "support/temp_dir.h"

namespace kiv::store {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using testing::StartStoreChild;

// The stores of a four-shard database in the order they are opened, pins_N shards first. Tests
// compare against this list exactly.
const std::vector<std::string> kStoreDirs = {
    "pins_0",  "pins_1",  "pins_2", "pins_3",  "pinsort",     "blocks",     "count", "path",
    "address", "creator", "vyn20",  "mempool", "notifcation", "zorbitinfo", "meta",  "transfer"};

TEST(CleanBaseDir, TrimsAndNormalisesLexically) {
  // Cleaning trims surrounding whitespace, collapses doubled slashes, and resolves . and ..
  // without touching the filesystem. It also drops a trailing slash and turns empty input into
  // ".".
  const std::pair<const char*, const char*> cases[] = {
      {"  ./kiv_base_data_pebble \t", "kiv_base_data_pebble"},
      {"/data//idx/../pebble/", "/data/pebble"},
      {"a/./b/", "a/b"},
      {"", "."},
      {"/", "/"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanBaseDir(in), want) << in;
}

TEST(ShardIndex, IsXxHash64OfTheIdModuloTheShardCount) {
  // XXH64("abc", seed 0) = 0x44bc2cf5ad770999.
  EXPECT_EQ(ShardIndex("abc", 1000), 0x44bc2cf5ad770999ULL % 1000);
  // With one shard every id maps to index 0. The loop only checks that repeated calls agree.
  EXPECT_EQ(ShardIndex("abc", 1), 0u);
  for (size_t n : {2, 3, 7}) EXPECT_EQ(ShardIndex("abci0", n), ShardIndex("abci0", n));
}

// One set of stores opened through NewDataBase for the tests of layout and settings.
class OpenedStores : public ::testing::Test {
 protected:
  // The log sink is captured only around NewDataBase, so lines_ holds exactly what opening
  // printed. The path is padded and contains a .. step and a doubled slash, to check that the
  // cleaned path is the one used. Static raw pointers keep one database open for the whole suite,
  // and TearDownTestSuite releases them.
  static void SetUpTestSuite() {
    tmp_ = new kiv::testing::TempDir();
    log::SetSinkForTesting([](std::string_view s) { lines_.emplace_back(s); });
    auto db = NewDataBase("  " + tmp_->str() + "/x/../idx// ", 4);
    log::SetSinkForTesting(nullptr);
    ASSERT_TRUE(db.ok()) << db.status().message();
    db_ = std::move(db).value().release();
  }
  static void TearDownTestSuite() {
    delete db_;
    delete tmp_;
    lines_.clear();
  }
  // The cleaned form of the path given to NewDataBase.
  static fs::path Base() { return tmp_->path() / "idx"; }

  static inline kiv::testing::TempDir* tmp_ = nullptr;
  static inline Database* db_ = nullptr;
  static inline std::vector<std::string> lines_;
};

TEST_F(OpenedStores, EveryStoreHasItsOwnDirectoryAfterTheBanner) {
  ASSERT_FALSE(lines_.empty());
  EXPECT_NE(lines_.front().find("=========NEW PEBBLE DATABASE========"), std::string::npos);
  EXPECT_EQ(db_->base_dir(), Base().string());
  EXPECT_EQ(db_->num(), 4);
  std::vector<std::string> opened;
  for (const auto& [name, store] : db_->Stores()) {
    opened.push_back(name);
    EXPECT_EQ(store->path(), (Base() / name / "db").string());
  }
  EXPECT_EQ(opened, kStoreDirs);  // shards first, then the table's order
  for (const auto& sub : kStoreDirs) {
    const fs::path d = Base() / sub;
    EXPECT_TRUE(fs::exists(d / "db" / "CURRENT")) << sub;
    // Every store directory must have mode 0755.
    EXPECT_EQ(fs::status(d).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                  fs::perms::others_read | fs::perms::others_exec)
        << sub;
  }
}

// The options RocksDB recorded for a store, from its OPTIONS file.
std::string OptionsText(const fs::path& db_dir) {
  // Returns the text of the first file whose name begins with OPTIONS-. If there is none it
  // returns an empty string, and every expected setting check then fails.
  for (const auto& e : fs::directory_iterator(db_dir)) {
    if (e.path().filename().string().rfind("OPTIONS-", 0) == 0) {
      std::ifstream in(e.path());
      std::stringstream text;
      text << in.rdbuf();
      return text.str();
    }
  }
  return "";
}

TEST_F(OpenedStores, EveryStoreHasTheSharedSettings) {
  for (const auto& sub : kStoreDirs) {
    const std::string options = OptionsText(Base() / sub / "db");
    for (const char* want : {"write_buffer_size=33554432", "max_write_buffer_number=2",
                             "max_open_files=64", "compression=kNoCompression"}) {
      EXPECT_NE(options.find(want), std::string::npos) << sub << ": " << want;
    }
  }
}

TEST_F(OpenedStores, AllStoresShareOneBlockCache) {
  Database& db = *db_;
  // The shared cache holds 128 MiB. A 4096-byte value is flushed to a table file and read back,
  // which raises usage above 4096 bytes. Every store reports that same usage figure, which shows
  // they all use one cache.
  EXPECT_EQ(db.block_cache().capacity(), size_t{128} << 20);
  ASSERT_TRUE(db.MetaDb().Put("k", std::string(4096, 'v')).ok());
  ASSERT_TRUE(db.MetaDb().Flush().ok());
  ASSERT_TRUE(db.MetaDb().Get("k").ok());  // loads a block into the cache
  const size_t usage = db.block_cache().usage();
  EXPECT_GT(usage, 4096u);
  // Every store reports the usage of the same cache, not of a private one.
  for (const auto& [name, store] : db.Stores()) {
    EXPECT_EQ(store->Property("rocksdb.block-cache-capacity"), std::to_string(size_t{128} << 20))
        << name;
    EXPECT_EQ(std::stoull(store->Property("rocksdb.block-cache-usage").value()), usage) << name;
  }
}

// Zero and negative shard counts fail with kInvalidArgument before anything is created on disk.
TEST(OpenDatabase, RefusesFewerThanOneShard) {
  kiv::testing::TempDir tmp;
  for (int64_t num : {0, -3}) {
    auto db = Database::Open(tmp.str() + "/idx", num);
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.status().code(), StatusCode::kInvalidArgument);
    EXPECT_NE(db.status().message().find("at least 1"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(tmp.path() / "idx"));
}

// A second PebbleData over the same directory in this process fails with kUnavailable. Its message
// names the first store it could not lock, and its database pointer stays null.
TEST_F(OpenedStores, SecondHandleInTheSameProcessIsRefusedAsInUse) {
  PebbleData second;
  Status s = second.InitAt(Base().string(), 4);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.code(), StatusCode::kUnavailable);
  EXPECT_NE(s.message().find("already in use"), std::string::npos) << s.message();
  EXPECT_NE(s.message().find((Base() / "pins_0" / "db").string()), std::string::npos)
      << s.message();
  EXPECT_EQ(second.database(), nullptr);
}

TEST(OpenDatabase, SecondNodeProcessOnTheSameDirectoryIsRefused) {
  kiv::testing::TempDir tmp;
  // The helper holds the stores until it is killed. Opening meanwhile must fail and name pins_0.
  // Once the kill has been waited for, the lock is gone and opening works again.
  auto holder = StartStoreChild("hold", tmp.str());
  ASSERT_TRUE(holder->WaitForOutput("holding", seconds(30))) << holder->output();
  auto db = Database::Open(tmp.str(), testing::kShards);
  ASSERT_FALSE(db.ok());
  EXPECT_NE(db.status().message().find("already in use by another running node"), std::string::npos)
      << db.status().message();
  EXPECT_NE(db.status().message().find("pins_0"), std::string::npos);
  holder->Kill(SIGKILL);
  holder->Wait(seconds(10));
  // Once the other node is gone the stores open again.
  EXPECT_TRUE(Database::Open(tmp.str(), testing::kShards).ok());
}

TEST(OpenDatabase, UnwritableDirectoryNamesTheStoreAndTheCause) {
  kiv::testing::TempDir tmp;
  fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const fs::path fresh = tmp.path() / "fresh";
  // fresh has no write bit for anyone, so no store directory can be created inside it. The
  // temporary directory itself stays searchable.
  fs::create_directory(fresh);
  fs::permissions(fresh, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
  const fs::path existing = tmp.path() / "existing";
  ASSERT_TRUE(Database::Open(existing.string(), testing::kShards).ok());
  if (geteuid() != 0) {
    // Without root rights the stores of this process are just as closed to us.
    for (const auto& e : fs::recursive_directory_iterator(existing)) {
      fs::permissions(e.path(),
                      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
    }
  }
  // Root ignores permissions; the helper drops to an unprivileged user first.
  const std::string task = geteuid() == 0 ? "open-as-nobody" : "open";
  struct Case {
    fs::path dir;
    const char* store_dir;
  } cases[] = {{fresh, "/pins_0"}, {existing, "/pins_0/db"}};
  for (const auto& c : cases) {
    auto child = StartStoreChild(task, c.dir.string());
    // Waiting for the "open-" prefix catches both outcomes. The checks below then require the
    // error form.
    ASSERT_TRUE(child->WaitForOutput("open-", seconds(30))) << child->output();
    child->Wait(seconds(30));
    const std::string out = child->output();
    EXPECT_NE(out.find("open-error: "), std::string::npos) << out;
    EXPECT_NE(out.find(c.dir.string() + c.store_dir), std::string::npos) << out;
    EXPECT_NE(out.find("Permission denied"), std::string::npos) << out;
  }
}

TEST(OpenDatabase, CorruptStoreIsReportedWithItsDirectory) {
  kiv::testing::TempDir tmp;
  ASSERT_TRUE(Database::Open(tmp.str(), 2).ok());
  const fs::path meta = tmp.path() / "meta" / "db";
  // Overwriting every MANIFEST- file of the meta store must make the next open fail with
  // kCorruption and name that store's db directory.
  for (const auto& e : fs::directory_iterator(meta)) {
    if (e.path().filename().string().rfind("MANIFEST-", 0) == 0) {
      std::ofstream(e.path(), std::ios::trunc) << "this is not a manifest";
    }
  }
  auto db = Database::Open(tmp.str(), 2);
  ASSERT_FALSE(db.ok());
  EXPECT_NE(db.status().message().find(meta.string()), std::string::npos) << db.status().message();
  EXPECT_EQ(db.status().code(), StatusCode::kCorruption) << db.status().message();
}

}  // namespace
}  // namespace kiv::store
