// Opening the stores, the shard choice and the counters.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/files.h"
#include "common/hash.h"
#include "common/log.h"
#include "common/strings.h"
#include "store/database.h"
#include "store/keys.h"

namespace kiv::store {
namespace {

constexpr size_t kBlockCacheBytes = size_t{128} << 20;
constexpr size_t kReadThreads = 4;
// List items kept decoded across requests: the first pages of the lists, a few hundred
// bytes to a few kilobytes each.
constexpr size_t kCachedListItems = 4096;
constexpr size_t kEncodeThreads = 2;
constexpr int64_t kMaxCommitThreads = 16;

}  // namespace

// The stores after the PIN shards, in opening order.
const Database::NamedStore Database::kNamedStores[] = {
    {"pinsort", &Database::pin_sort_},
    {"blocks", &Database::blocks_},
    {"count", &Database::count_},
    {"path", &Database::path_},
    {"address", &Database::address_},
    {"creator", &Database::creator_},
    {"vyn20", &Database::vyn_},
    {"mempool", &Database::mempool_},
    {"notifcation", &Database::notifcation_},
    {"zorbitinfo", &Database::zorbit_info_},
    {"meta", &Database::meta_},
    {"transfer", &Database::transfer_},
};

size_t ShardIndex(std::string_view id, size_t num) {
  return static_cast<size_t>(XxHash64(id, 0) % num);
}

std::string CleanBaseDir(std::string_view dir) {
  std::string cleaned =
      std::filesystem::path(std::string(TrimSpace(dir))).lexically_normal().string();
  while (cleaned.size() > 1 && cleaned.back() == '/') cleaned.pop_back();
  return cleaned.empty() ? "." : cleaned;
}

Result<std::unique_ptr<Database>> NewDataBase(std::string_view dir, int64_t num) {
  return Database::Open(dir, num);
}

Database::~Database() = default;

Result<std::unique_ptr<Database>> Database::Open(std::string_view dir, int64_t num) {
  log::Printf("=========NEW PEBBLE DATABASE========");
  if (num < 1) {
    return Status::InvalidArgument(
        log::Format("pebble num must be at least 1 (got %lld): every PIN lives in one of num "
                    "shards",
                    static_cast<long long>(num)));
  }
  std::unique_ptr<Database> db(new Database());
  db->base_dir_ = CleanBaseDir(dir);
  if (Status s = MkdirAll(db->base_dir_, 0755); !s.ok()) {
    return s.Wrap("create index directory " + db->base_dir_);
  }
  db->cache_ = NewBlockCache(kBlockCacheBytes);
  KvSettings settings;
  settings.cache = db->cache_;
  // The memtables of all stores together, full and flushing ones included: one full memtable
  // per PIN shard, and at least four. Near the budget the store taking a write flushes early.
  // A catch-up fills the shards at the same pace: without it they fill up together and all
  // wait, full, for the one flush thread, beside the small stores' memtables that a catch-up
  // never fills.
  settings.memtables =
      NewMemtableBudget(static_cast<size_t>(std::max<int64_t>(num, 4)) * settings.memtable_bytes);

  auto open = [&](const std::string& sub, std::unique_ptr<KvStore>& into,
                  bool log_failure) -> Status {
    const std::string sub_dir = db->base_dir_ + "/" + sub;
    Status s = MkdirAll(sub_dir, 0755);
    if (!s.ok()) {
      s = s.Wrap("create store directory " + sub_dir);
    } else {
      auto store = OpenKvStore(sub_dir + "/db", settings);  // errors name the store's path
      if (store.ok()) {
        into = std::move(store).value();
        return Status::OK();
      }
      s = store.status();
    }
    if (log_failure) log::Printf("%s", s.message().c_str());
    return s;
  };

  db->pins_.resize(static_cast<size_t>(num));
  for (int64_t i = 0; i < num; ++i) {
    KIV_RETURN_IF_ERROR(open("pins_" + std::to_string(i), db->pins_[static_cast<size_t>(i)], true));
  }
  for (const auto& s : kNamedStores) {
    // The count store's failure is only returned, not logged (the caller reports it).
    KIV_RETURN_IF_ERROR(open(s.sub_dir, (*db).*s.member, s.member != &Database::count_));
  }
  db->read_pool_ = std::make_unique<WorkerPool>(kReadThreads);
  db->list_items_ =
      std::make_unique<ListItemCache>(db->pins_.size(), kCachedListItems / db->pins_.size() + 1);
  db->encode_pool_ = std::make_unique<WorkerPool>(kEncodeThreads);
  // Commit workers mostly wait for the disk; one per shard lets a block's shards sync at once.
  // The calling thread takes a share of the tasks too, hence one fewer.
  db->commit_pool_ = std::make_unique<WorkerPool>(
      static_cast<size_t>(std::clamp<int64_t>(num, 2, kMaxCommitThreads)) - 1);
  return db;
}

Status Database::Checkpoint(const std::string& dir) const {
  const std::string base = CleanBaseDir(dir);
  if (mkdir(base.c_str(), 0755) != 0)
    return Status::IOError("create checkpoint directory " + base + ": " + std::strerror(errno));
  std::vector<std::pair<std::string, KvStore*>> stores = Stores();
  std::stable_partition(stores.begin(), stores.end(),
                        [this](const auto& s) { return s.second == meta_.get(); });
  for (const auto& [sub, kv] : stores) {
    const std::string sub_dir = base + "/" + sub;
    if (mkdir(sub_dir.c_str(), 0755) != 0)
      return Status::IOError("create checkpoint directory " + sub_dir + ": " +
                             std::strerror(errno));
    KIV_RETURN_IF_ERROR(kv->Checkpoint(sub_dir + "/db"));
  }
  return Status::OK();
}

std::vector<std::pair<std::string, KvStore*>> Database::Stores() const {
  std::vector<std::pair<std::string, KvStore*>> out;
  for (size_t i = 0; i < pins_.size(); ++i) {
    out.emplace_back("pins_" + std::to_string(i), pins_[i].get());
  }
  for (const auto& s : kNamedStores) out.emplace_back(s.sub_dir, (this->*s.member).get());
  return out;
}

// ---- counters ----

Status Database::CountSet(std::string_view name, int64_t value) {
  std::lock_guard lock(count_mu_);
  return count_->Put(name, std::to_string(value));
}

Result<int64_t> Database::StoredCounter(std::string_view name) const {
  auto current = count_->Get(name);
  if (!current.ok()) {
    if (current.status().IsNotFound()) return int64_t{0};
    return current.status();
  }
  auto value = ParseInt64(*current);
  if (!value.ok()) return value.status().Wrap("counter " + std::string(name));
  return *value;
}

Status Database::CountAdd(std::string_view name, int64_t delta) {
  std::lock_guard lock(count_mu_);
  auto value = StoredCounter(name);
  if (!value.ok()) return value.status();
  return count_->Put(name, std::to_string(*value + delta));
}

Status Database::AddWriteCounts(KvBatch& batch, size_t pins,
                                const std::vector<std::string>& sort_keys) const {
  // Sort keys up to the statistics cursor are in "pins_confirmed", and so in the "pins" that
  // the statistics run sets: the block was written before a crash and counted by a run since,
  // or a run counted it while this write waited for the counter lock.
  int64_t counted = 0;
  auto cursor = count_->Get(kCountedSortKey);
  if (cursor.ok()) {
    counted = std::count_if(sort_keys.begin(), sort_keys.end(),
                            [&](const std::string& key) { return key <= *cursor; });
  } else if (!cursor.status().IsNotFound()) {
    return cursor.status();
  }
  for (auto [name, delta] : {std::pair{kCountPins, static_cast<int64_t>(pins) - counted},
                             std::pair{kCountBlocks, int64_t{1}}}) {
    auto value = StoredCounter(name);
    if (!value.ok()) return value.status();
    batch.Put(name, std::to_string(*value + delta));
  }
  return Status::OK();
}

Status Database::CountBlockOnce(std::string_view chain, int64_t height, uint64_t ids_digest,
                                size_t pins, const std::vector<std::string>& sort_keys) {
  const std::string marker_key = std::string(kCountedBlockPrefix) + std::string(chain);
  const std::string marker = std::to_string(height) + ":" + std::to_string(ids_digest);
  std::lock_guard lock(count_mu_);
  auto last = count_->Get(marker_key);
  if (!last.ok() && !last.status().IsNotFound()) return last.status();
  // The block loop records a height only after a group of blocks is durable, and the counters
  // may be ahead of it by that group: after a restart the blocks up to the marker were
  // counted already. The same height with other ids is another write, and counts.
  if (last.ok()) {
    if (*last == marker) return Status::OK();
    const Result<int64_t> counted_height = ParseInt64(last->substr(0, last->find(':')));
    if (counted_height.ok() && *counted_height > height) return Status::OK();
  }
  KvBatch batch;
  KIV_RETURN_IF_ERROR(AddWriteCounts(batch, pins, sort_keys));
  batch.Put(marker_key, marker);
  return count_->Write(batch);
}

Status Database::CountReceivedPins(size_t pins, const std::vector<std::string>& sort_keys) {
  std::lock_guard lock(count_mu_);
  KvBatch batch;
  KIV_RETURN_IF_ERROR(AddWriteCounts(batch, pins, sort_keys));
  return count_->Write(batch);
}

Result<int64_t> Database::CountGet(std::string_view name) const {
  auto text = count_->Get(name);
  if (!text.ok()) return text.status();
  auto value = ParseInt64(*text);
  if (!value.ok()) {
    return Status::Corruption("counter " + std::string(name) + ": " + value.status().message());
  }
  return *value;
}

int64_t Database::CountOrZero(std::string_view name) const {
  return CountGet(name).value_or(0);
}

}  // namespace kiv::store
