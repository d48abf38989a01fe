#include "store/kv.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_set>

#include <rocksdb/cache.h>
#include <rocksdb/db.h>
#include <rocksdb/filter_policy.h>
#include <rocksdb/iterator.h>
#include <rocksdb/options.h>
#include <rocksdb/table.h>
#include <rocksdb/utilities/checkpoint.h>
#include <rocksdb/write_batch.h>
#include <rocksdb/write_buffer_manager.h>

#include "store/undo_journal.h"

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

constexpr char kJournalFamily[] = "undo";

// The data keys a batch writes, each once, in their first order. The keys are views into the
// batch, valid while it is not changed.
class BatchKeys : public rocksdb::WriteBatch::Handler {
 public:
  explicit BatchKeys(size_t count) { seen_.reserve(count); }
  std::vector<rocksdb::Slice> keys;

  rocksdb::Status PutCF(uint32_t family, const rocksdb::Slice& key,
                        const rocksdb::Slice&) override {
    return Add(family, key);
  }
  rocksdb::Status DeleteCF(uint32_t family, const rocksdb::Slice& key) override {
    return Add(family, key);
  }
  rocksdb::Status SingleDeleteCF(uint32_t family, const rocksdb::Slice& key) override {
    return Add(family, key);
  }
  rocksdb::Status MergeCF(uint32_t, const rocksdb::Slice&, const rocksdb::Slice&) override {
    return rocksdb::Status::NotSupported("a merge cannot be journaled");
  }
  rocksdb::Status DeleteRangeCF(uint32_t, const rocksdb::Slice&, const rocksdb::Slice&) override {
    return rocksdb::Status::NotSupported("a range delete cannot be journaled");
  }

 private:
  rocksdb::Status Add(uint32_t family, const rocksdb::Slice& key) {
    if (family != 0) return rocksdb::Status::NotSupported("journaled write outside the data");
    if (seen_.insert(ToView(key)).second) keys.push_back(key);
    return rocksdb::Status::OK();
  }
  std::unordered_set<std::string_view> seen_;
};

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

// ---- MemtableBudget ----

struct MemtableBudget::Impl {
  std::shared_ptr<rocksdb::WriteBufferManager> manager;
};

