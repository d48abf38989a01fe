/*
 * Trims each recipient's notification keys, and runs those trims on one worker thread that is
 * started on first use. Mark adds a recipient to dirty_ under mu_ and wakes the worker. Work waits
 * for marks, lingers kNotifcationCleanupDelay to gather more, swaps the set out and cleans each
 * recipient with the lock released. busy_ and idle_ let WaitIdle block until no round is queued or
 * running. The destructor sets stopping_, wakes the worker and joins it.
 */
#include "kiv/notification_cleanup.h"

#include <unordered_set>

#include "common/log.h"
#include "store/keys.h"

namespace kiv::indexer {

Status CleanUpNotifcationV2(store::Database& db, const std::string& recipient, size_t keep) {
  std::unordered_set<std::string> counted;
  std::vector<std::string> doomed;
  Status scan = db.NotifcationDb().ScanPrefix(
      recipient + "_", store::Direction::kForward, [&](std::string_view key, std::string_view) {
        // The recipient may itself hold "_": the source id is what follows the time field.
        const std::string_view rest = key.substr(recipient.size() + 1);
        const size_t sep = rest.find('_');
        if (sep == std::string_view::npos) return true;
        // Only the first key of each source is counted; later keys of a counted source are skipped
        // and never deleted.
        if (!counted.emplace(rest.substr(sep + 1)).second) return true;
        // Once more than keep distinct sources are seen, each new source's first key is queued.
        // With keep 2 and sources A, B, A, C, only C's key goes.
        if (counted.size() > keep) doomed.emplace_back(key);
        return true;
      });
  KIV_RETURN_IF_ERROR(scan);
  if (doomed.empty()) return Status::OK();
  return db.DeleteBatchByKeyList(db.NotifcationDb(), doomed);
}

NotifcationCleaner::~NotifcationCleaner() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void NotifcationCleaner::Mark(const std::string& recipient) {
  std::lock_guard<std::mutex> lock(mu_);
  dirty_.insert(recipient);
  if (!worker_.joinable()) worker_ = std::thread([this] { Work(); });
  wake_.notify_one();
}

void NotifcationCleaner::Work() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !dirty_.empty(); });
    // Reached with an empty set only on stop; with marks still pending the round runs, because the
    // wait below returns at once when stopping_ is set.
    if (dirty_.empty()) return;
    busy_ = true;
    // The lock is released while waiting, so marks made during the delay join this round.
    wake_.wait_for(lock, kNotifcationCleanupDelay, [this] { return stopping_; });
    std::set<std::string> round;
    round.swap(dirty_);
    scans_ += static_cast<int64_t>(round.size());
    // Unlocked so Mark can queue recipients during the scans; those go into the next round.
    lock.unlock();
    for (const std::string& recipient : round) {
      if (Status s = CleanUpNotifcationV2(db_, recipient, keep_); !s.ok())
        log::Printf("[WARN] notification clean-up of %s failed: %s", recipient.c_str(),
                    s.message().c_str());
    }
    lock.lock();
    busy_ = false;
    // Idle waiters are woken only if no new mark came in during the round.
    if (dirty_.empty()) idle_.notify_all();
  }
}

void NotifcationCleaner::WaitIdle() {
  std::unique_lock<std::mutex> lock(mu_);
  idle_.wait(lock, [this] { return dirty_.empty() && !busy_; });
}

int64_t NotifcationCleaner::scans() const {
  std::lock_guard<std::mutex> lock(mu_);
  return scans_;
}

}  // namespace kiv::indexer
