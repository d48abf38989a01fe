/*
 * Records a chain's sync height in the meta store only after the writes up to it are synced.
 * Checkpoint starts a background Sync for the last written height and records that height when the
 * next Checkpoint or Flush collects it. Flush syncs and records in the caller's thread. Without
 * group syncs no Sync runs here, and heights are recorded at once.
 */
#include "kiv/height_recorder.h"

#include "common/log.h"

namespace kiv::indexer {

HeightRecorder::HeightRecorder(store::Database& db, std::string chain, int64_t from,
                               bool group_syncs, std::function<void(int64_t)> on_recorded)
    : db_(db),
      chain_(std::move(chain)),
      group_syncs_(group_syncs),
      on_recorded_(std::move(on_recorded)),
      written_(from),
      recorded_(from) {}

HeightRecorder::~HeightRecorder() {
  // Waits so the background sync never outlives db_; its height is not recorded.
  if (syncing_.valid()) syncing_.wait();
}

bool HeightRecorder::Record(int64_t height, const Status& synced) {
  if (!synced.ok()) {
    log::Printf(
        "[ERROR] %s: the writes of height %lld are not durable, so the height is not "
        "recorded: %s",
        chain_.c_str(), static_cast<long long>(height), synced.message().c_str());
    return false;
  }
  // A failed Put is only logged, and recorded_ and the callback still advance.
  if (Status s = db_.MetaDb().Put(chain_ + "_sync_height", std::to_string(height)); !s.ok())
    log::Printf("[ERROR] %s: cannot record sync height %lld: %s", chain_.c_str(),
                static_cast<long long>(height), s.message().c_str());
  recorded_ = height;
  if (on_recorded_) on_recorded_(height);
  return true;
}

bool HeightRecorder::CollectRunningSync() {
  if (!syncing_.valid()) return true;
  // get() consumes the future, so each sync result is recorded at most once.
  return Record(syncing_height_, syncing_.get());
}

bool HeightRecorder::Checkpoint() {
  if (!group_syncs_) return Flush();
  if (!CollectRunningSync()) return false;
  // Example: with written_ 120 and recorded_ 110, a sync starts for 120, and the next call records
  // it.
  if (written_ == recorded_) return true;
  syncing_height_ = written_;
  syncing_ = std::async(std::launch::async, [db = &db_] { return db->Sync(); });
  return true;
}

bool HeightRecorder::Flush() {
  if (!CollectRunningSync()) return false;
  if (written_ == recorded_) return true;
  return Record(written_, group_syncs_ ? db_.Sync() : Status::OK());
}

}  // namespace kiv::indexer
