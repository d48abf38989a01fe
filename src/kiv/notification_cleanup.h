// Keeping each recipient's notifications to the newest `keep` source PINs. Many notifications
// for one recipient in a short time (a block of likes) mark it once: the clean-up runs on one
// worker over the set of marked recipients, gathered for a short while after the first mark,
// and since it is idempotent one run covers every mark made before it started.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "common/status.h"
#include "store/database.h"

namespace kiv::indexer {

inline constexpr size_t kNotifcationKeep = 300;
// How long marks are gathered before a round of clean-ups starts.
inline constexpr std::chrono::milliseconds kNotifcationCleanupDelay{50};

// Walks the recipient's keys newest first and deletes, in one batch, the first appearance of
// every source PIN after the `keep` newest distinct ones; repeats of a counted source stay.
Status CleanUpNotifcationV2(store::Database& db, const std::string& recipient, size_t keep);

class NotifcationCleaner {
 public:
  explicit NotifcationCleaner(store::Database& db, size_t keep = kNotifcationKeep)
      : db_(db), keep_(keep) {}
  ~NotifcationCleaner();
  NotifcationCleaner(const NotifcationCleaner&) = delete;
  NotifcationCleaner& operator=(const NotifcationCleaner&) = delete;

  // Schedules a clean-up of the recipient unless one is already waiting.
  void Mark(const std::string& recipient);
  // Waits until no recipient is waiting or being cleaned.
  void WaitIdle();
  // Clean-ups run so far (each one prefix scan).
  int64_t scans() const;

 private:
  void Work();

  store::Database& db_;
  const size_t keep_;
  mutable std::mutex mu_;
  std::condition_variable wake_, idle_;
  std::set<std::string> dirty_;
  bool busy_ = false;
  bool stopping_ = false;
  int64_t scans_ = 0;
  std::thread worker_;
};

}  // namespace kiv::indexer
