// The bounded executor of mempool work.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>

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

}  // namespace
}  // namespace kiv::indexer
