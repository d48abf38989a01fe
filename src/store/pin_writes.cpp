// The PIN writes of the indexing core: records, secondary keys, block entries, profiles,
// transfers and notifications.
#include <algorithm>
#include <future>

#include "common/hash.h"
#include "common/json_codec.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/zorbit_hash.h"
#include "pin/sort_keys.h"
#include "store/database.h"
#include "store/keys.h"

namespace kiv::store {
namespace {

// Below this many records a write is encoded on the calling thread.
constexpr size_t kParallelEncodeMin = 256;
// Below this many records a write whose commits do not wait for the disk commits on the
// calling thread: waking a commit worker for it costs more than its encoding and commit.
constexpr size_t kSideBySideMin = 16;

// About the size of a record's JSON: its byte lists grow by a third in Base64, and the other
// fields of a typical record take about 1 KB.
size_t EstimatedJsonSize(const pin::PinInscription& p) {
  const size_t bytes =
      pin::BytesOf(p.ContentBody).size() + pin::BytesOf(p.OriginalContentBody).size();
  return bytes / 3 * 4 + p.ContentSummary.size() + p.OriginalContentSummary.size() + 1024;
}

// Adds id -> JSON to the batch, encoding into a buffer sized for the record up front.
void PutRecord(KvBatch& batch, const pin::PinInscription& p) {
  rapidjson::StringBuffer buf(nullptr, EstimatedJsonSize(p));
  json::Writer w(buf);
  json::WriteRecord(w, p);
  batch.Put(p.Id, std::string_view(buf.GetString(), buf.GetSize()));
}

// The first error wins; later ones are dropped.
void Keep(Status& first, const Status& s) {
  if (first.ok() && !s.ok()) first = s;
}

// The memtable inserts a batch's keys one after the other from where the previous insert
// ended, so keys put in order cost a short walk each instead of a search from the top.
template <typename T, typename KeyOf>
std::vector<const T*> InKeyOrder(const std::vector<T>& items, KeyOf key_of) {
  std::vector<const T*> order;
  order.reserve(items.size());
  for (const T& item : items) order.push_back(&item);
  // Stable: of two writes to one key, the later still lands last.
  std::stable_sort(order.begin(), order.end(),
                   [&](const T* a, const T* b) { return key_of(*a) < key_of(*b); });
  return order;
}

Status PutEmptyKeys(KvStore& store, const std::vector<std::string>& keys) {
  size_t bytes = 0;
  for (const auto& k : keys) bytes += k.size() + 8;  // key, its length and the record tag
  KvBatch batch(bytes);
  for (const std::string* k :
       InKeyOrder(keys, [](const std::string& k) -> const std::string& { return k; })) {
    batch.Put(*k, "");
  }
  return store.Write(batch);
}

}  // namespace

Status Database::SetAllPins(int64_t height, const PinList& pins, size_t chunk_size) {
  return WritePins(height, pins, chunk_size, WriteKind::kIndexed);
}

Status Database::SetReceivedPins(int64_t height, const PinList& pins) {
  return WritePins(height, pins, 1, WriteKind::kReceived);
}

Status Database::WritePins(int64_t height, const PinList& pins, size_t chunk_size, WriteKind kind) {
  auto first = std::find_if(pins.begin(), pins.end(), [](const PinPtr& p) { return p != nullptr; });
  if (first == pins.end()) return Status::OK();
  const std::string chain = (*first)->ChainName;
  const int64_t timestamp = height == -1 ? kMempoolTime : (*first)->Timestamp;
  const std::string block_key = pin::GetPublicKeyStr(timestamp, chain, height);
  if (chunk_size == 0) chunk_size = pins.size();
  std::unique_lock<WriteGate> confirmed_write(confirmed_mu_, std::defer_lock);
  if (height >= 0) confirmed_write.lock();

  Status pin_error;    // the first failed PIN batch
  Status index_error;  // the first failed index or block write
  std::vector<std::string> ids;
  std::vector<std::string> sort_keys;
  ids.reserve(pins.size());
  if (height >= 0) sort_keys.reserve(pins.size());

  for (size_t start = 0; start < pins.size(); start += chunk_size) {
    const size_t end = std::min(pins.size(), start + chunk_size);
    std::vector<const pin::PinInscription*> records;
    std::vector<std::string> path_keys, address_keys;
    records.reserve(end - start);
    for (size_t i = start; i < end; ++i) {
      if (!pins[i]) continue;
      records.push_back(pins[i].get());
      ids.push_back(pins[i]->Id);
    }
    auto build_keys = [&] {
      for (const pin::PinInscription* p : records) {
        if (height >= 0) sort_keys.push_back(pin::GenPinSortKey(*p, timestamp, chain, height));
        if (!p->Path.empty())
          path_keys.push_back(pin::GenPathSortKey(*p, timestamp, chain, height));
        if (!p->Zorbit.empty()) {
          address_keys.push_back(pin::GenAddressSortKey(*p, timestamp, chain, height));
        }
      }
    };
    // For a large chunk the keys are built on a worker while the records are written.
    std::future<void> keys_built = RunForLargeWrite(records.size(), build_keys);
    if (Status s = WritePinRecords(records); !s.ok()) {
      log::Print("插入区块PIN失败: " + s.message() + "\n");
      Keep(pin_error, s);
    }
    keys_built.wait();
    // The index keys follow their records, so a reader that finds a key finds its record.
    std::vector<std::function<Status()>> index_writes;
    if (!path_keys.empty()) index_writes.push_back([&] { return BatchInsertPathPins(path_keys); });
    if (!address_keys.empty())
      index_writes.push_back([&] { return BatchSetAddressData(address_keys); });
    Keep(index_error, CommitPinWrites(std::move(index_writes), records.size()));
  }

  const std::string joined_ids = Join(ids, ",");
  std::vector<std::function<Status()>> block_writes;
  if (!sort_keys.empty())
    block_writes.push_back([&] { return InsertPinSort(*pin_sort_, sort_keys); });
  // A confirmed block's entry lists the whole block; PINs received one at a time join the list
  // instead of replacing it.
  const bool join_entry = kind == WriteKind::kReceived && height >= 0;
  block_writes.push_back([&] {
    return join_entry ? JoinBlockTxs(block_key, ids) : InsertBlockTxs(block_key, joined_ids);
  });
  Keep(index_error, CommitPinWrites(std::move(block_writes), ids.size()));
  // The counters are rebuilt by the hourly statistics run, so their errors are not reported.
  // Received PINs do not touch the marker of the last counted block: a PIN taken in between
  // would make the block loop count its block again after a crash.
  if (kind == WriteKind::kReceived) {
    (void)CountReceivedPins(pins.size(), sort_keys);
  } else if (height >= 0) {
    (void)CountBlockOnce(chain, height, XxHash64(joined_ids), pins.size(), sort_keys);
  } else {
    (void)CountAdd(kCountPins, static_cast<int64_t>(pins.size()));
    (void)CountAdd(kCountBlocks, 1);
  }
  return pin_error.ok() ? index_error : pin_error;
}

Status Database::WritePinRecords(const std::vector<const pin::PinInscription*>& pins) {
  std::vector<std::vector<const pin::PinInscription*>> by_shard(pins_.size());
  for (const pin::PinInscription* p : pins) by_shard[ShardIndex(p->Id, pins_.size())].push_back(p);

  // Each shard with records is encoded and committed as one task; the shards are separate
  // stores, so their synced commits overlap instead of waiting for each other. Every task has
  // finished when this returns.
  std::vector<std::function<Status()>> commits;
  for (size_t i = 0; i < by_shard.size(); ++i) {
    if (by_shard[i].empty()) continue;
    commits.push_back([this, &records = by_shard[i], i] {
      size_t bytes = 0;
      for (const pin::PinInscription* p : records) bytes += p->Id.size() + EstimatedJsonSize(*p);
      KvBatch batch(bytes);
      for (const pin::PinInscription* const* p : InKeyOrder(
               records, [](const pin::PinInscription* r) -> const std::string& { return r->Id; })) {
        PutRecord(batch, **p);
      }
      return pins_[i]->Write(batch);
    });
  }
  return CommitPinWrites(std::move(commits), pins.size());
}

Status Database::CommitSideBySide(std::vector<std::function<Status()>> writes) {
  std::vector<Status> results(writes.size());
  std::vector<std::function<void()>> tasks;
  tasks.reserve(writes.size());
  for (size_t i = 0; i < writes.size(); ++i) {
    tasks.push_back([&results, &writes, i] { results[i] = writes[i](); });
  }
  commit_pool_->RunAll(std::move(tasks));
  Status first;
  for (const Status& s : results) Keep(first, s);
  return first;
}

Status Database::CommitPinWrites(std::vector<std::function<Status()>> writes, size_t records) {
  if (records >= kSideBySideMin || deferrals_.load() == 0)
    return CommitSideBySide(std::move(writes));
  // A deferral that ends meanwhile only makes the later commits sync themselves.
  Status first;
  for (const auto& write : writes) Keep(first, write());
  return first;
}

std::future<void> Database::RunForLargeWrite(size_t records, std::function<void()> task) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  auto run = [task = std::move(task), done] {
    task();
    done->set_value();
  };
  if (records < kParallelEncodeMin) {
    run();
  } else {
    encode_pool_->Submit(std::move(run));
  }
  return finished;
}

