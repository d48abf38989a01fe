#include "store/kv.h"

#include <atomic>
#include <mutex>

#include <rocksdb/cache.h>
#include <rocksdb/db.h>
#include <rocksdb/filter_policy.h>
#include <rocksdb/iterator.h>
#include <rocksdb/options.h>
#include <rocksdb/table.h>
#include <rocksdb/utilities/checkpoint.h>
#include <rocksdb/write_batch.h>

namespace kiv::store {
namespace {

rocksdb::Slice ToSlice(std::string_view s) {
  return rocksdb::Slice(s.data(), s.size());
}
std::string_view ToView(const rocksdb::Slice& s) {
  return std::string_view(s.data(), s.size());
}

Status FromRocks(const rocksdb::Status& s, const std::string& context) {
  if (s.ok()) return Status::OK();
  StatusCode code = StatusCode::kError;
  if (s.IsNotFound()) {
    code = StatusCode::kNotFound;
  } else if (s.IsCorruption()) {
    code = StatusCode::kCorruption;
  } else if (s.IsIOError()) {
    code = StatusCode::kIOError;
  } else if (s.IsInvalidArgument()) {
    code = StatusCode::kInvalidArgument;
  } else if (s.IsTimedOut()) {
    code = StatusCode::kTimeout;
  }
  return Status(code, context + ": " + s.ToString());
}

// RocksDB reports a LOCK file held by another process as "While lock file: <path>:
// Resource temporarily unavailable" and one held in this process as "lock hold by current
// process".
bool IsLockHeld(const rocksdb::Status& s) {
  if (!s.IsIOError()) return false;
  const std::string text = s.ToString();
  return text.find("While lock file") != std::string::npos ||
         text.find("lock hold by current process") != std::string::npos;
}

const rocksdb::WriteOptions& SyncWrites() {
  static const rocksdb::WriteOptions kOptions = [] {
    rocksdb::WriteOptions o;
    o.sync = true;
    return o;
  }();
  return kOptions;
}

const rocksdb::WriteOptions& UnsyncedWrites() {
  static const rocksdb::WriteOptions kOptions;
  return kOptions;
}

}  // namespace

// ---- BlockCache ----

struct BlockCache::Impl {
  std::shared_ptr<rocksdb::Cache> cache;
};

BlockCache::BlockCache(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
BlockCache::~BlockCache() = default;
size_t BlockCache::capacity() const {
  return impl_->cache->GetCapacity();
}
size_t BlockCache::usage() const {
  return impl_->cache->GetUsage();
}

std::shared_ptr<BlockCache> NewBlockCache(size_t bytes) {
  auto impl = std::make_unique<BlockCache::Impl>();
  impl->cache = rocksdb::NewLRUCache(bytes);
  return std::make_shared<BlockCache>(std::move(impl));
}

// ---- ranges ----

std::string PrefixSuccessor(std::string_view prefix) {
  std::string out(prefix);
  while (!out.empty()) {
    auto& last = reinterpret_cast<unsigned char&>(out.back());
    if (last != 0xFF) {
      ++last;
      return out;
    }
    out.pop_back();
  }
  return out;
}

KvRange PrefixRange(std::string_view prefix) {
  return KvRange{std::string(prefix), PrefixSuccessor(prefix)};
}

// ---- KvBatch ----

struct KvBatch::Impl {
  explicit Impl(size_t reserved_bytes) : batch(reserved_bytes) {}
  rocksdb::WriteBatch batch;
};

KvBatch::KvBatch() : KvBatch(0) {}
KvBatch::KvBatch(size_t reserved_bytes) : impl_(std::make_unique<Impl>(reserved_bytes)) {}
KvBatch::~KvBatch() = default;
KvBatch::KvBatch(KvBatch&&) noexcept = default;
KvBatch& KvBatch::operator=(KvBatch&&) noexcept = default;

void KvBatch::Put(std::string_view key, std::string_view value) {
  impl_->batch.Put(ToSlice(key), ToSlice(value));
}
void KvBatch::Delete(std::string_view key) {
  impl_->batch.Delete(ToSlice(key));
}
size_t KvBatch::Count() const {
  return static_cast<size_t>(impl_->batch.Count());
}
void KvBatch::Clear() {
  impl_->batch.Clear();
}

// ---- KvIterator ----

struct KvIterator::Impl {
  // The bounds live here because ReadOptions keeps only pointers to them.
  std::string lower, upper;
  rocksdb::Slice lower_slice, upper_slice;
  std::unique_ptr<rocksdb::Iterator> it;
  std::string path;
};

KvIterator::KvIterator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
KvIterator::~KvIterator() = default;

void KvIterator::SeekToFirst() {
  impl_->it->SeekToFirst();
}
void KvIterator::SeekToLast() {
  impl_->it->SeekToLast();
}
void KvIterator::Seek(std::string_view target) {
  impl_->it->Seek(ToSlice(target));
}
void KvIterator::SeekForPrev(std::string_view target) {
  impl_->it->SeekForPrev(ToSlice(target));
}
void KvIterator::Next() {
  impl_->it->Next();
}
void KvIterator::Prev() {
  impl_->it->Prev();
}
bool KvIterator::Valid() const {
  return impl_->it->Valid();
}
std::string_view KvIterator::key() const {
  return ToView(impl_->it->key());
}
std::string_view KvIterator::value() const {
  return ToView(impl_->it->value());
}
Status KvIterator::status() const {
  return FromRocks(impl_->it->status(), "iterate " + impl_->path);
}

// ---- KvStore ----

struct KvStore::Impl {
  std::string path;
  std::unique_ptr<rocksdb::DB> db;
  std::atomic<int> defer{0};          // holders of a deferral
  std::atomic<bool> unsynced{false};  // a deferred write may not be on disk yet
  std::atomic<uint64_t> generation{0};

  const rocksdb::WriteOptions& WriteOptions() const {
    return defer.load() > 0 ? UnsyncedWrites() : SyncWrites();
  }
  // After a write with `options`: a deferred write is marked for the next sync, or synced at
  // once when the deferral ended while it was being written.
  Status Written(const rocksdb::WriteOptions& options, Status s) {
    // Counted after the write, failed ones too (a failed batch may still be partly visible
    // in the memtable), so that no reader can take a value older than the count it took.
    generation.fetch_add(1, std::memory_order_release);
    if (!s.ok() || options.sync) return s;
    unsynced.store(true);
    return defer.load() > 0 ? s : SyncLog();
  }
  // One sync at a time: a caller that finds nothing left to sync returns only after the sync
  // that took its writes has finished.
  Status SyncLog() {
    std::lock_guard lock(sync_mu);
    if (!unsynced.exchange(false)) return Status::OK();
    Status s = FromRocks(db->SyncWAL(), "sync the log of " + path);
    if (!s.ok()) unsynced.store(true);
    return s;
  }
  std::mutex sync_mu;
};

KvStore::KvStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
KvStore::~KvStore() = default;

const std::string& KvStore::path() const {
  return impl_->path;
}

Result<std::string> KvStore::Get(std::string_view key) const {
  std::string value;
  if (Status s = GetInto(key, value); !s.ok()) return s;
  return value;
}

Status KvStore::GetInto(std::string_view key, std::string& value) const {
  rocksdb::Status s = impl_->db->Get(rocksdb::ReadOptions(), ToSlice(key), &value);
  if (s.ok()) return Status::OK();
  if (s.IsNotFound()) return Status::NotFound("not found");
  return FromRocks(s, "get from " + impl_->path);
}

Result<std::vector<std::optional<std::string>>> KvStore::MultiGet(
    const std::vector<std::string>& keys) const {
  std::vector<rocksdb::Slice> slices;
  slices.reserve(keys.size());
  for (const auto& k : keys) slices.emplace_back(k);
  std::vector<rocksdb::PinnableSlice> values(keys.size());
  std::vector<rocksdb::Status> statuses(keys.size());
  impl_->db->MultiGet(rocksdb::ReadOptions(), impl_->db->DefaultColumnFamily(), keys.size(),
                      slices.data(), values.data(), statuses.data());
  std::vector<std::optional<std::string>> out(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    if (statuses[i].IsNotFound()) continue;
    if (!statuses[i].ok()) return FromRocks(statuses[i], "get from " + impl_->path);
    out[i] = values[i].ToString();
  }
  return out;
}

Status KvStore::Put(std::string_view key, std::string_view value) {
  const rocksdb::WriteOptions& o = impl_->WriteOptions();
  return impl_->Written(
      o, FromRocks(impl_->db->Put(o, ToSlice(key), ToSlice(value)), "put into " + impl_->path));
}

Status KvStore::Delete(std::string_view key) {
  const rocksdb::WriteOptions& o = impl_->WriteOptions();
  return impl_->Written(
      o, FromRocks(impl_->db->Delete(o, ToSlice(key)), "delete from " + impl_->path));
}

Status KvStore::Write(KvBatch& batch) {
  if (batch.Empty()) return Status::OK();
  const rocksdb::WriteOptions& o = impl_->WriteOptions();
  return impl_->Written(
      o, FromRocks(impl_->db->Write(o, &batch.impl().batch), "commit batch to " + impl_->path));
}

void KvStore::DeferSyncs() {
  impl_->defer.fetch_add(1);
}

Status KvStore::SyncDeferred() {
  // Ended before the sync: a write that still sees the deferral is covered by the sync, and
  // one that no longer does syncs itself.
  int held = impl_->defer.load();
  while (held > 0 && !impl_->defer.compare_exchange_weak(held, held - 1)) {
  }
  return impl_->SyncLog();
}

Status KvStore::Sync() {
  return impl_->SyncLog();
}

std::unique_ptr<KvIterator> KvStore::NewIterator(const KvRange& range) const {
  auto it = std::make_unique<KvIterator::Impl>();
  it->lower = range.lower;
  it->upper = range.upper;
  it->path = impl_->path;
  rocksdb::ReadOptions ro;
  if (!it->lower.empty()) {
    it->lower_slice = rocksdb::Slice(it->lower);
    ro.iterate_lower_bound = &it->lower_slice;
  }
  if (!it->upper.empty()) {
    it->upper_slice = rocksdb::Slice(it->upper);
    ro.iterate_upper_bound = &it->upper_slice;
  }
  it->it.reset(impl_->db->NewIterator(ro));
  return std::make_unique<KvIterator>(std::move(it));
}

Status KvStore::Scan(const KvRange& range, Direction dir, const KvVisitor& visit) const {
  auto it = NewIterator(range);
  if (dir == Direction::kForward) {
    for (it->SeekToFirst(); it->Valid(); it->Next()) {
      if (!visit(it->key(), it->value())) break;
    }
  } else {
    for (it->SeekToLast(); it->Valid(); it->Prev()) {
      if (!visit(it->key(), it->value())) break;
    }
  }
  return it->status();
}

Status KvStore::ScanPrefix(std::string_view prefix, Direction dir, const KvVisitor& visit) const {
  return Scan(PrefixRange(prefix), dir, visit);
}

Status KvStore::Flush() {
  return FromRocks(impl_->db->Flush(rocksdb::FlushOptions()), "flush " + impl_->path);
}

Status KvStore::Checkpoint(const std::string& dir) const {
  rocksdb::Checkpoint* raw = nullptr;
  KIV_RETURN_IF_ERROR(
      FromRocks(rocksdb::Checkpoint::Create(impl_->db.get(), &raw), "checkpoint " + impl_->path));
  std::unique_ptr<rocksdb::Checkpoint> checkpoint(raw);
  // A log size of 0 flushes the memtable first, so the copy needs no log replayed.
  return FromRocks(checkpoint->CreateCheckpoint(dir, 0),
                   "checkpoint " + impl_->path + " to " + dir);
}

uint64_t KvStore::generation() const {
  return impl_->generation.load(std::memory_order_acquire);
}

std::optional<std::string> KvStore::Property(const std::string& name) const {
  std::string value;
  if (!impl_->db->GetProperty(name, &value)) return std::nullopt;
  return value;
}

// ---- opening ----

Result<std::unique_ptr<KvStore>> OpenKvStore(const std::string& path, const KvSettings& settings) {
  rocksdb::BlockBasedTableOptions table;
  table.block_cache =
      settings.cache ? settings.cache->impl().cache : rocksdb::NewLRUCache(settings.cache_bytes);
  // Point reads by id dominate the record stores; a Bloom filter spares the files that
  // cannot hold the key.
  table.filter_policy.reset(rocksdb::NewBloomFilterPolicy(10));

  rocksdb::Options options;
  options.create_if_missing = true;
  options.table_factory.reset(rocksdb::NewBlockBasedTableFactory(table));
  options.write_buffer_size = settings.memtable_bytes;
  // A filter over the memtable's keys as well: a store that has just taken many writes holds
  // much of its data there, and every point read of a key in the table files first searches
  // the memtables' skip lists in vain.
  options.memtable_prefix_bloom_size_ratio = 0.02;
  options.memtable_whole_key_filtering = true;
  options.max_write_buffer_number = settings.max_memtables;
  options.max_open_files = settings.max_open_files;
  options.compression = rocksdb::kNoCompression;
  options.bottommost_compression = rocksdb::kNoCompression;
  options.compression_per_level.clear();
  // Every write is already synced to the log, so closing need not flush the memtables.
  options.avoid_flush_during_shutdown = true;

  rocksdb::DB* raw = nullptr;
  rocksdb::Status s = rocksdb::DB::Open(options, path, &raw);
  if (!s.ok()) {
    if (IsLockHeld(s)) {
      return Status::Unavailable("open store " + path +
                                 ": already in use by another running node (lock file " + path +
                                 "/LOCK is held)");
    }
    return FromRocks(s, "open store " + path);
  }
  auto impl = std::make_unique<KvStore::Impl>();
  impl->path = path;
  impl->db.reset(raw);
  return std::make_unique<KvStore>(std::move(impl));
}

}  // namespace kiv::store
