/*
 * Keeps token history and account state in the staged writes. Each history entry is stored once
 * under its point and indexed by token, account and transaction id; each index key holds the
 * primary key as its value. Entries at height -1 are moved under their block's height by
 * UpdateVyn20TransactionBlockHeight. Balance snapshots change by deltas in
 * UpdateVyn20AccountBalance or are rebuilt by RecalculateBalance from the account's available and
 * held entries. MarkUtxoAsSpent moves one token's record at a point to spent in each of its
 * copies, and the definition counters read a definition, change one field and write it back.
 */
#include "vyn20/history.h"

#include "common/log.h"
#include "vyn20/keys.h"
#include "vyn20/utxo_ops.h"

namespace kiv::vyn20 {

// Entries with the same TxPoint overwrite each other's primary record, which HistoryPointFor
// prevents. An empty address gets no address index and is only logged; the txid index is written
// only when TxId is set.
void SaveVyn20Transaction(TokenWrites& w, const Vyn20Transaction& e) {
  const std::string primary = keys::History(e.TxPoint);
  w.PutRecord(primary, e);
  w.Put(keys::HistoryByTick(e.TickId, e.BlockHeight, e.Timestamp, e.TxPoint), primary);
  if (!e.Address.empty()) {
    w.Put(keys::HistoryByAddress(e.Address, e.TickId, e.BlockHeight, e.Timestamp, e.TxPoint),
          primary);
  } else {
    log::Printf(
        "[SaveTx] \xE2\x9A\xA0\xEF\xB8\x8F  Address empty! TxType=%s, Direction=%s, "
        "From=%s, To=%s",
        e.TxType.c_str(), e.Direction.c_str(), e.FromAddress.c_str(), e.ToAddress.c_str());
  }
  if (!e.TxId.empty()) w.Put(keys::HistoryByTxid(e.TxId, e.TxPoint), primary);
}

// Example: when "t:1" holds an entry that own rejects, kind "k" gives "t:1_k". That second point
// is not itself checked.
std::string HistoryPointFor(const TokenWrites& w, const std::string& point,
                            const std::string& kind,
                            const std::function<bool(const Vyn20Transaction&)>& own) {
  auto there = w.GetRecord<Vyn20Transaction>(keys::History(point));
  // An entry that does not decode is no one's to keep.
  if (!there.ok() || own(*there)) return point;
  return point + "_" + kind;
}

namespace {

// Stops the scan at the first matching key and deletes only that key. The scan's status is
// discarded, and when no key matches nothing is deleted.
void DeleteFirstEndingWith(TokenWrites& w, const std::string& prefix, const std::string& suffix) {
  std::string found;
  (void)w.ScanPrefix(prefix, [&](std::string_view k, std::string_view) {
    if (k.size() >= suffix.size() && k.substr(k.size() - suffix.size()) == suffix) {
      found = std::string(k);
      return false;
    }
    return true;
  });
  if (!found.empty()) w.Delete(found);
}

}  // namespace

// Removes one tick-index key and one address-index key under these fixed prefixes whose last
// segment is the point. As written, it always returns OK.
Status cleanMempoolTransactionIndexes(TokenWrites& w, const std::string& tx_point,
                                      const std::string& address, const std::string& tick_id) {
  const std::string suffix = "_" + tx_point;
  DeleteFirstEndingWith(w, "tx_tick_" + tick_id + "_999999999999_", suffix);
  DeleteFirstEndingWith(w, "tx_addr_" + address + "_" + tick_id + "_999999999999_", suffix);
  return Status::OK();
}

void updateTransactionFromMempoolToBlock(TokenWrites& w, const Vyn20Transaction& entry) {
  // A cleaning failure is only logged, and the save goes ahead.
  if (Status s = cleanMempoolTransactionIndexes(w, entry.TxPoint, entry.Address, entry.TickId);
      !s.ok())
    log::Printf("[WARN] Failed to clean mempool indexes: %s", s.message().c_str());
  SaveVyn20Transaction(w, entry);
}

Status UpdateVyn20TransactionBlockHeight(TokenWrites& w, const std::string& txid, int64_t height) {
  const std::string prefix = keys::HistoryByTxidPrefix(txid);
  log::Printf("[DEBUG] UpdateVyn20TransactionBlockHeight: txId=%s, blockHeight=%lld, prefix=%s",
              txid.c_str(), static_cast<long long>(height), prefix.c_str());
  // The references are collected first so that none of the writes below happen inside the scan
  // callback.
  std::vector<std::pair<std::string, std::string>> refs;
  Status s = w.ScanPrefix(prefix, [&](std::string_view k, std::string_view v) {
    refs.emplace_back(std::string(k), std::string(v));
    return true;
  });
  if (!s.ok()) return s;
  int updated = 0;
  // Each reference's value is the primary key that SaveVyn20Transaction indexed.
  for (const auto& [key, primary] : refs) {
    auto raw = w.Get(primary);
    if (!raw.ok()) {
      log::Printf(
          "[WARN] UpdateVyn20TransactionBlockHeight: get main record failed for key=%s: "
          "%s",
          key.c_str(), raw.status().message().c_str());
      continue;
    }
    auto e = json::Decode<Vyn20Transaction>(*raw);
    if (!e.ok()) {
      log::Printf("[WARN] UpdateVyn20TransactionBlockHeight: unmarshal failed for key=%s: %s",
                  key.c_str(), e.status().message().c_str());
      continue;
    }
    log::Printf(
        "[DEBUG] UpdateVyn20TransactionBlockHeight: found tx=%s, direction=%s, "
        "currentHeight=%lld",
        e->TxPoint.c_str(), e->Direction.c_str(), static_cast<long long>(e->BlockHeight));
    // Only entries at height -1 change, so repeating the call for a confirmed txid changes
    // nothing.
    if (e->BlockHeight != -1) {
      log::Printf(
          "[DEBUG] UpdateVyn20TransactionBlockHeight: skip tx=%s (already confirmed, "
          "height=%lld)",
          e->TxPoint.c_str(), static_cast<long long>(e->BlockHeight));
      continue;
    }
    log::Printf(
        "[DEBUG] UpdateVyn20TransactionBlockHeight: updating tx=%s from height=%lld to "
        "%lld",
        e->TxPoint.c_str(), static_cast<long long>(e->BlockHeight), static_cast<long long>(height));
    // The old keys at -1 go first, or the entry would be listed under both heights. Timestamp and
    // point are unchanged, so these keys match the ones written at save time.
    w.Delete(keys::HistoryByTick(e->TickId, -1, e->Timestamp, e->TxPoint));
    if (!e->Address.empty())
      w.Delete(keys::HistoryByAddress(e->Address, e->TickId, -1, e->Timestamp, e->TxPoint));
    e->BlockHeight = height;
    w.PutRecord(primary, *e);
    w.Put(keys::HistoryByTick(e->TickId, height, e->Timestamp, e->TxPoint), primary);
    if (!e->Address.empty())
      w.Put(keys::HistoryByAddress(e->Address, e->TickId, height, e->Timestamp, e->TxPoint),
            primary);
    ++updated;
  }
  log::Printf("[DEBUG] UpdateVyn20TransactionBlockHeight: txId=%s, updated %d records",
              txid.c_str(), updated);
  // Returns OK even when no record was updated; only a failed scan is an error.
  return Status::OK();
}

Status MarkUtxoAsSpent(TokenWrites& w, const std::string& tx_point, const std::string& owner,
                       const std::string& token_id, const std::string& chain, int64_t height,
                       const std::string& operation_tx) {
  // A missing record is logged and treated as success.
  auto r = GetPointTokenUtxo(w, tx_point, token_id);
  if (!r.ok()) {
    log::Printf("[WARN] MarkUtxoAsSpent: UTXO not found: %s", tx_point.c_str());
    return Status::OK();
  }
  // An already spent record is left as it is, so a repeated call stages nothing new.
  if (r->Status == kSpent) return Status::OK();
  Vyn20Utxo spent = *r;
  spent.Status = kSpent;
  spent.SpentAtHeight = height;
  if (!operation_tx.empty()) {
    spent.OperationTx = operation_tx;
    // A pending spend held its negated amount; the spent record keeps what the output carried.
    spent.AmtChange = spent.AmtChange.Abs();
  }
  const std::string json = json::Encode(spent);
  // The main record follows only when it is this token's.
  auto main = w.GetRecord<Vyn20Utxo>(keys::Utxo(tx_point));
  // The point's main record may belong to another token; it is then left alone. A record that is
  // absent or does not decode is overwritten.
  if (!main.ok() || main->Vyn20Id == spent.Vyn20Id) w.Put(keys::Utxo(tx_point), json);
  w.Put(keys::PointToken(tx_point, spent.Vyn20Id), json);
  if (!spent.ToAddress.empty()) w.Put(keys::Income(spent.ToAddress, spent.Vyn20Id, tx_point), json);
  // The available entry is removed under the owner argument, not under the record's ToAddress, and
  // only when a chain is given. The block's spent marker is written in every case.
  if (!chain.empty()) w.Delete(keys::Available(chain, owner, token_id, tx_point));
  w.Put(keys::BlockSpent(chain, height, tx_point), "1");
  // Receives the records before and after the change.
  StageStateIndexes(w, *r, spent);
  return Status::OK();
}

Status RecalculateBalance(TokenWrites& w, const std::string& chain, const std::string& address,
                          const std::string& token_id) {
  // The snapshot starts fresh, so PendingOut and PendingIn take the type's defaults, not the
  // stored snapshot's values.
  Vyn20AccountBalance b;
  b.Address = address;
  b.TickId = token_id;
  b.Chain = chain;
  int64_t best_height = 0;
  // count(status) returns a scan visitor. status is copied because the visitor outlives this call,
  // while b and best_height are shared by reference.
  auto count = [&](int status) {
    return [&, status](std::string_view, std::string_view v) {
      auto r = json::Decode<Vyn20Utxo>(v);
      if (!r.ok() || r->ToAddress != address || r->Status != status || r->Chain != chain ||
          r->Vyn20Id != token_id)
        return true;
      // A deploy's marker output holds no tokens; the incremental updates never count it.
      if (r->AmtChange.IsZero()) return true;
      // A held output's record carries the amount negated; the output carries its magnitude.
      b.Balance += r->AmtChange.Abs();
      ++b.UtxoCount;
      b.Tick = r->Tick;
      // The last-update fields come from the entry with the highest positive height; a tie keeps
      // the one scanned first. Example: heights 10, 0 and 12 pick 12. With no positive height they
      // keep their defaults.
      if (r->BlockHeight > 0 && r->BlockHeight > best_height) {
        best_height = r->BlockHeight;
        b.LastUpdateTx = r->OperationTx;
        b.LastUpdateHeight = r->BlockHeight;
        b.LastUpdateTime = r->Timestamp;
      }
      return true;
    };
  };
  // The account's available entries of the token on the chain, not every income it ever had,
  // and the outputs unconfirmed operations hold: those stay the owner's until their block, so
  // an unconfirmed transfer changes no balance.
  KIV_RETURN_IF_ERROR(w.ScanPrefix(keys::AvailablePrefix(chain, address, token_id),
                                   count(kAvailable)));
  KIV_RETURN_IF_ERROR(
      w.ScanPrefix(keys::HeldPrefix(chain, address, token_id), count(kMempoolPending)));
  if (b.Tick.empty()) {
    // An emptied account keeps its tick.
    auto before = GetVyn20AccountBalance(w, chain, address, token_id);
    if (before.ok()) b.Tick = before->Tick;
  }
  // Saved even when the balance is zero.
  SaveVyn20AccountBalance(w, b);
  return Status::OK();
}

Result<Vyn20AccountBalance> GetVyn20AccountBalance(const TokenWrites& w, const std::string& chain,
                                                   const std::string& address,
                                                   const std::string& token_id) {
  return w.GetRecord<Vyn20AccountBalance>(keys::Balance(chain, address, token_id));
}

void SaveVyn20AccountBalance(TokenWrites& w, const Vyn20AccountBalance& record) {
  w.PutRecord(keys::Balance(record.Chain, record.Address, record.TickId), record);
}

// The deltas are added, but the last-update fields are overwritten without comparison. Example: a
// stored balance of 100 in 3 outputs, changed by 50 and 1, becomes 150 in 4. A stored snapshot
// keeps its tick; the tick argument is used only for a new one. Any read error other than NotFound
// is returned without a write.
Status UpdateVyn20AccountBalance(TokenWrites& w, const std::string& chain,
                                 const std::string& address, const std::string& token_id,
                                 const std::string& tick, const BalanceChange& c) {
  auto got = GetVyn20AccountBalance(w, chain, address, token_id);
  Vyn20AccountBalance b;
  if (got.ok()) {
    b = std::move(*got);
  } else if (got.status().IsNotFound()) {
    b.Address = address;
    b.TickId = token_id;
    b.Tick = tick;
    b.Chain = chain;
  } else {
    return got.status();
  }
  b.Balance += c.balance;
  b.PendingOut += c.pending_out;
  b.PendingIn += c.pending_in;
  b.UtxoCount += c.utxo_count;
  b.LastUpdateTx = c.last_tx;
  b.LastUpdateHeight = c.last_height;
  b.LastUpdateTime = c.last_time;
  SaveVyn20AccountBalance(w, b);
  return Status::OK();
}

// Sets an absolute total rather than adding to it, and fails when the definition is missing.
Status UpdateVyn20TickInfo(TokenWrites& w, const std::string& token_id, uint64_t total_minted) {
  auto d = w.GetRecord<Vyn20DeployInfo>(keys::Tick(token_id));
  if (!d.ok()) return d.status();
  d->TotalMinted = total_minted;
  w.PutRecord(keys::Tick(token_id), *d);
  return Status::OK();
}

// Adds n to TxCount, and fails when the definition is missing.
Status UpdateVyn20TickHolder(TokenWrites& w, const std::string& token_id, uint64_t n) {
  auto d = w.GetRecord<Vyn20DeployInfo>(keys::Tick(token_id));
  if (!d.ok()) return d.status();
  d->TxCount += n;
  w.PutRecord(keys::Tick(token_id), *d);
  return Status::OK();
}

}  // namespace kiv::vyn20
