// Clearing unconfirmed keys: per indexed block, and once after the first catch-up for the
// PINs that confirmed while it ran.
#include "common/json_codec.h"
#include "common/log.h"
#include "common/strings.h"
#include "kiv/mempool.h"
#include "pin/sort_keys.h"
#include "store/keys.h"

namespace kiv::indexer {
namespace {

// Mempool ids are checked against their records this many at a time.
constexpr size_t kSweepBatch = 1000;

// The keys a record had while it was unconfirmed (as the unconfirmed write built them) go,
// one batch per store. Only records whose stored copy decodes count.
void DeleteUnconfirmedKeys(store::Database& db, const std::map<std::string, std::string>& found,
                           bool confirmed_only) {
  std::vector<std::string> ids, path_keys, address_keys;
  for (const auto& [id, json] : found) {
    auto p = json::Decode<pin::PinInscription>(json);
    if (!p.ok()) continue;
    if (confirmed_only && p->GenesisHeight <= 0) continue;
    ids.push_back(id);
    if (!p->Path.empty())
      path_keys.push_back(pin::GenPathSortKey(*p, store::kMempoolTime, p->ChainName, -1));
    if (!p->Zorbit.empty())
      address_keys.push_back(pin::GenAddressSortKey(*p, store::kMempoolTime, p->ChainName, -1));
  }
  if (!ids.empty()) (void)db.DeleteBatchByKeyList(db.PinsMempoolDb(), ids);
  if (!address_keys.empty()) (void)db.DeleteBatchByKeyList(db.AddressDB(), address_keys);
  if (!path_keys.empty()) (void)db.DeleteBatchByKeyList(db.PathPinDB(), path_keys);
}

}  // namespace

void MempoolTracker::DeleteMempoolData(int64_t height, const std::string& chain) {
  store::Database* db = runtime_.db();
  if (db == nullptr) return;
  auto ids = db->GetlBlocksDB(chain, height);
  if (!ids.ok() || !ids->has_value() || (*ids)->empty()) return;
  const std::map<std::string, std::string> found = db->BatchGetPinByKeys(Split(**ids, ","), false);
  DeleteUnconfirmedKeys(*db, found, false);
  (void)db->BlocksDB().Delete(pin::GetPublicKeyStr(store::kMempoolTime, chain, -1));
}

void MempoolTracker::CleanConfirmedMempool() {
  store::Database* db = runtime_.db();
  if (db == nullptr) return;
  std::vector<std::string> batch;
  size_t checked = 0;
  auto sweep = [&] {
    if (batch.empty()) return;
    DeleteUnconfirmedKeys(*db, db->BatchGetPinByKeys(batch, false), true);
    checked += batch.size();
    batch.clear();
  };
  // The ids are collected first: the scan does not run over keys the sweep deletes.
  std::vector<std::string> all;
  (void)db->PinsMempoolDb().Scan({}, store::Direction::kForward,
                                 [&](std::string_view id, std::string_view) {
                                   all.emplace_back(id);
                                   return true;
                                 });
  for (std::string& id : all) {
    batch.push_back(std::move(id));
    if (batch.size() == kSweepBatch) sweep();
  }
  sweep();
  if (checked > 0)
    log::Printf("[Mempool] %zu unconfirmed ids checked against their confirmed records", checked);
}

}  // namespace kiv::indexer
