// Tests that need a second process: a writer killed mid-block, and a write refused by the
// operating system.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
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

// Blocks from … to of 100 PINs, each PIN under an identity of its own and one of three paths,
// so that a statistics run has many counters to update.
void WriteCountedBlocks(Database& db, int64_t from, int64_t to) {
  for (int64_t h = from; h <= to; ++h) {
    PinList pins;
    for (int i = 0; i < 100; ++i) {
      const std::string id = "st" + std::to_string(h) + "i" + std::to_string(i);
      pins.push_back(testing::MakePin(id, "/p" + std::to_string(i % 3), "z" + id, 1700000000 + h));
    }
    ASSERT_TRUE(db.SetAllPins(h, pins, 20000).ok()) << "block " << h;
  }
}

std::map<std::string, std::string> CountStore(const Database& db) {
  std::map<std::string, std::string> out;
  EXPECT_TRUE(db.CountDB()
                  .Scan({}, Direction::kForward,
                        [&](std::string_view k, std::string_view v) {
                          out.emplace(k, v);
                          return true;
                        })
                  .ok());
  return out;
}

// Statistics runs killed at random moments and then one run to the end leave every counter
// as runs that were never interrupted: a full recount (no cursor yet) and an incremental one.
TEST(Durability, KilledStatisticsRunsCountEveryPinOnce) {
  for (bool incremental : {false, true}) {
    SCOPED_TRACE(incremental ? "incremental run" : "full run");
    kiv::testing::TempDir tmp;
    const std::string reference = tmp.str() + "/reference", killed = tmp.str() + "/killed";
    for (const std::string& dir : {reference, killed}) {
      auto db = Database::Open(dir, testing::kShards);
      ASSERT_TRUE(db.ok()) << db.status().message();
      WriteCountedBlocks(**db, 1, 2);
      if (incremental) ASSERT_TRUE((*db)->StatPinSortTable().ok());
      WriteCountedBlocks(**db, 3, 10);
      if (dir == reference) ASSERT_TRUE((*db)->StatPinSortTable().ok());
    }

    // Small steps, so that a kill lands between the steps of a run as well as inside one.
    setenv("KIV_STAT_STEP_KEYS", "50", 1);
    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> pause_ms(0, 300);
    for (int round = 0; round < 4; ++round) {
      auto child = StartStoreChild("stat-run", killed);
      ASSERT_TRUE(child->WaitForOutput("stat-start", seconds(60))) << child->output();
      child->WaitForOutput("never printed", milliseconds(pause_ms(rng)));
      child->Kill(SIGKILL);
      child->Wait(seconds(30));
      ASSERT_EQ(child->output().find("stat-error"), std::string::npos) << child->output();
    }
    unsetenv("KIV_STAT_STEP_KEYS");

    auto want = Database::Open(reference, testing::kShards);
    auto got = Database::Open(killed, testing::kShards);
    ASSERT_TRUE(want.ok() && got.ok());
    ASSERT_TRUE((*got)->StatPinSortTable().ok());
    EXPECT_EQ((*want)->CountOrZero("pins_confirmed"), 10 * 100);
    const auto want_counts = CountStore(**want), got_counts = CountStore(**got);
    EXPECT_EQ(want_counts.size(), got_counts.size());
    int shown = 0;
    for (const auto& [name, value] : want_counts) {
      auto it = got_counts.find(name);
      const std::string got_value = it == got_counts.end() ? "(absent)" : it->second;
      if (got_value != value && shown++ < 10)
        ADD_FAILURE() << name << ": want " << value << ", got " << got_value;
    }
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
