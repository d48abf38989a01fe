/*
 * Stores token definitions, used shovels, pending incoming transfers and the per-chain sync height
 * as keyed records. Definitions, shovels and pending entries are staged on a TokenWrites batch and
 * read back through it. PIN lookup and the sync height go straight to the Database, the height
 * through its meta store, outside any batch.
 */
#include "vyn20/tick_ops.h"

#include "common/log.h"
#include "common/strings.h"
#include "vyn20/keys.h"

namespace kiv::vyn20 {

void SaveVyn20Tick(TokenWrites& w, const std::vector<Vyn20DeployInfo>& definitions) {
  for (const Vyn20DeployInfo& d : definitions) {
    w.PutRecord(keys::Tick(d.Vyn20Id), d);
    // A second key maps the tick name to the token id so GetVyn20TickInfo can resolve by name; a
    // later definition with the same name replaces that mapping.
    w.Put(keys::TickName(d.Tick), d.Vyn20Id);
  }
}

Result<Vyn20DeployInfo> GetVyn20TickInfo(const TokenWrites& w, const std::string& token_id,
                                         const std::string& tick_name) {
  std::string id = token_id;
  if (id.empty()) {
    // Both empty is rejected; when a token id is given it is used and the name is ignored.
    if (tick_name.empty()) return Status::InvalidArgument("vyn20Id and tickName are both empty");
    auto named = w.Get(keys::TickName(tick_name));
    if (!named.ok()) return named.status();
    id = *named;
  }
  return w.GetRecord<Vyn20DeployInfo>(keys::Tick(id));
}

void AddVyn20Shovel(TokenWrites& w, const std::vector<std::string>& shovel_ids,
                    const std::string& mint_pin_id, const std::string& token_id) {
  for (const std::string& id : shovel_ids) {
    // Each shovel id is recorded under its token together with the minting pin; saving the same id
    // again overwrites the earlier mint pin.
    w.PutRecord(keys::Shovel(token_id, id), Vyn20Shovel{id, mint_pin_id});
  }
}

Result<std::map<std::string, Vyn20Shovel>> GetVyn20Shovel(const TokenWrites& w,
                                                          const std::vector<std::string>& ids,
                                                          const std::string& token_id) {
  std::map<std::string, Vyn20Shovel> out;
  for (const std::string& id : ids) {
    auto raw = w.Get(keys::Shovel(token_id, id));
    // A missing shovel is simply absent from the result; other read errors abort the call, and a
    // record that does not decode is logged and skipped.
    if (!raw.ok()) {
      if (raw.status().IsNotFound()) continue;
      return raw.status();
    }
    auto s = json::Decode<Vyn20Shovel>(*raw);
    if (!s.ok()) {
      log::Printf("Unmarshal vyn20 shovel error: %s", s.status().message().c_str());
      continue;
    }
    out[id] = std::move(*s);
  }
  return out;
}

std::vector<pin::PinInscription> GetPinListByOutPutList(const store::Database& db,
                                                        const std::vector<std::string>& points) {
  std::vector<std::string> ids;
  for (const std::string& p : points) {
    std::vector<std::string> parts = Split(p, ":");
    if (parts.size() != 2) continue;
    // For example "abc:0" becomes "abci0"; a point with no colon or with more than one is dropped.
    ids.push_back(parts[0] + "i" + parts[1]);
  }
  return db.GetPinListByIdList(ids, 0, false);
}

Status SaveTransferPendingIn(TokenWrites& w, const TransferPendingIn& record) {
  w.PutRecord(keys::PendingIn(record.TxPoint), record);
  // Two keys: the record by point, and an address index keyed by address and point, so deleting
  // needs both; always returns OK.
  w.Put(keys::PendingInByAddress(record.ToAddress, record.TxPoint), record.TxPoint);
  return Status::OK();
}

void DeleteTransferPendingIn(TokenWrites& w, const std::string& tx_point,
                             const std::string& to_address) {
  w.Delete(keys::PendingIn(tx_point));
  w.Delete(keys::PendingInByAddress(to_address, tx_point));
}

int64_t GetVyn20IndexHeight(const store::Database& db, const std::string& chain) {
  auto v = db.MetaDb().Get(keys::SyncHeight(chain));
  // Any failed meta read gives 0, not only a missing key.
  if (!v.ok()) return 0;
  return ParseInt64(*v).value_or(0);
}

Status SaveVyn20IndexHeight(const store::Database& db, const std::string& chain, int64_t height) {
  // Written through the meta store rather than a TokenWrites batch, so it does not wait for any
  // token batch's commit.
  return db.MetaDb().Put(keys::SyncHeight(chain), std::to_string(height));
}

}  // namespace kiv::vyn20
