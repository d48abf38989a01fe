// Tests that need a second process: a writer killed mid-block, and a write refused by the
// operating system.
#include <gtest/gtest.h>
#include <signal.h>

#include <random>
#include <set>
#include <sstream>

#include "child.h"
#include "common/json_codec.h"
#include "store/database.h"
#include "store/keys.h"
#include "store_fixture.h"
#include "support/temp_dir.h"

namespace kiv::store {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::StartStoreChild;

// The heights the child reported as written ("done <h>" lines).
std::set<int64_t> DoneHeights(const std::string& output) {
  std::set<int64_t> done;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("done ", 0) == 0) done.insert(std::stoll(line.substr(5)));
  }
  return done;
}

TEST(Durability, EveryReportedBlockSurvivesAKillAtARandomMoment) {
  kiv::testing::TempDir tmp;
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> pause_ms(0, 400);
  std::set<int64_t> done;
  int64_t next = 1;
  for (int round = 0; round < 3; ++round) {
    auto child = StartStoreChild("write-blocks", tmp.str(), std::to_string(next));
    ASSERT_TRUE(child->WaitForOutput("done ", seconds(60))) << child->output();
    const int pause = pause_ms(rng);
    child->WaitForOutput("never printed", milliseconds(pause));
    child->Kill(SIGKILL);
    ASSERT_EQ(child->Wait(seconds(30)), 128 + SIGKILL) << child->output();
    ASSERT_EQ(child->output().find("write-error"), std::string::npos) << child->output();
    const std::set<int64_t> reported = DoneHeights(child->output());
    ASSERT_FALSE(reported.empty());
    done.insert(reported.begin(), reported.end());

    // The stores open as they are (no repair), and every reported block is complete.
    auto opened = Database::Open(tmp.str(), testing::kShards);
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    Database& db = **opened;
    for (int64_t h : done) {
      auto ids = db.GetlBlocksDB("btc", h);
      ASSERT_TRUE(ids.ok() && ids->has_value()) << "block " << h << " after kill " << round;
      const auto list = Split(**ids, ",");
      ASSERT_EQ(list.size(), 50u) << "block " << h;
      const auto records = db.BatchGetPinListByKeys(list, false);
      ASSERT_EQ(records.size(), 50u) << "block " << h;
      for (const auto& raw : records) ASSERT_TRUE(json::Decode<pin::PinInscription>(raw).ok());
    }
    // Every reported block was counted (one more block may have been written unreported).
    const int64_t blocks = db.CountOrZero("blocks");
    EXPECT_GE(blocks, static_cast<int64_t>(done.size()));
    EXPECT_LE(blocks, static_cast<int64_t>(done.size()) + round + 1);
    next = *done.rbegin() + 2;  // the block after an unreported one starts the next round
    SCOPED_TRACE("killed after " + std::to_string(pause) + " ms");
  }
}

// A failed batch is printed and reported although a later chunk, or another shard of the same
// chunk, was written.
TEST(FailedWrites, AFailedBatchIsPrintedAndReportedAlthoughOthersSucceeded) {
  for (const char* task : {"oversized-chunk", "oversized-shard"}) {
    SCOPED_TRACE(task);
    kiv::testing::TempDir tmp;
    auto child = StartStoreChild(task, tmp.str());
    ASSERT_TRUE(child->WaitForOutput("small: ", seconds(60))) << child->output();
    child->Wait(seconds(30));
    const std::string out = child->output();
    EXPECT_NE(out.find("log: 插入区块PIN失败: "), std::string::npos) << out;
    EXPECT_NE(out.find("result: commit batch to"), std::string::npos) << out;
    EXPECT_NE(out.find("small: stored"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace kiv::store