Status Database::BatchInsertPins(const PinList& pins) {
  std::vector<const pin::PinInscription*> refs;
  refs.reserve(pins.size());
  for (const PinPtr& p : pins) {
    if (p) refs.push_back(p.get());
  }
  return WritePinRecords(refs);
}

Status Database::BatchInsertPins(const std::vector<pin::PinInscription>& pins) {
  std::vector<const pin::PinInscription*> refs;
  refs.reserve(pins.size());
  for (const auto& p : pins) refs.push_back(&p);
  return WritePinRecords(refs);
}

Status Database::BatchInsertPathPins(const std::vector<std::string>& keys) {
  return PutEmptyKeys(*path_, keys);
}

Status Database::BatchSetAddressData(const std::vector<std::string>& keys) {
  return PutEmptyKeys(*address_, keys);
}

Status Database::InsertPinSort(KvStore& store, const std::vector<std::string>& keys) {
  return PutEmptyKeys(store, keys);
}

Status Database::InsertBlockTxs(std::string_view block_key, std::string_view ids) {
  std::lock_guard lock(block_entry_mu_);
  return PutBlockTxs(block_key, ids);
}

Status Database::JoinBlockTxs(std::string_view block_key, const std::vector<std::string>& ids) {
  std::lock_guard lock(block_entry_mu_);
  auto stored = blocks_->Get(block_key);
  if (!stored.ok() && !stored.status().IsNotFound()) return stored.status();
  std::vector<std::string> listed;
  if (stored.ok() && !stored->empty()) listed = Split(*stored, ",");
  const size_t before = listed.size();
  for (const std::string& id : ids) {
    if (std::find(listed.begin(), listed.end(), id) == listed.end()) listed.push_back(id);
  }
  if (stored.ok() && listed.size() == before) return Status::OK();
  return PutBlockTxs(block_key, Join(listed, ","));
}

