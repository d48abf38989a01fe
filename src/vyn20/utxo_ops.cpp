#include "vyn20/utxo_ops.h"

#include "common/log.h"
#include "vyn20/keys.h"

namespace kiv::vyn20 {
namespace {

void StageIndexes(TokenWrites& w, const Vyn20Utxo& r) {
  const std::string json = json::Encode(r);
  w.Put(keys::Utxo(r.TxPoint), json);
  if (!r.Vyn20Id.empty()) w.Put(keys::PointToken(r.TxPoint, r.Vyn20Id), json);
  if (!r.ToAddress.empty()) w.Put(keys::Income(r.ToAddress, r.Vyn20Id, r.TxPoint), json);
  if (!r.FromAddress.empty() &&
      (r.FromAddress != r.ToAddress || r.Status == kTeleportPending || r.Status == kMempoolPending))
    w.Put(keys::Income(r.FromAddress, r.Vyn20Id, r.TxPoint), json);
  if (r.Status == kAvailable && !r.ToAddress.empty())
    w.Put(keys::Available(r.Chain, r.ToAddress, r.Vyn20Id, r.TxPoint), json);
  if (r.BlockHeight > 0 && !r.Chain.empty())
    w.Put(keys::BlockCreated(r.Chain, r.BlockHeight, r.TxPoint), "1");
}

bool Confirmed(int status) {
  return status == kAvailable;
}
bool Pending(int status) {
  return status == kMintPending || status == kMempoolPending;
}

}  // namespace

Result<Vyn20Utxo> GetPointTokenUtxo(const TokenWrites& w, const std::string& point,
                                    const std::string& token_id) {
  auto r = w.GetRecord<Vyn20Utxo>(keys::PointToken(point, token_id));
  if (r.ok() || !r.status().IsNotFound()) return r;
  auto main = w.GetRecord<Vyn20Utxo>(keys::Utxo(point));
  if (main.ok() && main->Vyn20Id != token_id)
    return Status::NotFound("no record of " + token_id + " at " + point);
  return main;
}

void SaveVyn20Pin(TokenWrites& w, const std::vector<Vyn20Utxo>& records) {
  for (Vyn20Utxo r : records) {
    if (r.Status == kSpent) {
      log::Printf("[WARN] SaveVyn20Pin: skipping spent UTXO %s, use DeleteVyn20Utxo instead",
                  r.TxPoint.c_str());
      continue;
    }
    auto stored = GetPointTokenUtxo(w, r.TxPoint, r.Vyn20Id);
    if (!stored.ok() && !stored.status().IsNotFound() &&
        stored.status().code() != StatusCode::kInvalidArgument) {
      log::Printf("[WARN] SaveVyn20Pin: error checking existing UTXO %s: %s", r.TxPoint.c_str(),
                  stored.status().message().c_str());
    }
    if (stored.ok()) {
      const Vyn20Utxo& old = *stored;
      if (old.Status == kTeleportPending) {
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
      if (old.Status == r.Status && old.VynOption == r.VynOption && !r.Vyn20Id.empty())
        r.AmtChange += old.AmtChange;
    }
    StageIndexes(w, r);
  }
}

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
    if (r.Status == kSpent) {
      w.Delete(main);
      w.Delete(point);
      w.Delete(income);
      w.Delete(available);
      continue;
    }
    const std::string json = json::Encode(r);
    w.Put(main, json);
    w.Put(point, json);
    if (!r.ToAddress.empty()) w.Put(income, json);
    if (r.Status == kAvailable && !r.ToAddress.empty()) {
      w.Put(available, json);
    } else {
      w.Delete(available);
    }
  }
}

void UpdateUtxosBlockHeight(TokenWrites& w, const std::vector<Vyn20Utxo>& records, int64_t height) {
  std::vector<Vyn20Utxo> copies;
  for (const Vyn20Utxo& r : records) {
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

namespace {

template <typename Take>
Status ScanOperation(const TokenWrites& w, const std::string& txid, bool mempool, Take take) {
  const std::string point_prefix = txid + ":";
  return w.ScanPrefix("vyn20_utxo_", [&](std::string_view, std::string_view v) {
    auto r = json::Decode<Vyn20Utxo>(v);
    if (!r.ok()) return true;
    if (r->TxPoint.rfind(point_prefix, 0) != 0 && r->OperationTx != txid) return true;
    const bool stage = mempool ? r->BlockHeight == -1 : r->BlockHeight >= 0;
    if (!stage) return true;
    return take(std::move(*r));
  });
}

}  // namespace

Result<std::optional<Vyn20Utxo>> CheckOperationtx(const TokenWrites& w, const std::string& txid,
                                                  bool mempool) {
  std::optional<Vyn20Utxo> found;
  Status s = ScanOperation(w, txid, mempool, [&](Vyn20Utxo r) {
    if (!mempool && r.BlockHeight < 1) return true;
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
