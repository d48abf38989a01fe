// The statistics runs that keep the count store up to date.
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "common/log.h"
#include "common/strings.h"
#include "store/database.h"
#include "store/keys.h"

namespace kiv::store {
namespace {

// Mempool ids are read back in batches of this size when the unconfirmed PINs are counted.
constexpr size_t kMempoolCountBatch = 100;
// Sort keys counted per step. A step holds the counter lock while it scans and commits, so the
// block writes wait for one step at most.
constexpr size_t kStatStepKeys = 10000;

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

struct StepSettings {
  size_t keys = kStatStepKeys;
  std::chrono::milliseconds pause{0};
};

// Test hooks (docs/storage.md): KIV_STAT_STEP_KEYS sets the keys per step, and
// KIV_STAT_STEP_PAUSE_MS pauses after every committed step but the last and logs the step, so
// that a test can stop the node in the middle of a run.
StepSettings ReadStepSettings() {
  StepSettings s;
  if (const char* keys = std::getenv("KIV_STAT_STEP_KEYS")) {
    if (auto n = ParseInt64(keys); n.ok() && *n > 0) s.keys = static_cast<size_t>(*n);
  }
  if (const char* pause = std::getenv("KIV_STAT_STEP_PAUSE_MS")) {
    if (auto n = ParseInt64(pause); n.ok() && *n > 0) s.pause = std::chrono::milliseconds(*n);
  }
  return s;
}

// The mempool ids that still have a record.
int64_t CountUnconfirmed(const Database& db, Status& error) {
  int64_t unconfirmed = 0;
  std::vector<std::string> batch;
  auto count_batch = [&] {
    unconfirmed += static_cast<int64_t>(db.GetPinListByIdList(batch, 0, false).size());
    batch.clear();
  };
  Keep(error,
       db.PinsMempoolDb().Scan({}, Direction::kForward, [&](std::string_view id, std::string_view) {
         batch.emplace_back(id);
         if (batch.size() == kMempoolCountBatch) count_batch();
         return true;
       }));
  if (!batch.empty()) count_batch();
  return unconfirmed;
}

// Deletes the per-name counters ("<name>_confirmed_count" and its "<name>_count" copy) of
// every name not in `names`.
Status DropCountersNotIn(KvStore& count, const std::set<std::string>& names) {
  KvBatch batch;
  Status scanned = count.Scan({}, Direction::kForward, [&](std::string_view key, std::string_view) {
    if (!key.ends_with(kConfirmedCountSuffix)) return true;
    const std::string name(key.substr(0, key.size() - kConfirmedCountSuffix.size()));
    if (names.contains(name)) return true;
    batch.Delete(key);
    batch.Delete(name + std::string(kCountSuffix));
    return true;
  });
  KIV_RETURN_IF_ERROR(scanned);
  return count.Write(batch);
}

}  // namespace

struct Database::StatRun {
  bool full = false;            // no cursor at the start: the counters are set, not added to
  std::string cursor;           // the last sort key counted
  std::set<std::string> names;  // full run: the names whose counters this run has set
  bool confirmed_set = false;   // full run: "pins_confirmed" has been set
  Status error;                 // the first counter that could not be updated
};

Result<int64_t> Database::StatAllZorbitInfo() const {
  int64_t count = 0;
  KIV_RETURN_IF_ERROR(
      zorbit_info_->Scan({}, Direction::kForward, [&](std::string_view, std::string_view) {
        ++count;
        return true;
      }));
  return count;
}

Result<bool> Database::CountStatStep(StatRun& run, size_t max_keys,
                                     std::optional<int64_t> unconfirmed) {
  std::lock_guard lock(count_mu_);
  // Every key after the cursor: lower bound = cursor + "\0", the first key strictly after it.
  KvRange range;
  if (!run.cursor.empty()) range.lower = run.cursor + std::string(1, '\0');
  int64_t confirmed = 0;
  std::map<std::string, int64_t> per_name;  // pathHash and zorbit_pathHash
  std::string last_key;
  size_t seen = 0;
  bool at_end = true;
  Status status =
      pin_sort_->Scan(range, Direction::kForward, [&](std::string_view key, std::string_view) {
        if (max_keys > 0 && seen == max_keys) {
          at_end = false;
          return false;
        }
        ++seen;
        last_key.assign(key);
        const auto f = KeyFields(key, '&');
        if (f.size() < 6 || !ParseInt64(f[2]).ok()) return true;
        ++confirmed;
        ++per_name[std::string(f[3])];
        ++per_name[std::string(f[4]) + "_" + std::string(f[3])];
        return true;
      });
  // A failed scan counts nothing; the next step starts again from the same cursor.
  if (!status.ok()) return status;

  // The counters, their "_count" copies and the cursor go into one batch: a run stopped at any
  // moment has counted each sort key either with its cursor or not at all.
  KvBatch batch;
  const bool set_confirmed = run.full && !run.confirmed_set;
  Result<int64_t> before =
      set_confirmed ? Result<int64_t>(int64_t{0}) : StoredCounter(kCountPinsConfirmed);
  if (before.ok()) {
    if (set_confirmed || confirmed > 0)
      batch.Put(kCountPinsConfirmed, std::to_string(*before + confirmed));
    if (unconfirmed) batch.Put(kCountPins, std::to_string(*unconfirmed + *before + confirmed));
  } else {
    Keep(run.error, before.status());
  }
  for (const auto& [name, n] : per_name) {
    const std::string confirmed_name = name + std::string(kConfirmedCountSuffix);
    Result<int64_t> base = run.full && !run.names.contains(name) ? Result<int64_t>(int64_t{0})
                                                                 : StoredCounter(confirmed_name);
    if (!base.ok()) {
      Keep(run.error, base.status());
      continue;
    }
    const std::string value = std::to_string(*base + n);
    batch.Put(confirmed_name, value);
    batch.Put(name + std::string(kCountSuffix), value);
  }
  if (!last_key.empty()) batch.Put(kCountedSortKey, last_key);
  KIV_RETURN_IF_ERROR(count_->Write(batch));

  run.confirmed_set = run.confirmed_set || set_confirmed;
  if (run.full) {
    for (const auto& [name, n] : per_name) run.names.insert(name);
  }
  if (!last_key.empty()) run.cursor = std::move(last_key);
  return at_end;
}

Status Database::StatPinSortTable() {
  StatRun run;
  auto stored = meta_->Get(kStatCursorKey);
  if (!stored.ok() && !stored.status().IsNotFound()) return stored.status();
  run.full = !stored.ok() || stored->empty();
  if (!run.full) {
    // The cursor committed with the counters is the one they agree with; the meta key lags
    // behind it after a run that was stopped, and stores counted before the counters carried
    // their cursor have the meta key only.
    auto counted = count_->Get(kCountedSortKey);
    if (counted.ok()) {
      run.cursor = std::move(counted).value();
    } else if (counted.status().IsNotFound()) {
      run.cursor = std::move(stored).value();
    } else {
      return counted.status();
    }
  }

  const StepSettings step = ReadStepSettings();
  for (;;) {
    auto at_end = CountStatStep(run, step.keys, std::nullopt);
    if (!at_end.ok()) return at_end.status();
    if (*at_end) break;
    if (step.pause.count() > 0) {
      log::Printf("statistics step counted up to %s", run.cursor.c_str());
      std::this_thread::sleep_for(step.pause);
    }
  }
  const int64_t unconfirmed = CountUnconfirmed(*this, run.error);
  // The last step counts what blocks wrote meanwhile and sets "pins" under the counter lock,
  // so a block is either in that count or adds its PINs after it (CountBlockOnce).
  auto last = CountStatStep(run, 0, unconfirmed);
  if (!last.ok()) return last.status();
  // A full run follows a rollback of blocks too: names whose PINs are all gone are no longer
  // counted, and lose their counters.
  if (run.full && run.error.ok()) {
    std::lock_guard lock(count_mu_);
    Keep(run.error, DropCountersNotIn(*count_, run.names));
  }
  // Written only now: a full run that was stopped starts again from the first key.
  if (!run.cursor.empty()) Keep(run.error, meta_->Put(kStatCursorKey, run.cursor));
  log::Printf("statistics run done: %lld confirmed PINs, %lld PINs",
              static_cast<long long>(CountOrZero(kCountPinsConfirmed)),
              static_cast<long long>(CountOrZero(kCountPins)));
  return run.error;
}

void StatZorbit(Database& db, std::stop_token stop) {
  do {
    auto count = db.StatAllZorbitInfo();
    if (count.ok() && *count > 0) (void)db.CountSet(kCountZorbits, *count);
    if (count.ok()) log::Printf("profiles counted: %lld", static_cast<long long>(*count));
  } while (SleepFor(kStatZorbitInterval, stop));
}

void StatPinSort(Database& db, std::stop_token stop) {
  do {
    (void)db.StatPinSortTable();
  } while (SleepFor(kStatPinSortInterval, stop));
}

}  // namespace kiv::store
