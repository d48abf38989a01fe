#include "kiv/block_prefetcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kiv::indexer {
namespace {

// Blocks are told apart by their header's nonce, which the fetch sets to the height.
Result<chain::Block> FakeFetch(int64_t height) {
  if (height == 13) return Status::Unavailable("node down");
  chain::Block b;
  b.header.nonce = static_cast<uint32_t>(height);
  return b;
}

TEST(BlockPrefetcher, ServesTheRangeInOrderAndPassesErrorsOn) {
  std::atomic<int> calls{0};
  BlockPrefetcher p([&](int64_t h) { ++calls; return FakeFetch(h); }, 4, 2);
  p.Start(10, 20);
  for (int64_t h = 10; h <= 20; ++h) {
    auto r = p.Take(h);
    ASSERT_TRUE(r.has_value()) << h;
    if (h == 13) {
      EXPECT_FALSE(r->ok());
      EXPECT_EQ(r->status().message(), "node down");
    } else {
      ASSERT_TRUE(r->ok());
      EXPECT_EQ((*r)->header.nonce, static_cast<uint32_t>(h));
    }
  }
  EXPECT_EQ(calls.load(), 11);  // each height fetched once
  EXPECT_FALSE(p.Take(21).has_value());
}

TEST(BlockPrefetcher, OtherHeightsAreNotServed) {
  BlockPrefetcher p(FakeFetch, 4, 1);
  EXPECT_FALSE(p.Take(1).has_value());  // not started
  p.Start(1, 5);
  EXPECT_FALSE(p.Take(3).has_value());  // not the next height
  EXPECT_TRUE(p.Take(1).has_value());
  p.Stop();
  EXPECT_FALSE(p.Take(2).has_value());
}

TEST(BlockPrefetcher, StaysWithinItsDepth) {
  std::atomic<int64_t> highest{0};
  BlockPrefetcher p(
      [&](int64_t h) {
        int64_t cur = highest.load();
        while (h > cur && !highest.compare_exchange_weak(cur, h)) {
        }
        return FakeFetch(h);
      },
      3, 2);
  p.Start(1, 100);
  ASSERT_TRUE(p.Take(1).has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // After taking height 1 the window is 2..4.
  EXPECT_LE(highest.load(), 4);
  p.Stop();
}

}  // namespace
}  // namespace kiv::indexer
