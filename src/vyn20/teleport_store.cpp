/*
 * Stages teleport records on a TokenWrites batch: arrivals, pending teleports, teleport records,
 * incoming pending entries and teleport transactions. Each is written as an encoded record under
 * its main key, plus index entries that map another value back to that key. Reads go through the
 * same batch, so a lookup sees records saved earlier in the same operation. An arrival's pending
 * entry and a transaction's open entry are kept only while the state is not final, and are removed
 * when it becomes final. Nothing reaches the store until the caller commits the batch.
 */
#include "vyn20/teleport_store.h"

#include "common/log.h"
#include "vyn20/teleport_keys.h"

namespace kiv::vyn20 {

void SaveVyn20Arrival(TokenWrites& w, const Vyn20Arrival& r) {
  w.PutRecord(keys::Arrival(r.PinId), r);
  w.Put(keys::ArrivalAsset(r.AssetOutpoint), r.PinId);
  // Only pending arrivals enter the pending index, keyed by chain, tick and pin so they can be
  // found per tick; UpdateVyn20ArrivalStatus removes the entry once the status leaves pending.
  if (r.Status == kArrivalPending)
    w.Put(keys::ArrivalPending(r.Chain, r.TickId, r.PinId), r.PinId);
}

Result<Vyn20Arrival> GetVyn20ArrivalByPinId(const TokenWrites& w, const std::string& pin_id) {
  return w.GetRecord<Vyn20Arrival>(keys::Arrival(pin_id));
}

Result<Vyn20Arrival> GetVyn20ArrivalByAssetOutpoint(const TokenWrites& w,
                                                    const std::string& outpoint) {
  // Two reads: the asset index gives the pin id, and that id keys the arrival record; a failure at
  // either step is returned as the result.
  auto pin_id = w.Get(keys::ArrivalAsset(outpoint));
  if (!pin_id.ok()) return pin_id.status();
  return GetVyn20ArrivalByPinId(w, *pin_id);
}

Status UpdateVyn20ArrivalStatus(TokenWrites& w, const std::string& pin_id, int status,
                                const std::string& teleport_pin_id,
                                const std::string& teleport_chain,
                                const std::string& teleport_txid, int64_t completed_at) {
  // The stored arrival is loaded first so its Chain, TickId and PinId, which are not parameters,
  // are kept and can locate its pending-index entry.
  auto a = GetVyn20ArrivalByPinId(w, pin_id);
  if (!a.ok()) return a.status().Wrap("get arrival error");
  a->Status = status;
  a->TeleportPinId = teleport_pin_id;
  a->TeleportChain = teleport_chain;
  a->TeleportTxId = teleport_txid;
  a->CompletedAt = completed_at;
  w.PutRecord(keys::Arrival(pin_id), *a);
  // Leaving pending removes the index entry, but setting pending again does not add it back,
  // because only SaveVyn20Arrival writes it.
  if (status != kArrivalPending) w.Delete(keys::ArrivalPending(a->Chain, a->TickId, a->PinId));
  return Status::OK();
}

void SavePendingTeleport(TokenWrites& w, const PendingTeleport& p) {
  w.PutRecord(keys::PendingTeleport(p.Coord), p);
}

Result<PendingTeleport> GetPendingTeleport(const TokenWrites& w, const std::string& coord) {
  return w.GetRecord<PendingTeleport>(keys::PendingTeleport(coord));
}

void DeletePendingTeleport(TokenWrites& w, const std::string& coord) {
  w.Delete(keys::PendingTeleport(coord));
}

Result<std::vector<PendingTeleport>> ListAllPendingTeleports(const TokenWrites& w) {
  std::vector<PendingTeleport> out;
  // Saves and deletes staged earlier in the batch show in this scan; returning true keeps it going
  // to the end of the prefix.
  Status s = w.ScanPrefix(keys::kPendingTeleportPrefix, [&](std::string_view, std::string_view v) {
    auto p = json::Decode<PendingTeleport>(v);
    if (p.ok()) out.push_back(std::move(*p));
    return true;
  });
  if (!s.ok()) return s;
  return out;
}

void SaveVyn20Teleport(TokenWrites& w, const Vyn20Teleport& r) {
  w.PutRecord(keys::Teleport(r.PinId), r);
  w.Put(keys::TeleportCoord(r.Coord), r.PinId);
  // The asset index is written only for a teleport that spent an output, and that index is what
  // CheckTeleportExistsByAssetOutpoint looks up.
  if (!r.SpentUtxoPoint.empty()) w.Put(keys::TeleportAsset(r.SpentUtxoPoint), r.PinId);
}

bool CheckTeleportExistsByAssetOutpoint(const TokenWrites& w, const std::string& outpoint) {
  // The presence of the index entry decides on its own; the teleport record it points to is not
  // read.
  return w.Has(keys::TeleportAsset(outpoint));
}

void SaveTeleportPendingIn(TokenWrites& w, const TeleportPendingIn& r) {
  w.PutRecord(keys::TeleportPendingIn(r.Coord), r);
  // The by-address key holds the coord too, so one address can have several pending incoming
  // teleports; deleting one needs both values.
  w.Put(keys::TeleportPendingInByAddress(r.ToAddress, r.Coord), r.Coord);
}

void DeleteTeleportPendingIn(TokenWrites& w, const std::string& coord,
                             const std::string& to_address) {
  w.Delete(keys::TeleportPendingIn(coord));
  w.Delete(keys::TeleportPendingInByAddress(to_address, coord));
}

void SaveTeleportTransaction(TokenWrites& w, const TeleportTransaction& tx) {
  w.PutRecord(keys::TeleportTx(tx.ID), tx);
  // A non-final save adds or refreshes the open entry and a final one removes it, so
  // ListPendingTeleportTransactions walks only live transactions.
  if (TeleportTerminal(tx.State)) {
    w.Delete(keys::TeleportOpen(tx.ID));
  } else {
    w.Put(keys::TeleportOpen(tx.ID), tx.Coord);
  }
}

Result<TeleportTransaction> LoadTeleportTransaction(const TokenWrites& w, const std::string& id) {
  auto raw = w.Get(keys::TeleportTx(id));
  if (!raw.ok()) return raw.status();
  auto tx = json::Decode<TeleportTransaction>(*raw);
  // A decode failure is wrapped, while a missing record comes back with the read's own status.
  if (!tx.ok()) return tx.status().Wrap("unmarshal failed");
  return tx;
}

void DeleteTeleportTransaction(TokenWrites& w, const std::string& id) {
  w.Delete(keys::TeleportTx(id));
  w.Delete(keys::TeleportOpen(id));
}

Result<std::vector<TeleportTransaction>> ListPendingTeleportTransactions(const TokenWrites& w) {
  std::vector<std::string> ids;
  const std::string prefix = keys::kTeleportOpenPrefix;
  // Ids are collected first and loaded after the scan ends, so the visitor makes no nested reads;
  // the key minus the prefix is the transaction id.
  Status s = w.ScanPrefix(prefix, [&](std::string_view k, std::string_view) {
    ids.emplace_back(k.substr(prefix.size()));
    return true;
  });
  if (!s.ok()) return s;
  std::vector<TeleportTransaction> out;
  for (const std::string& id : ids) {
    auto tx = LoadTeleportTransaction(w, id);
    // An unreadable record is logged and skipped instead of failing the whole list.
    if (!tx.ok()) {
      log::Printf("[TeleportV2] open teleport %s unreadable: %s", id.c_str(),
                  tx.status().message().c_str());
      continue;
    }
    // The state is checked again on the loaded record, so an open entry whose record is already
    // final is left out.
    if (!TeleportTerminal(tx->State)) out.push_back(std::move(*tx));
  }
  return out;
}

}  // namespace kiv::vyn20
