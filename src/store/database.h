// The storage facade: every index store under one base directory, the PIN shards, and the
// writes, reads, page lists and statistics of the indexing core. docs/storage.md lists every
// store and key layout.
//
// All handles are shared by every task; each single write and each batch is atomic within its
// own store only, and nothing spans stores.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "pin/records.h"
#include "store/kv.h"
#include "store/list_item_cache.h"
#include "store/worker_pool.h"
#include "store/write_gate.h"

namespace kiv::store {

using PinPtr = std::shared_ptr<pin::PinInscription>;
using PinList = std::vector<PinPtr>;

// One entry of the block page list.
struct PageBlock {
  std::string BlockHeight;  // as it stands in the block key: ten characters, zero-padded
  std::string BlockTime;    // the block key's timestamp field
  std::string ChainName;
  std::vector<pin::PinInscription> PinList;
};

// A page of ids from the sort store, newest first.
struct PinIdPage {
  std::vector<std::string> ids;
  std::string last_id;  // the last id of the page, "" when the page is empty
};

// A page of a prefix list (PINs of one path, or of one identity and path).
struct PinPage {
  std::vector<pin::PinInscription> pins;
  int64_t total = 0;
  std::string next_cursor;  // the last key taken; "" when none
};

struct NotifcationList {
  std::vector<pin::NotifcationData> list;
  int64_t total = 0;
};

// The shard of a PIN id: XXH64(id, seed 0) mod num.
size_t ShardIndex(std::string_view id, size_t num);

// The base directory as it is used: blanks trimmed, cleaned lexically ("a//b/../c/" is "a/c",
// "" is ".").
std::string CleanBaseDir(std::string_view dir);

class Database {
 public:
  // Opens every store under `dir` (see CleanBaseDir; created with mode 0755), each as
  // "<dir>/<sub-directory>/db": the num PIN shards first, then the other stores. An error names
  // the store that failed and why; nothing stays open then. num must be at least 1.
  static Result<std::unique_ptr<Database>> Open(std::string_view dir, int64_t num);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // ---- handles ----
  const std::string& base_dir() const { return base_dir_; }
  int64_t num() const { return static_cast<int64_t>(pins_.size()); }
  KvStore& PinsDB(size_t i) const { return *pins_.at(i); }
  KvStore& GetShard(std::string_view id) const { return *pins_[ShardIndex(id, pins_.size())]; }
  KvStore& PinSort() const { return *pin_sort_; }
  KvStore& BlocksDB() const { return *blocks_; }
  KvStore& CountDB() const { return *count_; }
  KvStore& PathPinDB() const { return *path_; }
  KvStore& AddressDB() const { return *address_; }
  KvStore& CreatorDb() const { return *creator_; }
  KvStore& VynDb() const { return *vyn_; }
  KvStore& PinsMempoolDb() const { return *mempool_; }
  KvStore& NotifcationDb() const { return *notifcation_; }
  KvStore& ZorbitInfoDB() const { return *zorbit_info_; }
  KvStore& MetaDb() const { return *meta_; }
  KvStore& TransferDb() const { return *transfer_; }
  const BlockCache& block_cache() const { return *cache_; }
  // Every store with its sub-directory name, in opening order.
  std::vector<std::pair<std::string, KvStore*>> Stores() const;

  // ---- durability ----

  // KvStore::DeferSyncs, SyncDeferred and Sync for every store; the syncs run side by side and
  // the first failure is returned.
  void DeferSyncs();
  Status SyncDeferred();
  Status Sync();

  // ---- the undo journal (store/undo_journal.h) ----

  // Undoes the chain's journaled writes above `height` in every store, one store after the
  // other; `after_step` runs after each store's commit of one height.
  Status RollBackJournals(std::string_view chain, int64_t height,
                          const std::function<void(const std::string& store, int64_t)>&
                              after_step = {});
  // Drops the chain's entries at or below `height` in every store.
  Status PruneJournals(std::string_view chain, int64_t height);

