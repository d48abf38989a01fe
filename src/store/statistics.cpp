// The statistics runs that keep the count store up to date.
#include <condition_variable>
#include <map>
#include <mutex>

#include "common/strings.h"
#include "store/database.h"
#include "store/keys.h"

namespace kiv::store {
namespace {

// Mempool ids are read back in batches of this size when the unconfirmed PINs are counted.
constexpr size_t kMempoolCountBatch = 100;

void Keep(Status& first, const Status& s) {
  if (first.ok() && !s.ok()) first = s;
}

// Sleeps for `d`; returns early, with false, once `stop` is requested.
bool SleepFor(std::chrono::seconds d, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace

Result<int64_t> Database::StatAllZorbitInfo() const {
  int64_t count = 0;
  KIV_RETURN_IF_ERROR(
      zorbit_info_->Scan({}, Direction::kForward, [&](std::string_view, std::string_view) {
        ++count;
        return true;
      }));
  return count;
}

Status Database::StatPinSortTable() {
  std::string cursor;
  if (auto stored = meta_->Get(kStatCursorKey); stored.ok()) {
    cursor = std::move(stored).value();
  } else if (!stored.status().IsNotFound()) {
    return stored.status();
  }
  const bool incremental = !cursor.empty();

  // Every key after the cursor: lower bound = cursor + "\0", the first key strictly after it.
  KvRange range;
  if (incremental) range.lower = cursor + std::string(1, '\0');
  int64_t confirmed = 0;
  std::map<std::string, int64_t> per_name;  // pathHash and zorbit_pathHash
  std::string last_key;
  Status status =
      pin_sort_->Scan(range, Direction::kForward, [&](std::string_view key, std::string_view) {
        last_key.assign(key);
        const auto f = KeyFields(key, '&');
        if (f.size() < 6 || !ParseInt64(f[2]).ok()) return true;
        ++confirmed;
        ++per_name[std::string(f[3])];
        ++per_name[std::string(f[4]) + "_" + std::string(f[3])];
        return true;
      });
  // A failed scan counts nothing; the next run starts again from the same cursor.
  if (!status.ok()) return status;

  if (incremental) {
    if (confirmed > 0) Keep(status, CountAdd(kCountPinsConfirmed, confirmed));
    for (const auto& [name, n] : per_name) {
      Keep(status, CountAdd(name + std::string(kConfirmedCountSuffix), n));
    }
  } else {
    Keep(status, CountSet(kCountPinsConfirmed, confirmed));
    for (const auto& [name, n] : per_name) {
      Keep(status, CountSet(name + std::string(kConfirmedCountSuffix), n));
    }
  }
  if (!last_key.empty()) Keep(status, meta_->Put(kStatCursorKey, last_key));

  // Unconfirmed PINs: the mempool ids that still have a record.
  int64_t unconfirmed = 0;
  std::vector<std::string> batch;
  auto count_batch = [&] {
    unconfirmed += static_cast<int64_t>(GetPinListByIdList(batch, 0, false).size());
    batch.clear();
  };
  Keep(status, mempool_->Scan({}, Direction::kForward, [&](std::string_view id, std::string_view) {
    batch.emplace_back(id);
    if (batch.size() == kMempoolCountBatch) count_batch();
    return true;
  }));
  if (!batch.empty()) count_batch();

  Keep(status, CountSet(kCountPins, unconfirmed + CountOrZero(kCountPinsConfirmed)));
  for (const auto& [name, n] : per_name) {
    (void)n;
    Keep(status, CountSet(name + std::string(kCountSuffix),
                          CountOrZero(name + std::string(kConfirmedCountSuffix))));
  }
  return status;
}

void StatZorbit(Database& db, std::stop_token stop) {
  do {
    auto count = db.StatAllZorbitInfo();
    if (count.ok() && *count > 0) (void)db.CountSet(kCountZorbits, *count);
  } while (SleepFor(kStatZorbitInterval, stop));
}

void StatPinSort(Database& db, std::stop_token stop) {
  do {
    (void)db.StatPinSortTable();
  } while (SleepFor(kStatPinSortInterval, stop));
}

}  // namespace kiv::store
