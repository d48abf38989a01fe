// The storage monitor on sparse files (their apparent size counts, so a gigabyte costs no
// disk): where it measures, when the flag goes up and down, and what it logs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "p2p/storage_limit.h"
#include "p2p/storage_monitor.h"
#include "p2p/sync_config.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kiv::p2p {
namespace {

namespace fs = std::filesystem;
// One binary gigabyte, 1073741824 bytes; limits given in GB scale by it, so 0.5 GB is 536870912
// bytes.
constexpr uint64_t kGiB = 1ull << 30;

// Gives the file its apparent size by extending an empty file with ftruncate, after creating
// parent directories; a failed open or ftruncate returns from this helper through the ASSERT, and
// the calling test goes on.
void Sparse(const fs::path& path, uint64_t size) {
  fs::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

class StorageMonitorTest : public ::testing::Test {
 protected:
  // Config and monitor are reset on both sides of each test so a limit or flag set by one test
  // does not reach the next.
  void SetUp() override {
    ResetForTesting();
    ResetStorageMonitorForTesting();
  }
  void TearDown() override {
    ResetStorageMonitorForTesting();
    ResetForTesting();
  }
  // The text of gb goes into the JSON verbatim as a number, and the reload must succeed.
  void Limit(const std::string& gb) {
    SetConfigPath(dir_.WriteFile("p2p.json", R"({"p2p_storage_limit_gb": )" + gb + "}"));
    ASSERT_TRUE(ReloadConfig().ok());
  }
  // Counts captured lines holding the limit message, to check it is logged once per transition
  // rather than once per check.
  int LimitLines() const {
    int n = 0;
    for (const std::string& l : logs_.Lines())
      n += l.find("storage: limit reached") != std::string::npos;
    return n;
  }

  kiv::testing::TempDir dir_;
  kiv::testing::LogCapture logs_;
  // Declared after dir_, so these paths are built from the temporary directory once it exists;
  // dirs_ lists both trees the monitor measures.
  const fs::path store_ = dir_.path() / "store";
  const fs::path peer_ = dir_.path() / "peer";
  const std::vector<std::string> dirs_{store_.string(), peer_.string()};
};

TEST_F(StorageMonitorTest, ExactlyTheLimitIsReachedAndOneByteUnderIsNot) {
  Limit("1");
  // Most of it in the stores, where PINs from peers land; the host's own files beside.
  Sparse(store_ / "shard0" / "000001.sst", kGiB - 4096 - 1);
  Sparse(peer_ / "identity.key", 4096);
  checkStorage(dirs_);
  // The two files add up to kGiB - 4096 - 1 + 4096 = kGiB - 1, one byte short of the 1 GB limit,
  // so the flag stays down.
  EXPECT_EQ(StorageUsedBytes(), kGiB - 1);
  EXPECT_FALSE(StorageLimitReached());

  Sparse(store_ / "shard0" / "000002.log", 1);
  checkStorage(dirs_);
  // One more byte makes exactly kGiB, which already counts as reached: equality trips the limit.
  EXPECT_EQ(StorageUsedBytes(), kGiB);
  EXPECT_TRUE(StorageLimitReached());
  // A second check at the same size keeps the flag up without logging again.
  checkStorage(dirs_);
  EXPECT_TRUE(StorageLimitReached());
  EXPECT_EQ(LimitLines(), 1) << "one line per transition";
  EXPECT_NE(logs_.text().find("storage: limit reached (1.00 GB, limit 1.00 GB) — P2P sync paused"),
            std::string::npos)
      << logs_.text();

  // Dropping below lowers the flag; going back up is a new transition and logs a second line.
  fs::remove(store_ / "shard0" / "000002.log");
  checkStorage(dirs_);
  EXPECT_FALSE(StorageLimitReached());
  Sparse(store_ / "shard0" / "000002.log", 1);
  checkStorage(dirs_);
  EXPECT_TRUE(StorageLimitReached());
  EXPECT_EQ(LimitLines(), 2) << "reached again, said again";
}

TEST_F(StorageMonitorTest, AReloadWithoutALimitClearsTheFlag) {
  Limit("0.5");
  // Exactly half a GiB against a 0.5 GB limit, so the limit is reached.
  Sparse(store_ / "big", kGiB / 2);
  checkStorage(dirs_);
  EXPECT_TRUE(StorageLimitReached());
  // A limit of 0 means no limit: the flag clears on the next check, but usage is still measured.
  Limit("0");
  checkStorage(dirs_);
  EXPECT_FALSE(StorageLimitReached());
  EXPECT_EQ(StorageUsedBytes(), kGiB / 2) << "still measured";
}

TEST_F(StorageMonitorTest, EachFileCountsOnceAndLinksAreNotFollowed) {
  Sparse(store_ / "a", 1000);
  Sparse(store_ / "p2p" / "identity.key", 10);  // the host's directory inside the stores'
  Sparse(dir_.path() / "elsewhere" / "huge", kGiB);
  fs::create_directory_symlink(dir_.path() / "elsewhere", store_ / "link");
  // A symlink counts as itself, not its target: its apparent size is the length of the target
  // path, so the gigabyte behind it is never reached.
  const uint64_t link_size = fs::path(dir_.path() / "elsewhere").string().size();
  // store_ appears twice and store_/p2p lies inside it, yet a (1000) and identity.key (10) count
  // once each: 1010 plus the link.
  EXPECT_EQ(MeasureDirectories({store_.string(), (store_ / "p2p").string(), store_.string()}),
            1010 + link_size);
  // A missing directory and an empty path add nothing rather than failing.
  EXPECT_EQ(MeasureDirectories({(dir_.path() / "missing").string(), ""}), 0u);
}

TEST(StorageLimitBytesTest, OnlyFinitePositiveLimitsCountAndHugeOnesSaturate) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double gb;
    uint64_t bytes;
  } cases[] = {
      {1, kGiB},         {0.5, 536870912}, {0, 0},    {-1, 0},
      {1e-12, 0},  // below one byte
      {std::nan(""), 0}, {inf, 0},         {-inf, 0}, {1e30, std::numeric_limits<uint64_t>::max()},
  };
  // Anything not finite or not positive gives 0, as does a limit under one byte (1e-12 GiB is
  // about 0.001 bytes); 1e30 GiB overflows 64 bits and is clamped to the largest uint64_t.
  for (const auto& c : cases) EXPECT_EQ(StorageLimitBytes(c.gb), c.bytes) << c.gb;
}

}  // namespace
}  // namespace kiv::p2p
