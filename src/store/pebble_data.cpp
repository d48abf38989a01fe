/*
 * Keeps one Database, opened from the configured or a given directory, and serves the indexer's
 * reads through it; Init or InitAt must succeed before any other call, since every read
 * dereferences db_. PinPageList reads in two steps: ids from the sort store, then only the
 * list-item members of those records. The two path queries hash the path, build an '&'-joined key
 * prefix and a counter key, and leave the cursor walk to PrefixPinPage, telling it which '&' field
 * holds the id.
 */
#include "store/pebble_data.h"

#include "common/config.h"
#include "common/zorbit_hash.h"
#include "store/keys.h"

namespace kiv::store {

Status PebbleData::Init(int64_t num) {
  return InitAt(Config().Pebble.Dir, num);
}

Status PebbleData::InitAt(std::string_view dir, int64_t num) {
  auto db = NewDataBase(dir, num);
  // On failure db_ keeps whatever it held before.
  if (!db.ok()) return db.status();
  db_ = std::move(db).value();
  return Status::OK();
}

Status PebbleData::GetPinById(std::string_view id, pin::PinInscription& out) const {
  return db_->GetPinInscriptionByKey(id, out);
}

pin::PinCount PebbleData::GetAllCount() const {
  pin::PinCount count;
  count.Block = db_->CountOrZero(kCountBlocks);
  count.Pin = db_->CountOrZero(kCountPins);
  count.Zorbit = db_->CountOrZero(kCountZorbits);
  return count;
}

PinListPage PebbleData::PinPageList(int64_t page, int64_t size) const {
  PinIdPage ids = db_->QueryPinPageList(page, size);
  PinListPage out;
  out.last_id = std::move(ids.last_id);
  // An empty id page skips the record read; ids whose records are missing or undecodable drop out,
  // so pins can be shorter than the id list while last_id still comes from the id page.
  if (!ids.ids.empty()) out.pins = db_->GetPinListItemsByIdList(ids.ids, false);
  return out;
}

Result<PinPage> PebbleData::GetPinByZorbitAndPathPageList(std::string_view zorbit,
                                                          std::string_view path,
                                                          std::string_view cursor,
                                                          int64_t size) const {
  const std::string path_hash = GetZorbitByAddress(path);
  // The trailing '&' keeps the prefix from also matching keys whose path-hash field only starts
  // with this hash.
  const std::string prefix = std::string(zorbit) + "&" + path_hash + "&";
  // The counter key joins the same two parts with '_' instead of '&'.
  const std::string total = std::string(zorbit) + "_" + path_hash + std::string(kCountSuffix);
  // zorbit & pathHash & time & chain & height & id
  return db_->PrefixPinPage(db_->AddressDB(), prefix, 5, total, cursor, size);
}

Result<PinPage> PebbleData::GetAllPinByPathPageList(std::string_view path, std::string_view cursor,
                                                    int64_t size) const {
  const std::string path_hash = GetZorbitByAddress(path);
  // pathHash & time & chain & height & id
  return db_->PrefixPinPage(db_->PathPinDB(), path_hash + "&", 4,
                            path_hash + std::string(kCountSuffix), cursor, size);
}

}  // namespace kiv::store
