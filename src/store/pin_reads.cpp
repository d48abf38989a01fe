// Reads of PIN records, profiles, mempool ids and block entries, single and batched.
#include <cinttypes>

#include "common/json_codec.h"
#include "common/log.h"
#include "common/strings.h"
#include "store/database.h"
#include "store/keys.h"
#include "store/worker_pool.h"

namespace kiv::store {
namespace {

// Batched reads hand at most this many ids of one shard to one task.
constexpr size_t kIdsPerReadTask = 32;
// A thread's read buffer grown beyond this by a large record is given back after it.
constexpr size_t kKeptReadBytes = 256 * 1024;

// The positions of the ids, grouped by shard, and the key each id is read under.
struct ShardPlan {
  std::vector<std::string> keys;              // per position ("" for a skipped id)
  std::vector<std::vector<size_t>> by_shard;  // positions per shard, in id order
};

ShardPlan PlanReads(const std::vector<std::string>& ids, bool convert, size_t shards) {
  ShardPlan plan;
  plan.keys.resize(ids.size());
  plan.by_shard.resize(shards);
  for (size_t i = 0; i < ids.size(); ++i) {
    if (ids[i].empty()) continue;
    plan.keys[i] = convert ? OutpointToPinId(ids[i]) : ids[i];
    plan.by_shard[ShardIndex(plan.keys[i], shards)].push_back(i);
  }
  return plan;
}

// Reads the keys of the given positions from one shard into values; read errors leave the
// positions empty, like missing records.
void ReadPositions(const KvStore& shard, const ShardPlan& plan, const size_t* positions,
                   size_t count, std::vector<std::optional<std::string>>& values) {
  std::vector<std::string> keys;
  keys.reserve(count);
  for (size_t i = 0; i < count; ++i) keys.push_back(plan.keys[positions[i]]);
  auto got = shard.MultiGet(keys);
  if (!got.ok()) return;
  for (size_t i = 0; i < count; ++i) values[positions[i]] = std::move((*got)[i]);
}

// Reads every planned position, the shards' batches side by side when there are several.
void ReadPlanned(const std::vector<std::unique_ptr<KvStore>>& shards, WorkerPool& pool,
                 const ShardPlan& plan, std::vector<std::optional<std::string>>& values) {
  std::vector<std::function<void()>> tasks;
  for (size_t shard = 0; shard < shards.size(); ++shard) {
    const auto& positions = plan.by_shard[shard];
    for (size_t start = 0; start < positions.size(); start += kIdsPerReadTask) {
      const size_t count = std::min(kIdsPerReadTask, positions.size() - start);
      // Every task fills its own positions of values, so no two tasks write the same slot.
      tasks.push_back([&shards, shard, &plan, &values, p = positions.data() + start, count] {
        ReadPositions(*shards[shard], plan, p, count, values);
      });
    }
  }
  if (tasks.size() == 1) {
    tasks.front()();  // nothing to overlap it with
  } else if (!tasks.empty()) {
    pool.RunAll(std::move(tasks));
  }
}

}  // namespace

Result<std::string> Database::GetPinByKey(std::string_view id) const {
  return GetShard(id).Get(id);
}

Status Database::GetPinTextInto(std::string_view id, std::string& out) const {
  return GetShard(id).GetInto(id, out);
}

Status Database::GetPinInscriptionByKey(std::string_view id, pin::PinInscription& out) const {
  // Records are read on every API request: the stored text goes into the thread's buffer,
  // and the record is cleared by copying an empty one over it, so its strings keep their
  // storage for a caller that reads into one record again and again.
  static const pin::PinInscription kEmpty;
  thread_local std::string raw;
  Status s = GetShard(id).GetInto(id, raw);
  out = kEmpty;
  if (s.ok()) s = json::DecodeInto(raw, out);
  if (raw.capacity() > kKeptReadBytes) std::string().swap(raw);
  if (!s.ok()) out = kEmpty;
  return s;
}

Result<pin::ZorbitInfo> Database::GetZorbitInfo(std::string_view zorbit) const {
  auto raw = zorbit_info_->Get(zorbit);
  if (!raw.ok()) {
    if (raw.status().IsNotFound()) return pin::ZorbitInfo{};
    return raw.status();
  }
  return json::Decode<pin::ZorbitInfo>(*raw);
}

Result<std::optional<std::string>> Database::GetMempool(std::string_view id) const {
  auto raw = mempool_->Get(id);
  if (raw.ok()) return std::optional<std::string>(std::move(raw).value());
  if (raw.status().IsNotFound()) return std::optional<std::string>();
  return Status(raw.status().code(), "GetMempool error: " + raw.status().message());
}

Status Database::GetMempoolPin(std::string_view id, pin::PinInscription& out) const {
  auto raw = GetMempool(id);
  if (!raw.ok()) return raw.status();
  if (!raw->has_value()) return Status::NotFound("not found");
  // The mempool store keeps ids only, so a stored value holds no record to decode.
  return json::DecodeInto(**raw, out);
}

Result<std::optional<std::string>> Database::GetlBlocksDB(std::string_view chain_name,
                                                          int64_t height) {
  const std::string chain = ToLower(TrimSpace(chain_name));
  if (chain.empty() || height < 0) return std::optional<std::string>();
  const std::string index_key = BlockIndexKey(chain, height);
  auto indexed = meta_->Get(index_key);
  if (indexed.ok()) return std::optional<std::string>(std::move(indexed).value());
  if (!indexed.status().IsNotFound()) return indexed.status();

  // Blocks written before the index key existed: find the entry and index it.
  const std::string needle = log::Format("&%s&%010" PRId64, chain.c_str(), height);
  std::optional<std::string> found;
  Status s = blocks_->Scan({}, Direction::kForward, [&](std::string_view k, std::string_view v) {
    if (k.find(needle) == std::string_view::npos) return true;
    found = std::string(v);
    return false;
  });
  if (!s.ok()) return s;
  if (found) (void)meta_->Put(index_key, *found);
  return found;
}

std::map<std::string, std::string> Database::BatchGetPinByKeys(const std::vector<std::string>& ids,
                                                               bool convert) const {
  const ShardPlan plan = PlanReads(ids, convert, pins_.size());
  std::vector<std::optional<std::string>> values(ids.size());
  for (size_t shard = 0; shard < pins_.size(); ++shard) {
    const auto& positions = plan.by_shard[shard];
    if (!positions.empty()) {
      ReadPositions(*pins_[shard], plan, positions.data(), positions.size(), values);
    }
  }
  std::map<std::string, std::string> out;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (values[i]) out.insert_or_assign(ids[i], std::move(*values[i]));
  }
  return out;
}