  // Copies every store into `dir`, which must not exist, in the layout Open reads: a node
  // started on `dir` serves what this one served. The meta store goes first: the heights it
  // recorded are covered by what the others hold then, and a block the copy holds in part past
  // them is indexed again, as after a crash. Writes go on meanwhile; each store's copy is one
  // moment of that store.
  Status Checkpoint(const std::string& dir) const;

  // ---- PIN writes ----

  // Writes the PINs of one block of one chain (height -1: unconfirmed) with their sort, path,
  // address and block keys and the "pins" and "blocks" counters, in chunks of chunk_size.
  // Null entries are skipped. Returns the first failed PIN-batch commit (the other chunks are
  // still written).
  Status SetAllPins(int64_t height, const PinList& pins, size_t chunk_size);
  // The same writes for PINs received from peers, one PIN per batch, with two differences: a
  // confirmed PIN joins the id list of its block entry (a block loop of this node may have
  // written it whole), and the counters are added without the counted-block marker.
  Status SetReceivedPins(int64_t height, const PinList& pins);
  // Full records into their shards, one batch per shard, the shards committed side by side;
  // returns the first failed commit in shard order (the other shards are still written).
  Status BatchInsertPins(const PinList& pins);
  Status BatchInsertPins(const std::vector<pin::PinInscription>& pins);
  // Empty-valued index keys, one batch each.
  Status BatchInsertPathPins(const std::vector<std::string>& keys);
  Status BatchSetAddressData(const std::vector<std::string>& keys);
  Status InsertPinSort(KvStore& store, const std::vector<std::string>& keys);
  // The block entry "blockKey = ids" and its meta key "block_idx_<chain>_<height>".
  Status InsertBlockTxs(std::string_view block_key, std::string_view ids);
  // Profiles keyed by zorbit, one batch.
  Status BatchSetZorbitInfo(const std::map<std::string, pin::ZorbitInfo>& profiles);
  Status BatchInsertTransferPins(const std::vector<pin::PinTransferHistory>& histories);
  // Applies ownership moves, keyed by the outpoint the PIN was in, to the stored PINs.
  Status UpdateTransferPin(const std::map<std::string, pin::PinTransferInfo>& transfers);
  Status DeleteBatchByKeyList(KvStore& store, const std::vector<std::string>& keys);
  Status SetNotifcationV2(std::string_view recipient, int64_t time_millis,
                          std::string_view from_pin_id, std::string_view json);
  // Runs `write`, the writes of an unconfirmed copy of PIN `id`, unless a record of that id
  // whose GenesisHeight is above 0 is stored: a confirmed PIN is never replaced by an
  // unconfirmed one. No confirmed write can fall between the check and `write`. False when
  // the copy was left out; a read error is returned and nothing is written.
  Result<bool> WriteUnlessConfirmed(std::string_view id, const std::function<Status()>& write);

  // ---- counters (decimal text in the count store) ----

  // CountSet and CountAdd are serialised with each other across all tasks.
  Status CountSet(std::string_view name, int64_t value);
  // Absent: set to delta. Unparsable: the parse error, nothing changed.
  Status CountAdd(std::string_view name, int64_t delta);
  // Adds a confirmed block write to "pins" and "blocks" together with a marker of the write
  // ("counted_block_<chain>" = "<height>:<digest of the ids>"), all in one batch. A repeat of
  // the last counted write, which is what re-indexing a block after a crash does, adds nothing.
  // The PINs of sort keys the statistics have already counted are not added to "pins" again.
  Status CountBlockOnce(std::string_view chain, int64_t height, uint64_t ids_digest, size_t pins,
                        const std::vector<std::string>& sort_keys);
  // Adds a write of received PINs to "pins" (less those the statistics have counted already)
  // and "blocks" in one batch; the counted-block markers stay as they are.
  Status CountReceivedPins(size_t pins, const std::vector<std::string>& sort_keys);
  // NotFound when absent; Corruption when the stored text is not a number.
  Result<int64_t> CountGet(std::string_view name) const;
  // The counter, 0 when absent or unreadable.
  int64_t CountOrZero(std::string_view name) const;

