// Fetches and decodes the blocks of a catch-up ahead of the block loop, so that the node's
// round trips overlap with indexing. The loop still takes the blocks strictly in order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "chain/block.h"
#include "common/status.h"

namespace kiv::indexer {

class BlockPrefetcher {
 public:
  using Fetch = std::function<Result<chain::Block>(int64_t height)>;

  // depth: how many blocks may wait ahead of the loop; workers: fetches running at once.
  BlockPrefetcher(Fetch fetch, size_t depth, size_t workers);
  ~BlockPrefetcher();
  BlockPrefetcher(const BlockPrefetcher&) = delete;
  BlockPrefetcher& operator=(const BlockPrefetcher&) = delete;

  // Starts fetching heights first..last (inclusive); a previous range is dropped.
  void Start(int64_t first, int64_t last);
  // Stops the workers and drops what was fetched.
  void Stop();

  // The block of `height` when it is the next one of the range (waiting for its fetch);
  // nullopt for any other height, which the caller then fetches itself.
  std::optional<Result<chain::Block>> Take(int64_t height);

 private:
  void Work();

  Fetch fetch_;
  size_t depth_;
  size_t workers_;

  std::mutex mu_;
  std::condition_variable cv_;
  bool running_ = false;
  int64_t next_take_ = 0;   // the height the loop takes next
  int64_t next_fetch_ = 0;  // the next height a worker claims
  int64_t last_ = -1;
  std::map<int64_t, Result<chain::Block>> ready_;
  std::vector<std::thread> threads_;
};

}  // namespace kiv::indexer
