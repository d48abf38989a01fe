// A small ordered key-value layer over one embedded RocksDB database per store.
//
// Keys and values are byte strings; keys are ordered lexicographically. Every write and every
// batch commit is synchronous: it is on disk before the call returns, unless the store defers
// its syncs (DeferSyncs). The RocksDB headers stay
// inside kv.cpp so that modules including this file do not pull them in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/status.h"

namespace kiv::store {

// A block cache that several stores share (the same cache object in every store).
class BlockCache {
 public:
  struct Impl;
  explicit BlockCache(std::unique_ptr<Impl> impl);
  ~BlockCache();
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;

  size_t capacity() const;
  size_t usage() const;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

std::shared_ptr<BlockCache> NewBlockCache(size_t bytes);

// A bound on the memtables of all the stores that share it, full and flushing ones included.
// Past seven eighths of it, the store taking a write flushes its memtable early; so stores that
// fill at the same pace flush one after another instead of all at once.
class MemtableBudget {
 public:
  struct Impl;
  explicit MemtableBudget(std::unique_ptr<Impl> impl);
  ~MemtableBudget();
  MemtableBudget(const MemtableBudget&) = delete;
  MemtableBudget& operator=(const MemtableBudget&) = delete;

  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

std::shared_ptr<MemtableBudget> NewMemtableBudget(size_t bytes);

struct KvSettings {
  std::shared_ptr<BlockCache> cache;          // null: the store gets a private cache of cache_bytes
  std::shared_ptr<MemtableBudget> memtables;  // null: only each store's own memtable limits
  size_t cache_bytes = size_t{128} << 20;
  size_t memtable_bytes = size_t{32} << 20;
  int max_memtables = 2;  // writes stop while this many memtables are full
  int max_open_files = 64;
};

// Keys in [lower, upper); an empty bound is open on that side.
struct KvRange {
  std::string lower;
  std::string upper;
};

// The smallest key greater than every key that starts with `prefix`: the prefix with its last
// byte below 0xFF raised by one and the bytes after it dropped. "" when there is none.
std::string PrefixSuccessor(std::string_view prefix);
// The range of all keys starting with `prefix`.
KvRange PrefixRange(std::string_view prefix);

// A set of writes committed atomically to one store.
class KvBatch {
 public:
  KvBatch();
  // A batch with room for about `reserved_bytes` of keys and values, so that filling a large
  // batch does not copy it over and over as it grows.
  explicit KvBatch(size_t reserved_bytes);
  ~KvBatch();
  KvBatch(KvBatch&&) noexcept;
  KvBatch& operator=(KvBatch&&) noexcept;

  void Put(std::string_view key, std::string_view value);
  void Delete(std::string_view key);
  size_t Count() const;
  bool Empty() const { return Count() == 0; }
  void Clear();

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// A positioned cursor over one store, limited to its range.
class KvIterator {
 public:
  struct Impl;
  explicit KvIterator(std::unique_ptr<Impl> impl);
  ~KvIterator();
  KvIterator(const KvIterator&) = delete;
  KvIterator& operator=(const KvIterator&) = delete;

  void SeekToFirst();
  void SeekToLast();
  void Seek(std::string_view target);         // first key >= target
  void SeekForPrev(std::string_view target);  // last key <= target
  void Next();
  void Prev();
  bool Valid() const;
  std::string_view key() const;
  std::string_view value() const;
  // The error that ended the iteration, if any (OK at the natural end).
  Status status() const;

 private:
  std::unique_ptr<Impl> impl_;
};

enum class Direction { kForward, kBackward };

// Called for each key in order; returns false to stop the scan.
using KvVisitor = std::function<bool(std::string_view key, std::string_view value)>;

class KvStore {
 public:
  struct Impl;
  explicit KvStore(std::unique_ptr<Impl> impl);
  ~KvStore();
  KvStore(const KvStore&) = delete;
  KvStore& operator=(const KvStore&) = delete;

  // The directory the store was opened at.
  const std::string& path() const;

  // The value, or a NotFound status when the key is absent.
  Result<std::string> Get(std::string_view key) const;
  // The value into `value`, whose storage is reused: readers of many records keep one buffer.
  // A NotFound status when the key is absent.
  Status GetInto(std::string_view key, std::string& value) const;
  // Values of several keys at once, in the order of the keys (nullopt for an absent key).
  Result<std::vector<std::optional<std::string>>> MultiGet(
      const std::vector<std::string>& keys) const;

  Status Put(std::string_view key, std::string_view value);
  Status Delete(std::string_view key);
  // Commits the batch atomically; an empty batch is a no-op.
  Status Write(KvBatch& batch);

  std::unique_ptr<KvIterator> NewIterator(const KvRange& range = {}) const;
  // Visits the keys of the range in the given direction until the visitor returns false.
  Status Scan(const KvRange& range, Direction dir, const KvVisitor& visit) const;
  Status ScanPrefix(std::string_view prefix, Direction dir, const KvVisitor& visit) const;

  // While syncs are deferred, writes reach the store's log without waiting for the disk: a
  // process that dies keeps them, a machine that loses power may not until the next sync. A
  // writer that makes its writes durable in groups (the block loop, the intake of received
  // PINs) holds a deferral for the group and syncs once at its end; writes from other tasks
  // meanwhile are covered alike. Deferrals are counted: the store syncs every write again once
  // the last holder has ended its own.
  void DeferSyncs();
  // Makes the deferred writes durable (nothing to do when there were none) and ends this
  // holder's deferral; with no deferral held it only syncs.
  Status SyncDeferred();
  // Makes the writes so far durable; deferrals stay as they are.
  Status Sync();

  // Writes the memtables of the data and the journal out to table files, so that the store's
  // log files can go (tests, maintenance and the end of the process; writes are already
  // durable through the log).
  Status Flush();

  // A consistent copy of the store as it is now, opened as a store of its own at `dir`, which
  // must not exist (its parent must). Table files are hard-linked where the file system allows,
  // so the copy costs little room until the store compacts them away.
  Status Checkpoint(const std::string& dir) const;

  // Counts the writes made through this handle, each counted once it has been applied: a value
  // read after taking generation g is current for as long as generation() still returns g.
  // Caches of decoded values key their entries on it.
  uint64_t generation() const;

  // A RocksDB property ("rocksdb.estimate-num-keys", ...), when the store knows it.
  std::optional<std::string> Property(const std::string& name) const;

  // ---- the undo journal (store/undo_journal.h) ----
  // While the calling thread has a journal target, Put, Delete and Write commit the prior
  // values of their keys with them, in the journal's own column family; scans and reads see
  // only the data.

  // Undoes the chain's journaled writes above `height`, the highest height first, each height
  // in one synced commit that also drops its entries, so that an undo cut short by a crash
  // resumes where it stopped. `after_height` runs after each height's commit.
  Status RollBackJournal(std::string_view chain, int64_t height,
                         const std::function<void(int64_t)>& after_height = {});
  // Drops the chain's entries at or below `height`.
  Status PruneJournal(std::string_view chain, int64_t height);
  // Whether the chain has entries at `height`.
  Result<bool> HasJournal(std::string_view chain, int64_t height) const;

 private:
  std::unique_ptr<Impl> impl_;
};

// Opens (creating when missing) the store at `path`. Errors name the path and the cause; a
// store held by another running process is reported as already in use.
Result<std::unique_ptr<KvStore>> OpenKvStore(const std::string& path, const KvSettings& settings);

}  // namespace kiv::store
