/*
 * Keeps token output records in the token store: a main record per output point, a per-point entry
 * per token, and indexes by receiving and sending address, available owner, held, pending
 * operation, operation and creating block. Every write goes through StageIndexes and
 * StageStateIndexes, which compare the new record with what the same point and token held before
 * and drop index entries that no longer apply. SaveVyn20Pin merges with the stored record (summing
 * amounts, keeping teleport-pending and confirmed ones); WritePointRecord and UpdateVyn20Utxo
 * overwrite it, and UpdateVyn20Utxo deletes spent ones. Reads prefer the per-point entry and fall
 * back to the main record, which holds one token per point. The operation index is what
 * OperationRecords, CheckOperationtx and CheckOperationtxAll scan to find a transaction's records.
 */
#include "vyn20/utxo_ops.h"

#include "common/log.h"
#include "vyn20/keys.h"

namespace kiv::vyn20 {
namespace {

// The main key carries no token id, so at a point with several tokens it holds whichever record
// was written last; the per-point entry is the one that stays specific to the token.
void StageIndexes(TokenWrites& w, const std::optional<Vyn20Utxo>& old, const Vyn20Utxo& r) {
  const std::string json = json::Encode(r);
  w.Put(keys::Utxo(r.TxPoint), json);
  if (!r.Vyn20Id.empty()) w.Put(keys::PointToken(r.TxPoint, r.Vyn20Id), json);
  if (!r.ToAddress.empty()) w.Put(keys::Income(r.ToAddress, r.Vyn20Id, r.TxPoint), json);
  // When FromAddress equals ToAddress this is the same key as the receiver's entry just written,
  // so it only rewrites that entry.
  if (!r.FromAddress.empty() &&
      (r.FromAddress != r.ToAddress || r.Status == kTeleportPending || r.Status == kMempoolPending))
    w.Put(keys::Income(r.FromAddress, r.Vyn20Id, r.TxPoint), json);
  if (r.Status == kAvailable && !r.ToAddress.empty())
    w.Put(keys::Available(r.Chain, r.ToAddress, r.Vyn20Id, r.TxPoint), json);
  // Only records already in a block get the marker; mempool records (height -1) and height 0 get
  // none.
  if (r.BlockHeight > 0 && !r.Chain.empty())
    w.Put(keys::BlockCreated(r.Chain, r.BlockHeight, r.TxPoint), "1");
  StageStateIndexes(w, old, r);
}

// Any read error, not only NotFound, is treated as nothing stored, so the callers then skip
// removing the old record's state entries.
std::optional<Vyn20Utxo> StoredPointRecord(const TokenWrites& w, const Vyn20Utxo& r) {
  auto got = GetPointTokenUtxo(w, r.TxPoint, r.Vyn20Id);
  if (!got.ok()) return std::nullopt;
  return std::move(*got);
}

// Teleport-pending records count as neither confirmed nor pending; SaveVyn20Pin handles them
// before these checks.
bool Confirmed(int status) {
  return status == kAvailable;
}
bool Pending(int status) {
  return status == kMintPending || status == kMempoolPending;
}

}  // namespace

bool HeldByUnconfirmed(const Vyn20Utxo& r) {
  // A consumed output holds its amount negated; the operation's own new outputs are positive
  // and at height -1.
  return r.Status == kMempoolPending && r.AmtChange.Sign() < 0 && r.BlockHeight != -1 &&
         !r.ToAddress.empty();
}

// Each delete fires only when the new record would not write the same key again (status left,
// owner, operation or chain changed). An entry that is still valid is therefore never removed and
// then put back.
void StageStateIndexes(TokenWrites& w, const std::optional<Vyn20Utxo>& old, const Vyn20Utxo& r) {
  if (old) {
    // An available entry stays only while the record is available to the same owner.
    if (old->Status == kAvailable && !old->ToAddress.empty() &&
        (r.Status != kAvailable || old->ToAddress != r.ToAddress || old->Chain != r.Chain))
      w.Delete(keys::Available(old->Chain, old->ToAddress, old->Vyn20Id, old->TxPoint));
    if (old->Status == kMempoolPending && !old->OperationTx.empty() &&
        (r.Status != kMempoolPending || r.OperationTx != old->OperationTx || r.Chain != old->Chain))
      w.Delete(keys::Pending(old->Chain, old->OperationTx, old->TxPoint));
    if (HeldByUnconfirmed(*old) &&
        (!HeldByUnconfirmed(r) || old->ToAddress != r.ToAddress || old->Chain != r.Chain))
      w.Delete(keys::Held(old->Chain, old->ToAddress, old->Vyn20Id, old->TxPoint));
  }
  if (HeldByUnconfirmed(r))
    w.Put(keys::Held(r.Chain, r.ToAddress, r.Vyn20Id, r.TxPoint), json::Encode(r));
  // The operation entry is never removed here or in DeletePointRecord; OperationRecords re-reads
  // the per-point entries, so a stale entry there yields nothing.
  if (!r.OperationTx.empty()) w.Put(keys::Operation(r.OperationTx, r.TxPoint), "1");
  if (r.Status == kMempoolPending && !r.OperationTx.empty())
    w.Put(keys::Pending(r.Chain, r.OperationTx, r.TxPoint), "1");
}

// Unlike SaveVyn20Pin, a stored amount is not added and a stored confirmed or teleport-pending
// record is not kept: the new record replaces it.
void WritePointRecord(TokenWrites& w, const Vyn20Utxo& r) {
  StageIndexes(w, StoredPointRecord(w, r), r);
}

void DeletePointRecord(TokenWrites& w, const Vyn20Utxo& r) {
  auto main = w.GetRecord<Vyn20Utxo>(keys::Utxo(r.TxPoint));
  // The main key is shared by every token at the point, so it is removed only while it holds this
  // token's record.
  if (main.ok() && main->Vyn20Id == r.Vyn20Id) w.Delete(keys::Utxo(r.TxPoint));
  w.Delete(keys::PointToken(r.TxPoint, r.Vyn20Id));
  if (!r.ToAddress.empty()) w.Delete(keys::Income(r.ToAddress, r.Vyn20Id, r.TxPoint));
  if (!r.FromAddress.empty()) w.Delete(keys::Income(r.FromAddress, r.Vyn20Id, r.TxPoint));
  if (!r.ToAddress.empty()) {
    // Available and held entries are removed whatever the record's status, since a delete of an
    // absent key is harmless to the state.
    w.Delete(keys::Available(r.Chain, r.ToAddress, r.Vyn20Id, r.TxPoint));
    w.Delete(keys::Held(r.Chain, r.ToAddress, r.Vyn20Id, r.TxPoint));
  }
  if (!r.OperationTx.empty()) w.Delete(keys::Pending(r.Chain, r.OperationTx, r.TxPoint));
  if (r.BlockHeight > 0 && !r.Chain.empty())
    w.Delete(keys::BlockCreated(r.Chain, r.BlockHeight, r.TxPoint));
}

Result<Vyn20Utxo> GetPointTokenUtxo(const TokenWrites& w, const std::string& point,
                                    const std::string& token_id) {
  // Only NotFound moves on to the main record; any other read error is returned as it is.
  auto r = w.GetRecord<Vyn20Utxo>(keys::PointToken(point, token_id));
  if (r.ok() || !r.status().IsNotFound()) return r;
  auto main = w.GetRecord<Vyn20Utxo>(keys::Utxo(point));
  // A main record of another token means this token has nothing here, reported as NotFound like a
  // missing key.
  if (main.ok() && main->Vyn20Id != token_id)
    return Status::NotFound("no record of " + token_id + " at " + point);
  return main;
}

void SaveVyn20Pin(TokenWrites& w, const std::vector<Vyn20Utxo>& records) {
  // Taken by value so the amount can be summed with the stored record below before staging.
  for (Vyn20Utxo r : records) {
    if (r.Status == kSpent) {
      log::Printf("[WARN] SaveVyn20Pin: skipping spent UTXO %s, use DeleteVyn20Utxo instead",
                  r.TxPoint.c_str());
      continue;
    }
    auto stored = GetPointTokenUtxo(w, r.TxPoint, r.Vyn20Id);
    // NotFound and InvalidArgument both mean "nothing to merge"; any other lookup failure is only
    // logged, and the record is then written as if the point held nothing.
    if (!stored.ok() && !stored.status().IsNotFound() &&
        stored.status().code() != StatusCode::kInvalidArgument) {
      log::Printf("[WARN] SaveVyn20Pin: error checking existing UTXO %s: %s", r.TxPoint.c_str(),
                  stored.status().message().c_str());
    }
    if (stored.ok()) {
      const Vyn20Utxo& old = *stored;
      if (old.Status == kTeleportPending) {
        // Example: stored at height 100, new record at 120, so the stored record is rewritten with
        // height 120 and its own status and amount; a new record at 90 or 100 changes nothing.
        // Only the main, per-point and receiver income entries are rewritten here.
        if (old.BlockHeight < r.BlockHeight) {
          log::Printf(
              "[INFO] SaveVyn20Pin: UTXO %s is TeleportPending, only updating BlockHeight "
              "from %lld to %lld",
              r.TxPoint.c_str(), static_cast<long long>(old.BlockHeight),
              static_cast<long long>(r.BlockHeight));
          Vyn20Utxo moved = old;
          moved.BlockHeight = r.BlockHeight;
          const std::string json = json::Encode(moved);
          w.Put(keys::Utxo(r.TxPoint), json);
          w.Put(keys::PointToken(r.TxPoint, moved.Vyn20Id), json);
          if (!moved.ToAddress.empty())
            w.Put(keys::Income(moved.ToAddress, moved.Vyn20Id, r.TxPoint), json);
        } else {
          log::Printf(
              "[INFO] SaveVyn20Pin: skipping UTXO %s, already TeleportPending with "
              "BlockHeight=%lld",
              r.TxPoint.c_str(), static_cast<long long>(old.BlockHeight));
        }
        continue;
      }
      if (Confirmed(old.Status) && Pending(r.Status)) {
        log::Printf("[INFO] SaveVyn20Pin: keeping confirmed UTXO %s of %s over a pending record",
                    r.TxPoint.c_str(), r.Vyn20Id.c_str());
        continue;
      }
      // Two operations of one transaction can credit one output (a mint and a transfer's
      // change): available amounts of a token at a point add up whatever made them.
      if (old.Status == r.Status && !r.Vyn20Id.empty() &&
          (old.VynOption == r.VynOption || r.Status == kAvailable))
        r.AmtChange += old.AmtChange;
    }
    // Example: stored available 30, new available 20 of the same token at the point, so the staged
    // record carries 50; with differing statuses the new record replaces the stored one unchanged.
    StageIndexes(w, stored.ok() ? std::optional<Vyn20Utxo>(*stored) : std::nullopt, r);
  }
}

// Each point's per-point entries are read in one prefix scan; only when that scan finds no entry
// at all, even an undecodable or filtered one, is the main record consulted. A scan or read
// failure other than NotFound aborts the whole list.
Result<std::vector<Vyn20Utxo>> GetVyn20UtxoByOutPutList(const TokenWrites& w,
                                                        const std::vector<std::string>& points,
                                                        bool /*mempool*/) {
  std::vector<Vyn20Utxo> out;
  for (const std::string& p : points) {
    bool any = false;
    Status s = w.ScanPrefix(keys::PointTokenPrefix(p), [&](std::string_view, std::string_view v) {
      any = true;
      auto r = json::Decode<Vyn20Utxo>(v);
      if (!r.ok()) {
        log::Printf("Unmarshal vyn20 utxo error: %s", r.status().message().c_str());
      } else if (r->TxPoint == p && r->Status >= kAvailable && r->Status <= kMempoolPending) {
        out.push_back(std::move(*r));
      }
      return true;
    });
    if (!s.ok()) return s;
    if (any) continue;
    // A point saved before the per-point entries existed has its main record only.
    auto raw = w.Get(keys::Utxo(p));
    if (!raw.ok()) {
      if (raw.status().IsNotFound()) continue;
      return raw.status();
    }
    auto r = json::Decode<Vyn20Utxo>(*raw);
    if (!r.ok()) {
      log::Printf("Unmarshal vyn20 utxo error: %s", r.status().message().c_str());
      continue;
    }
    if (r->Status >= kAvailable && r->Status <= kMempoolPending) out.push_back(std::move(*r));
  }
  return out;
}

Result<Vyn20Utxo> GetVyn20UtxoByTxPoint(const TokenWrites& w, const std::string& point,
                                        bool only_unspent) {
  // Reads the main record only, so at a point holding several tokens this is the last one written
  // there.
  auto raw = w.Get(keys::Utxo(point));
  if (!raw.ok()) return raw.status();
  auto r = json::Decode<Vyn20Utxo>(*raw);
  if (!r.ok()) return r.status().Wrap("unmarshal vyn20 utxo error");
  if (only_unspent && r->Status == kSpent) return Status::Error("utxo already spent");
  return r;
}

void UpdateVyn20Utxo(TokenWrites& w, const std::vector<Vyn20Utxo>& records, bool /*mempool*/) {
  for (const Vyn20Utxo& r : records) {
    const std::string main = keys::Utxo(r.TxPoint);
    const std::string point = keys::PointToken(r.TxPoint, r.Vyn20Id);
    const std::string income = keys::Income(r.ToAddress, r.Vyn20Id, r.TxPoint);
    const std::string available = keys::Available(r.Chain, r.ToAddress, r.Vyn20Id, r.TxPoint);
    const std::optional<Vyn20Utxo> old = StoredPointRecord(w, r);
    // A spent record leaves the store entirely: the pending and held entries go through the stored
    // record, because their keys depend on its operation and owner.
    if (r.Status == kSpent) {
      if (old && old->Status == kMempoolPending && !old->OperationTx.empty())
        w.Delete(keys::Pending(old->Chain, old->OperationTx, old->TxPoint));
      if (old && HeldByUnconfirmed(*old))
        w.Delete(keys::Held(old->Chain, old->ToAddress, old->Vyn20Id, old->TxPoint));
      w.Delete(main);
      w.Delete(point);
      w.Delete(income);
      w.Delete(available);
      continue;
    }
    const std::string json = json::Encode(r);
    w.Put(main, json);
    w.Put(point, json);
    // Written as given with no merge; the available entry is put or removed to match the new
    // status.
    if (!r.ToAddress.empty()) w.Put(income, json);
    if (r.Status == kAvailable && !r.ToAddress.empty()) {
      w.Put(available, json);
    } else {
      w.Delete(available);
    }
    StageStateIndexes(w, old, r);
  }
}

void UpdateUtxosBlockHeight(TokenWrites& w, const std::vector<Vyn20Utxo>& records, int64_t height) {
  std::vector<Vyn20Utxo> copies;
  for (const Vyn20Utxo& r : records) {
    // Only mempool records (height -1) move into the block. A pending record with a negative
    // amount becomes spent, one with a positive amount becomes available, and one with zero stays
    // pending.
    if (r.BlockHeight != -1) continue;
    Vyn20Utxo c = r;
    c.BlockHeight = height;
    if (c.Status == kMempoolPending) {
      if (c.AmtChange.Sign() < 0) c.Status = kSpent;
      if (c.AmtChange.Sign() > 0) c.Status = kAvailable;
    }
    copies.push_back(std::move(c));
  }
  if (!copies.empty()) SaveVyn20Pin(w, copies);
}

// Two passes: the operation index keys give the points (the key minus the prefix), then each
// point's per-point entries are filtered. Example: for txid "ab" a record at "ab:1" is kept even
// if another transaction's OperationTx is on it, and a record at "cd:0" only if its OperationTx is
// "ab".
Result<std::vector<Vyn20Utxo>> OperationRecords(const TokenWrites& w, const std::string& txid) {
  std::vector<std::string> points;
  const std::string prefix = keys::OperationPrefix(txid);
  Status s = w.ScanPrefix(prefix, [&](std::string_view k, std::string_view) {
    points.emplace_back(k.substr(prefix.size()));
    return true;
  });
  if (!s.ok()) return s;
  const std::string own_prefix = txid + ":";
  std::vector<Vyn20Utxo> out;
  for (const std::string& p : points) {
    s = w.ScanPrefix(keys::PointTokenPrefix(p), [&](std::string_view, std::string_view v) {
      auto r = json::Decode<Vyn20Utxo>(v);
      if (r.ok() && r->TxPoint == p &&
          (r->OperationTx == txid || r->TxPoint.rfind(own_prefix, 0) == 0))
        out.push_back(std::move(*r));
      return true;
    });
    if (!s.ok()) return s;
  }
  return out;
}

namespace {

// A transfer's own records: made or consumed by it, not a mint, deploy or teleport of the same
// transaction.
template <typename Take>
Status ScanOperation(const TokenWrites& w, const std::string& txid, bool mempool, Take take) {
  auto records = OperationRecords(w, txid);
  if (!records.ok()) return records.status();
  for (Vyn20Utxo& r : *records) {
    if (r.OperationTx != txid || r.VynOption != "data-transfer") continue;
    // The mempool stage takes height -1 only and a block stage height 0 or more, so
    // CheckOperationtxAll in a block also returns records at height 0 and pending ones.
    const bool stage = mempool ? r.BlockHeight == -1 : r.BlockHeight >= 0;
    if (!stage) continue;
    // A false return from take ends the scan; CheckOperationtx uses it to stop at the first match.
    if (!take(std::move(r))) break;
  }
  return Status::OK();
}

}  // namespace

Result<std::optional<Vyn20Utxo>> CheckOperationtx(const TokenWrites& w, const std::string& txid,
                                                  bool mempool) {
  std::optional<Vyn20Utxo> found;
  Status s = ScanOperation(w, txid, mempool, [&](Vyn20Utxo r) {
    // In a block, records still pending are the unconfirmed stage's, not this one's.
    if (!mempool && (r.BlockHeight < 1 || r.Status == kMempoolPending)) return true;
    found = std::move(r);
    return false;
  });
  if (!s.ok()) return s;
  return found;
}

Result<std::vector<Vyn20Utxo>> CheckOperationtxAll(const TokenWrites& w, const std::string& txid,
                                                   bool mempool) {
  std::vector<Vyn20Utxo> out;
  Status s = ScanOperation(w, txid, mempool, [&](Vyn20Utxo r) {
    out.push_back(std::move(r));
    return true;
  });
  if (!s.ok()) return s;
  return out;
}

}  // namespace kiv::vyn20