  // ---- single reads ----

  // The record's JSON; NotFound when the id is not stored.
  Result<std::string> GetPinByKey(std::string_view id) const;
  // The record's JSON into `out`, whose storage a caller reading again and again keeps.
  Status GetPinTextInto(std::string_view id, std::string& out) const;
  // Reads and decodes into out; on a read error out is left empty.
  Status GetPinInscriptionByKey(std::string_view id, pin::PinInscription& out) const;
  // The stored profile; an empty profile when there is none.
  Result<pin::ZorbitInfo> GetZorbitInfo(std::string_view zorbit) const;
  // The mempool store's value (empty for every stored id); nullopt when absent.
  Result<std::optional<std::string>> GetMempool(std::string_view id) const;
  Status GetMempoolPin(std::string_view id, pin::PinInscription& out) const;
  // The id list of a chain's block: through the meta index key, else found by scanning the block
  // store (and the index key written for the next read). nullopt when there is none.
  Result<std::optional<std::string>> GetlBlocksDB(std::string_view chain, int64_t height);

  // ---- batch reads (ids may repeat; empty ids are skipped) ----
  // With convert set, an outpoint "<txid>:<vout>" is read as the PIN id "<txid>i<vout>" and
  // reported under the text given. Missing records are left out.

  std::map<std::string, std::string> BatchGetPinByKeys(const std::vector<std::string>& ids,
                                                       bool convert) const;
  // Found records in the order of the ids, read in parallel over the shards.
  std::vector<std::string> BatchGetPinListByKeys(const std::vector<std::string>& ids,
                                                 bool convert) const;
  // BatchGetPinListByKeys, decoded; records that do not decode are dropped. limit is unused.
  std::vector<pin::PinInscription> GetPinListByIdList(const std::vector<std::string>& ids,
                                                      int64_t limit, bool convert) const;
  // The same with only the members a list item shows (pin::PinListItemFields) read; the
  // others stay empty. Large bodies are then never decoded.
  std::vector<pin::PinInscription> GetPinListItemsByIdList(const std::vector<std::string>& ids,
                                                           bool convert) const;

  // ---- page lists (newest first means descending keys) ----

  // Ids of page `page` of the sort store, newest first.
  PinIdPage QueryPinPageList(int64_t page, int64_t size) const;
  std::vector<PageBlock> GetBlockPageList(int64_t page, int64_t size, int64_t pin_limit) const;
  // Profiles in ascending zorbit order; a value that does not decode ends the list with its error.
  Result<std::vector<pin::ZorbitInfo>> ZorbitPageList(int64_t page, int64_t size) const;
  // Unconfirmed PINs by descending id, with the list-item members only; ids without a record
  // are passed over.
  Result<std::vector<pin::PinInscription>> GetMempoolPageList(int64_t page, int64_t size) const;
  // A page of the index keys starting with `prefix` in `store`, newest first, starting before
  // `cursor` ("" or "0": from the newest). The PIN id is the text after the id_field-th "&".
  // total is the counter `total_counter`.
  Result<PinPage> PrefixPinPage(const KvStore& store, std::string_view prefix, int id_field,
                                std::string_view total_counter, std::string_view cursor,
                                int64_t size) const;
  // Notifications of an address newer than `since` (ms; <= 0: all), one per source PIN.
  Result<NotifcationList> GetNotifcationListV2(std::string_view address, int64_t since,
                                               int64_t size) const;

  // ---- statistics ----

  // The number of stored profiles.
  Result<int64_t> StatAllZorbitInfo() const;
  // One run of the sort-store statistics: counts the confirmed PINs after the stored cursor
  // (all of them without one), updates the per-path and per-identity counters and "pins".
  // The run goes in steps; each step commits its counters with its cursor in one batch.
  Status StatPinSortTable();