std::vector<std::string> Database::BatchGetPinListByKeys(const std::vector<std::string>& ids,
                                                         bool convert) const {
  const ShardPlan plan = PlanReads(ids, convert, pins_.size());
  std::vector<std::optional<std::string>> values(ids.size());
  ReadPlanned(pins_, *read_pool_, plan, values);
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (auto& v : values) {
    if (v) out.push_back(std::move(*v));
  }
  return out;
}

std::vector<pin::PinInscription> Database::GetPinListItemsByIdList(
    const std::vector<std::string>& ids, bool convert) const {
  const ShardPlan plan = PlanReads(ids, convert, pins_.size());
  std::vector<pin::PinInscription> items(ids.size());
  std::vector<bool> have(ids.size(), false);
  // Each shard's generation is taken before its records are read, so an entry is stored
  // under a generation no newer than its value.
  std::vector<uint64_t> generations(pins_.size());
  for (size_t shard = 0; shard < pins_.size(); ++shard) generations[shard] = pins_[shard]->generation();

  ShardPlan missing;
  missing.keys = plan.keys;
  missing.by_shard.resize(pins_.size());
  for (size_t shard = 0; shard < pins_.size(); ++shard) {
    for (size_t pos : plan.by_shard[shard]) {
      if (list_items_->Get(shard, plan.keys[pos], generations[shard], items[pos])) {
        have[pos] = true;
      } else {
        missing.by_shard[shard].push_back(pos);
      }
    }
  }
  std::vector<std::optional<std::string>> raws(ids.size());
  ReadPlanned(pins_, *read_pool_, missing, raws);
  for (size_t shard = 0; shard < pins_.size(); ++shard) {
    for (size_t pos : missing.by_shard[shard]) {
      if (!raws[pos] ||
          !json::DecodeFieldsInto(*raws[pos], items[pos], pin::PinListItemFields()).ok())
        continue;
      have[pos] = true;
      list_items_->Put(shard, plan.keys[pos], generations[shard], items[pos]);
    }
  }
  std::vector<pin::PinInscription> pins;
  pins.reserve(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    if (have[i]) pins.push_back(std::move(items[i]));
  }
  return pins;
}

std::vector<pin::PinInscription> Database::GetPinListByIdList(const std::vector<std::string>& ids,
                                                              int64_t /*limit*/,
                                                              bool convert) const {
  std::vector<pin::PinInscription> pins;
  for (const auto& raw : BatchGetPinListByKeys(ids, convert)) {
    auto decoded = json::Decode<pin::PinInscription>(raw);
    if (decoded.ok()) pins.push_back(std::move(decoded).value());
  }
  return pins;
}

}  // namespace kiv::store