MemtableBudget::MemtableBudget(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MemtableBudget::~MemtableBudget() = default;

std::shared_ptr<MemtableBudget> NewMemtableBudget(size_t bytes) {
  auto impl = std::make_unique<MemtableBudget::Impl>();
  impl->manager = std::make_shared<rocksdb::WriteBufferManager>(bytes);
  return std::make_shared<MemtableBudget>(std::move(impl));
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
  ~Impl() {
    if (!db) return;
    for (rocksdb::ColumnFamilyHandle* h : families) (void)db->DestroyColumnFamilyHandle(h);
  }
  std::string path;
  std::unique_ptr<rocksdb::DB> db;
  std::vector<rocksdb::ColumnFamilyHandle*> families;  // the data's, then the journal's
  rocksdb::ColumnFamilyHandle* journal = nullptr;
  // Journaled writes one at a time, so that the prior values an entry holds are the ones its
  // write replaced.
  std::mutex journal_mu;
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

  // Commits the batch with the entry of the journal target: the prior values of its keys. The
  // entry joins the batch for the commit and leaves it again after, so the batch is neither
  // copied nor changed.
  Status WriteJournaled(const JournalTarget& target, rocksdb::WriteBatch& batch) {
    BatchKeys collected(static_cast<size_t>(batch.Count()));
    if (rocksdb::Status s = batch.Iterate(&collected); !s.ok())
      return FromRocks(s, "journal a write to " + path);
    const std::vector<rocksdb::Slice>& slices = collected.keys;
    std::lock_guard lock(journal_mu);
    std::vector<rocksdb::PinnableSlice> values(slices.size());
    std::vector<rocksdb::Status> statuses(slices.size());
    db->MultiGet(rocksdb::ReadOptions(), db->DefaultColumnFamily(), slices.size(), slices.data(),
                 values.data(), statuses.data());
    std::vector<PriorValue> priors(slices.size());
    for (size_t i = 0; i < slices.size(); ++i) {
      priors[i].key = slices[i].ToString();
      if (statuses[i].IsNotFound()) continue;
      if (!statuses[i].ok()) return FromRocks(statuses[i], "journal a write to " + path);
      priors[i].value = values[i].ToString();
    }
    // Every commit takes sequence numbers above the latest one, so entries written one after
    // the other sort in the order of their writes, across restarts too.
    const std::string key =
        JournalKey(target.chain, target.height, db->GetLatestSequenceNumber() + 1);
    const std::string entry = EncodePriorValues(priors);
    batch.SetSavePoint();
    Status written;
    if (rocksdb::Status s = batch.Put(journal, key, entry); !s.ok()) {
      written = FromRocks(s, "journal a write to " + path);
    } else {
      const rocksdb::WriteOptions& o = WriteOptions();
      written = Written(o, FromRocks(db->Write(o, &batch), "commit batch to " + path));
    }
    (void)batch.RollbackToSavePoint();
    return written;
  }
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
  if (CurrentJournalTarget() != nullptr) {
    KvBatch batch;
    batch.Put(key, value);
    return Write(batch);
  }
  const rocksdb::WriteOptions& o = impl_->WriteOptions();
  return impl_->Written(
      o, FromRocks(impl_->db->Put(o, ToSlice(key), ToSlice(value)), "put into " + impl_->path));
}

Status KvStore::Delete(std::string_view key) {
  if (CurrentJournalTarget() != nullptr) {
    KvBatch batch;
    batch.Delete(key);
    return Write(batch);
  }
  const rocksdb::WriteOptions& o = impl_->WriteOptions();
  return impl_->Written(
      o, FromRocks(impl_->db->Delete(o, ToSlice(key)), "delete from " + impl_->path));
}

Status KvStore::Write(KvBatch& batch) {
  if (batch.Empty()) return Status::OK();
  if (const JournalTarget* target = CurrentJournalTarget())
    return impl_->WriteJournaled(*target, batch.impl().batch);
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
  // The journal too: a log file can be dropped only once every family has flushed what it
  // holds from it.
  return FromRocks(impl_->db->Flush(rocksdb::FlushOptions(), impl_->families),
                   "flush " + impl_->path);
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

// ---- the undo journal ----

Status KvStore::RollBackJournal(std::string_view chain, int64_t height,
                                const std::function<void(int64_t)>& after_height) {
  const KvRange range{JournalKeyAbove(chain, height), PrefixSuccessor(std::string(chain) + "_")};
  for (;;) {
    // The highest journaled height left, and its entries newest first: the writes of the batch
    // are applied in order, so a key touched by several entries ends with its oldest prior
    // value, the one from before the block.
    rocksdb::ReadOptions ro;
    rocksdb::Slice lower(range.lower), upper(range.upper);
    ro.iterate_lower_bound = &lower;
    ro.iterate_upper_bound = &upper;
    std::unique_ptr<rocksdb::Iterator> it(impl_->db->NewIterator(ro, impl_->journal));
    it->SeekToLast();
    if (!it->Valid()) return FromRocks(it->status(), "read the journal of " + impl_->path);
    const std::optional<int64_t> top = JournalHeight(chain, ToView(it->key()));
    if (!top) return Status::Corruption("journal key of another form in " + impl_->path);
    rocksdb::WriteBatch undo;
    for (; it->Valid(); it->Prev()) {
      if (JournalHeight(chain, ToView(it->key())) != top) break;
      Result<std::vector<PriorValue>> priors = DecodePriorValues(ToView(it->value()));
      if (!priors.ok()) return priors.status().Wrap("journal of " + impl_->path);
      for (const PriorValue& p : *priors) {
        if (p.value) {
          undo.Put(ToSlice(p.key), ToSlice(*p.value));
        } else {
          undo.Delete(ToSlice(p.key));
        }
      }
      undo.Delete(impl_->journal, it->key());
    }
    KIV_RETURN_IF_ERROR(FromRocks(it->status(), "read the journal of " + impl_->path));
    KIV_RETURN_IF_ERROR(impl_->Written(
        SyncWrites(), FromRocks(impl_->db->Write(SyncWrites(), &undo), "undo in " + impl_->path)));
    if (after_height) after_height(*top);
  }
}

namespace {

// The first journal key at or after `first` and before `end`, if any.
Result<bool> AnyJournalKey(rocksdb::DB& db, rocksdb::ColumnFamilyHandle* journal,
                           const std::string& first, const std::string& end,
                           const std::string& path) {
  rocksdb::ReadOptions ro;
  rocksdb::Slice upper(end);
  ro.iterate_upper_bound = &upper;
  std::unique_ptr<rocksdb::Iterator> it(db.NewIterator(ro, journal));
  it->Seek(ToSlice(first));
  if (it->Valid()) return true;
  KIV_RETURN_IF_ERROR(FromRocks(it->status(), "read the journal of " + path));
  return false;
}

}  // namespace

Status KvStore::PruneJournal(std::string_view chain, int64_t height) {
  const std::string first = std::string(chain) + "_";
  const std::string end = JournalKeyAbove(chain, height);
  // Most calls find nothing to drop; a range deletion is written only when there is.
  Result<bool> any = AnyJournalKey(*impl_->db, impl_->journal, first, end, impl_->path);
  if (!any.ok() || !*any) return any.status();
  const rocksdb::WriteOptions& o = impl_->WriteOptions();
  return impl_->Written(
      o, FromRocks(impl_->db->DeleteRange(o, impl_->journal, ToSlice(first), ToSlice(end)),
                   "prune the journal of " + impl_->path));
}

Result<bool> KvStore::HasJournal(std::string_view chain, int64_t height) const {
  return AnyJournalKey(*impl_->db, impl_->journal, JournalKeyAbove(chain, height - 1),
                       JournalKeyAbove(chain, height), impl_->path);
}

// ---- opening ----

namespace {

// The journal holds the last blocks' prior values only: a small memtable.
size_t JournalMemtableBytes(const KvSettings& settings) {
  return std::min<size_t>(settings.memtable_bytes, size_t{8} << 20);
}

rocksdb::ColumnFamilyOptions JournalFamilyOptions(const rocksdb::Options& data,
                                                  const KvSettings& settings) {
  rocksdb::ColumnFamilyOptions o(data);
  o.write_buffer_size = JournalMemtableBytes(settings);
  return o;
}

}  // namespace

Result<std::unique_ptr<KvStore>> OpenKvStore(const std::string& path, const KvSettings& settings) {
  rocksdb::BlockBasedTableOptions table;
  table.block_cache =
      settings.cache ? settings.cache->impl().cache : rocksdb::NewLRUCache(settings.cache_bytes);
  // Point reads by id dominate the record stores; a Bloom filter spares the files that
  // cannot hold the key.
  table.filter_policy.reset(rocksdb::NewBloomFilterPolicy(10));
  // Index and filter blocks go through the shared cache (the most used of them kept ahead of
  // data blocks), so a table reopened after it left the table cache finds them there instead
  // of reading and checking its whole index and filter from the file again.
  table.cache_index_and_filter_blocks = true;
  table.cache_index_and_filter_blocks_with_high_priority = true;
  table.pin_l0_filter_and_index_blocks_in_cache = true;

  rocksdb::Options options;
  options.create_if_missing = true;
  options.table_factory.reset(rocksdb::NewBlockBasedTableFactory(table));
  options.write_buffer_size = settings.memtable_bytes;
  if (settings.memtables) options.write_buffer_manager = settings.memtables->impl().manager;
  // A filter over the memtable's keys as well: a store that has just taken many writes holds
  // much of its data there, and every point read of a key in the table files first searches
  // the memtables' skip lists in vain.
  options.memtable_prefix_bloom_size_ratio = 0.02;
  options.memtable_whole_key_filtering = true;
  options.max_write_buffer_number = settings.max_memtables;
  options.max_open_files = settings.max_open_files;
  // The open tables are one LRU list: split over RocksDB's default 64 shards, the few dozen
  // tables the limit allows left each shard room for one or none, and a point read reopened
  // its table nearly every time.
  options.table_cache_numshardbits = 0;
  options.compression = rocksdb::kNoCompression;
  options.bottommost_compression = rocksdb::kNoCompression;
  options.compression_per_level.clear();
  // Every write is already synced to the log, so closing need not flush the memtables.
  options.avoid_flush_during_shutdown = true;

  options.create_missing_column_families = true;
  // A log file stays until every family has flushed its writes from it. The journal takes
  // far fewer bytes than the data (keys of new records only, mostly), so its memtable can go
  // unflushed for hours while it holds on to every log written since its oldest entry, the
  // whole data written meanwhile (RocksDB's own limit is four times all memtables). Past the
  // data's memtables and the journal's one, the family that holds the oldest log is flushed.
  options.max_total_wal_size =
      settings.memtable_bytes * static_cast<size_t>(settings.max_memtables) +
      JournalMemtableBytes(settings);

  rocksdb::DB* raw = nullptr;
  std::vector<rocksdb::ColumnFamilyDescriptor> families = {
      {rocksdb::kDefaultColumnFamilyName, rocksdb::ColumnFamilyOptions(options)},
      {kJournalFamily, JournalFamilyOptions(options, settings)}};
  std::vector<rocksdb::ColumnFamilyHandle*> handles;
  rocksdb::Status s =
      rocksdb::DB::Open(rocksdb::DBOptions(options), path, families, &handles, &raw);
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
  impl->families = handles;
  impl->journal = handles.at(1);
  return std::make_unique<KvStore>(std::move(impl));
}

}  // namespace kiv::store
