// The bounded executor of mempool work.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <vector>

#include "kiv/mempool_tasks.h"

namespace kiv::indexer {
namespace {

using namespace std::chrono_literals;

TEST(MempoolTasksTest, The257thTaskWaitsForASlotAndEveryEndFreesOne) {
  MempoolTasks::Slots slots(256);
  MempoolTasks tasks(slots, 256);
  std::latch go(1);
  std::atomic<int> finished{0};
  for (int i = 0; i < 256; ++i) {
    tasks.runMempoolTask([&] {
      go.wait();
      ++finished;
    });
  }
  EXPECT_EQ(tasks.Running(), 256u);

  std::atomic<bool> ran{false};
  auto starter = std::async(std::launch::async, [&] { tasks.runMempoolTask([&] { ran = true; }); });
  EXPECT_EQ(starter.wait_for(200ms), std::future_status::timeout);  // all slots are taken
  go.count_down();
  EXPECT_EQ(starter.wait_for(5s), std::future_status::ready);
  tasks.WaitIdle();
  EXPECT_TRUE(ran);
  EXPECT_EQ(finished, 256);
  EXPECT_EQ(tasks.Running(), 0u);
  // Every slot came back: 256 can be taken again at once.
  for (int i = 0; i < 256; ++i) EXPECT_TRUE(slots.try_acquire()) << i;
}

// What the group callbacks and the tasks did, in order; "open" counts the groups begun and not
// yet ended, so the test can tell whether a task ran inside one.
struct GroupLog {
  std::mutex mu;
  std::vector<std::string> events;
  int open = 0;
  void Add(const std::string& e) {
    std::lock_guard lock(mu);
    events.push_back(e + (e == "task" ? (open > 0 ? " grouped" : " ungrouped") : ""));
  }
  TaskGroupCommit Commit(std::chrono::milliseconds max_open) {
    return {[this] {
              std::lock_guard lock(mu);
              ++open;
              events.push_back("begin");
            },
            [this] {
              std::this_thread::sleep_for(5ms);  // a sync takes a while
              std::lock_guard lock(mu);
              --open;
              events.push_back("end");
              return Status::OK();
            },
            max_open};
  }
};

TEST(MempoolTasksTest, TasksOfABusySpellRunInOneGroupThatEndsBeforeIdle) {
  MempoolTasks::Slots slots(256);
  MempoolTasks tasks(slots, 4);
  GroupLog log;
  tasks.SetGroupCommit(log.Commit(10s));
  std::latch go(1);
  for (int i = 0; i < 20; ++i) {
    tasks.runMempoolTask([&] {
      go.wait();
      log.Add("task");
    });
  }
  go.count_down();
  tasks.WaitIdle();
  std::vector<std::string> want = {"begin"};
  for (int i = 0; i < 20; ++i) want.push_back("task grouped");
  want.push_back("end");
  EXPECT_EQ(log.events, want);

  tasks.runMempoolTask([&] { log.Add("task"); });  // a later spell opens a group of its own
  tasks.WaitIdle();
  ASSERT_EQ(log.events.size(), want.size() + 3);
  EXPECT_EQ(log.events[want.size()], "begin");
  EXPECT_EQ(log.events.back(), "end");
}

TEST(MempoolTasksTest, AStreamThatNeverDrainsStillEndsGroupsAfterTheirTime) {
  MempoolTasks::Slots slots(256);
  MempoolTasks tasks(slots, 2);
  GroupLog log;
  tasks.SetGroupCommit(log.Commit(20ms));
  std::atomic<bool> stop{false};
  // Two tasks always queued: the queue never drains while the stream runs.
  std::function<void()> feed = [&] {
    log.Add("task");
    std::this_thread::sleep_for(2ms);
    if (!stop) tasks.runMempoolTask(feed);
  };
  tasks.runMempoolTask(feed);
  tasks.runMempoolTask(feed);
  std::this_thread::sleep_for(300ms);
  size_t ends = 0;
  {
    std::lock_guard lock(log.mu);
    for (const auto& e : log.events) ends += e == "end";
  }
  stop = true;
  tasks.WaitIdle();
  EXPECT_GE(ends, 3u) << "groups end while tasks keep coming";
  for (const auto& e : log.events) EXPECT_NE(e, "task ungrouped");
  EXPECT_EQ(log.open, 0);
}

}  // namespace
}  // namespace kiv::indexer
