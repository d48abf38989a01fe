// Records a chain's sync height only after every write of the blocks it covers is durable.
// With grouped syncs a sync runs beside the writes of the next blocks, and the height it
// covers is recorded when it has ended, so the block loop never waits for the disk unless a
// sync is still running when the next one is due.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <string>

#include "common/status.h"
#include "store/database.h"

namespace kiv::indexer {

class HeightRecorder {
 public:
  // `from`: the chain's recorded height. Without grouped syncs every write is synced as it is
  // made, so a height is recorded at once. `on_recorded` is told each height recorded.
  HeightRecorder(store::Database& db, std::string chain, int64_t from, bool group_syncs,
                 std::function<void(int64_t)> on_recorded = {});
  // Waits for a sync still running; the height it covers is then recorded by the next pass.
  ~HeightRecorder();
  HeightRecorder(const HeightRecorder&) = delete;
  HeightRecorder& operator=(const HeightRecorder&) = delete;

  // Every write of `height` is done.
  void Written(int64_t height) { written_ = height; }
  // Records what the sync started last time covered, then starts a sync of what has been
  // written since, which runs while the loop goes on. False when a sync failed: nothing past
  // the last recorded height is recorded.
  bool Checkpoint();
  // Syncs and records everything written, waiting for it. False when a sync failed.
  bool Flush();

  int64_t recorded() const { return recorded_; }

 private:
  bool CollectRunningSync();
  bool Record(int64_t height, const Status& synced);

  store::Database& db_;
  std::string chain_;
  bool group_syncs_;
  std::function<void(int64_t)> on_recorded_;
  int64_t written_;
  int64_t recorded_;
  std::future<Status> syncing_;  // the sync running beside the loop, if any
  int64_t syncing_height_ = 0;   // the last height that sync covers
};

}  // namespace kiv::indexer