 private:
  Database() = default;
  enum class WriteKind { kIndexed, kReceived };
  Status WritePins(int64_t height, const PinList& pins, size_t chunk_size, WriteKind kind);
  // The block entry and its meta index key; the caller holds block_entry_mu_.
  Status PutBlockTxs(std::string_view block_key, std::string_view ids);
  // Adds the ids missing from a block entry (creating it when absent).
  Status JoinBlockTxs(std::string_view block_key, const std::vector<std::string>& ids);
  // Puts "pins" + pins (less the sort keys at or before the statistics cursor) and "blocks" + 1
  // into the batch; the caller holds count_mu_.
  Status AddWriteCounts(KvBatch& batch, size_t pins,
                        const std::vector<std::string>& sort_keys) const;
  struct NamedStore {
    const char* sub_dir;
    std::unique_ptr<KvStore> Database::*member;
  };
  static const NamedStore kNamedStores[12];
  // A counter's stored value for a read-modify-write (0 when absent); the caller holds count_mu_.
  Result<int64_t> StoredCounter(std::string_view name) const;
  struct StatRun;
  // One statistics step: counts up to max_keys sort keys after the run's cursor (0: all of
  // them) and commits their counters, the "_count" copies, the new cursor and, when given,
  // "pins" = unconfirmed + "pins_confirmed" in one count-store batch, under count_mu_. True
  // when the scan reached the last key.
  Result<bool> CountStatStep(StatRun& run, size_t max_keys, std::optional<int64_t> unconfirmed);
  // Runs the writes, each to a store of its own, in parallel on the commit workers and the
  // calling thread; returns the first failure in the order given, after all have finished.
  Status CommitSideBySide(std::vector<std::function<Status()>> writes);
  // The commits of a PIN write of `records` records: side by side when they wait for the disk
  // or are large, else one after the other on the calling thread, since a commit that only
  // reaches its store's log takes less time than handing it to a worker and waiting for it.
  Status CommitPinWrites(std::vector<std::function<Status()>> writes, size_t records);
  // The call on every store, side by side.
  Status OnEveryStore(Status (KvStore::*call)());
  // Encodes the records and commits one batch per shard, the shards in parallel.
  Status WritePinRecords(const std::vector<const pin::PinInscription*>& pins);
  // Runs the task on an encode worker when a write has enough records to gain from it, else at
  // once; the future is ready when the task has finished.
  std::future<void> RunForLargeWrite(size_t records, std::function<void()> task);

  std::string base_dir_;
  std::shared_ptr<BlockCache> cache_;
  std::vector<std::unique_ptr<KvStore>> pins_;
  std::unique_ptr<KvStore> pin_sort_, blocks_, count_, path_, address_, creator_, vyn_, mempool_,
      notifcation_, zorbit_info_, meta_, transfer_;
  std::mutex count_mu_;
  std::mutex block_entry_mu_;
  // Confirmed PIN writes hold it alone, unconfirmed ones shared with each other.
  WriteGate confirmed_mu_;  // a received PIN's join with a block entry the loop writes
  std::unique_ptr<WorkerPool> read_pool_;      // parallel batch reads
  std::unique_ptr<ListItemCache> list_items_;  // decoded list items, per shard
  std::unique_ptr<WorkerPool> encode_pool_;    // JSON encoding of large PIN writes
  std::unique_ptr<WorkerPool> commit_pool_;    // the synced commits of one write, side by side
  // Holders of a deferral of every store's syncs (DeferSyncs); while there is one, no commit
  // waits for the disk.
  std::atomic<int> deferrals_{0};
};

// NewDataBase(dir, num): Database::Open.
Result<std::unique_ptr<Database>> NewDataBase(std::string_view dir, int64_t num);

// The statistics loops; each runs until `stop` is requested (the node never requests it).
inline constexpr std::chrono::seconds kStatZorbitInterval{600};
inline constexpr std::chrono::seconds kStatPinSortInterval{3600};
// Every 600 s: counts the profiles and sets "zorbits" when the count is above 0.
void StatZorbit(Database& db, std::stop_token stop = {});
// Every 3600 s: StatPinSortTable.
void StatPinSort(Database& db, std::stop_token stop = {});

}  // namespace kiv::store