Status Database::PutBlockTxs(std::string_view block_key, std::string_view ids) {
  KIV_RETURN_IF_ERROR(blocks_->Put(block_key, ids));
  const auto parts = KeyFields(block_key, '&');
  if (parts.size() < 3) return Status::OK();
  auto height = ParseInt64(parts[2]);
  if (!height.ok()) return Status::OK();
  return meta_->Put(BlockIndexKey(parts[1], *height), ids);
}

Status Database::BatchSetZorbitInfo(const std::map<std::string, pin::ZorbitInfo>& profiles) {
  KvBatch batch;
  for (const auto& [zorbit, info] : profiles) batch.Put(zorbit, json::Encode(info));
  return zorbit_info_->Write(batch);
}

Status Database::BatchInsertTransferPins(const std::vector<pin::PinTransferHistory>& histories) {
  KvBatch batch;
  for (const auto& h : histories) {
    batch.Put(TransferKey(h.PinId, h.TransferTx, h.TransferTime), json::Encode(h));
  }
  return transfer_->Write(batch);
}

Status Database::UpdateTransferPin(const std::map<std::string, pin::PinTransferInfo>& transfers) {
  std::vector<pin::PinInscription> updated;
  for (const auto& [outpoint, info] : transfers) {
    pin::PinInscription p;
    if (!GetPinInscriptionByKey(OutpointToPinId(outpoint), p).ok()) continue;
    if (info.IsMeltdown) {
      p.Status = pin::kPinStatusMeltdown;
    } else {
      p.IsTransfered = true;
      p.Address = info.Address;
      p.Zorbit = GetZorbitByAddress(info.Address);
      p.Location = info.Location;
      p.Offset = info.Offset;
      p.Output = info.Output;
      p.OutputValue = info.OutputValue;
    }
    updated.push_back(std::move(p));
  }
  return BatchInsertPins(updated);
}

Status Database::DeleteBatchByKeyList(KvStore& store, const std::vector<std::string>& keys) {
  KvBatch batch;
  for (const auto& k : keys) batch.Delete(k);
  return store.Write(batch);
}

Status Database::SetNotifcationV2(std::string_view recipient, int64_t time_millis,
                                  std::string_view from_pin_id, std::string_view json) {
  return notifcation_->Put(NotifcationKey(recipient, time_millis, from_pin_id), json);
}

}  // namespace kiv::store
