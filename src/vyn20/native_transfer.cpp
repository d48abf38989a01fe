/*
 * Moves token outputs spent by transactions that carry no transfer of their own, and repairs
 * pending spends. handleNativTransfer reads the token outputs at a block's spent points. In the
 * first passes it reverts pending spends by unconfirmed operations the block does not carry. It
 * then asks env.native_spends for the spending transactions and applies each through
 * ApplyNativeSpend in its own committed batch. Reverter walks an unconfirmed operation's records,
 * deleting its outputs, restoring its inputs, failing its history, and recursing into operations
 * that spent those outputs. FixPendingUtxoStatus groups the pending index by operation and marks
 * inputs spent once the operation's output 0 is confirmed.
 */
#include "vyn20/native_transfer.h"

#include <map>

#include "common/log.h"
#include "vyn20/history.h"
#include "vyn20/keys.h"
#include "vyn20/movement.h"
#include "vyn20/tick_ops.h"
#include "vyn20/utxo_ops.h"

namespace kiv::vyn20 {
namespace {

// A record that can move: not locked by a teleport, not a deploy's marker.
bool Movable(const Vyn20Utxo& r, bool every_tx) {
  // Deploy markers are not movable. The sweep takes only available outputs; the earlier passes
  // also take pending ones.
  if (r.VynOption == "deploy") return false;
  if (every_tx) return r.Status == kAvailable;
  return r.Status == kAvailable || r.Status == kMempoolPending;
}

// Each token among the movable inputs becomes one record for the receiver at the spending
// transaction's output 0, summing absolute amounts; e.g. inputs of token t with 5 and -3 give one
// record of 8.
Status ApplyNativeSpend(const LedgerEnv& env, const std::string& chain, int64_t height,
                        const adapter::NativeSpend& spend, bool every_tx) {
  TokenWrites w(env.db->VynDb());
  // Reread inside this batch so the movability filter sees the current records.
  auto found = GetVyn20UtxoByOutPutList(w, spend.spent_points, false);
  if (!found.ok()) return found.status();
  std::vector<Vyn20Utxo> inputs;
  for (Vyn20Utxo& r : *found) {
    if (Movable(r, every_tx)) inputs.push_back(std::move(r));
  }
  if (inputs.empty()) return Status::OK();
  std::vector<Vyn20Utxo> received;
  std::map<std::string, size_t> at;
  for (const Vyn20Utxo& in : inputs) {
    auto [it, fresh] = at.emplace(in.Vyn20Id, received.size());
    if (!fresh) {
      received[it->second].AmtChange += in.AmtChange.Abs();
      continue;
    }
    Vyn20Utxo r = in;
    r.VynOption = "native-transfer";
    r.FromAddress = in.ToAddress;
    r.ToAddress = spend.receiver;
    r.BlockHeight = height;
    r.TxPoint = spend.txid + ":0";
    r.Timestamp = spend.time;
    r.Chain = chain;
    r.Msg = "native-transfer";
    r.OperationTx = spend.txid;
    r.Status = kAvailable;
    r.SpentAtHeight = 0;
    r.AmtChange = in.AmtChange.Abs();
    received.push_back(std::move(r));
  }
  // Accounts are collected before the inputs are marked spent, covering every sender and the
  // receiver.
  std::set<AccountKey> accounts;
  CollectAccounts(inputs, accounts);
  CollectAccounts(received, accounts);
  for (const Vyn20Utxo& in : inputs) {
    // A failed spent mark is only logged; the transfer still goes ahead.
    if (Status s =
            MarkUtxoAsSpent(w, in.TxPoint, in.ToAddress, in.Vyn20Id, in.Chain, height, spend.txid);
        !s.ok())
      log::Printf("[ERROR] MarkUtxoAsSpent failed for native transfer %s: %s", spend.txid.c_str(),
                  s.message().c_str());
  }
  SaveVyn20Pin(w, received);
  Movement m;
  m.txid = spend.txid;
  m.chain = chain;
  m.out_type = m.in_type = "native_transfer";
  m.height = height;
  m.time = spend.time;
  m.spends = inputs;
  m.created = received;
  // Entries the unconfirmed stage already wrote for this movement are kept, not written again.
  if (!MovementHistorySaved(w, m)) {
    SaveMovementHistory(w, m);
  } else {
    log::Printf(
        "[DEBUG] ProcessNativeTransferSuccess: mempool记录已存在，跳过Transaction记录创建, tx=%s",
        spend.txid.c_str());
  }
  // The receiver's pending incoming amounts at the new points are cleared before the balances are
  // rebuilt.
  for (const Vyn20Utxo& r : received) DeleteTransferPendingIn(w, r.TxPoint, r.ToAddress);
  KIV_RETURN_IF_ERROR(RebuildBalances(w, accounts, spend.txid, height, spend.time));
  return w.Commit();
}

}  // namespace

Status handleNativTransfer(const LedgerEnv& env, const std::string& chain, int64_t height,
                           const std::set<std::string>& transfer_txids,
                           const std::vector<std::string>& spent_points, bool every_tx) {
  // Nothing to do without spent points or a native_spends source.
  if (spent_points.empty() || !env.native_spends) return Status::OK();
  auto found = GetVyn20UtxoByOutPutList(TokenWrites(env.db->VynDb()), spent_points, false);
  if (!found.ok()) return found.status();
  if (found->empty()) return Status::OK();
  // In a block's first passes, a pending output whose operation is not among the block's transfers
  // was spent by something the block overrules. Those operations are reverted and committed, and
  // the outputs are read again.
  if (!every_tx && height > 0) {
    std::vector<Vyn20Utxo> overruled;
    for (const Vyn20Utxo& r : *found) {
      // An empty OperationTx also counts as overruled.
      if (r.Status == kMempoolPending &&
          (r.OperationTx.empty() || transfer_txids.count(r.OperationTx) == 0))
        overruled.push_back(r);
    }
    if (!overruled.empty()) {
      TokenWrites w(env.db->VynDb());
      if (Status s = CleanMempoolNativeTransfer(w, overruled); !s.ok()) {
        log::Printf("[ERROR] handleNativTransfer: CleanMempoolNativeTransfer failed: %s",
                    s.message().c_str());
        return s;
      }
      KIV_RETURN_IF_ERROR(w.Commit());
      found = GetVyn20UtxoByOutPutList(TokenWrites(env.db->VynDb()), spent_points, false);
      if (!found.ok()) return found.status();
    }
  }
  std::unordered_set<std::string> points;
  for (const Vyn20Utxo& r : *found) {
    // Only the points of movable outputs are handed to native_spends.
    if (Movable(r, every_tx)) points.insert(r.TxPoint);
  }
  if (points.empty()) return Status::OK();
  for (const adapter::NativeSpend& spend :
       env.native_spends(chain, height, points, transfer_txids, every_tx)) {
    // Stops at the first failing spend; the batches of earlier spends are already committed.
    if (Status s = ApplyNativeSpend(env, chain, height, spend, every_tx); !s.ok()) {
      log::Printf("[ERROR] ProcessNativeTransferSuccess failed for tx %s: %s", spend.txid.c_str(),
                  s.message().c_str());
      return s;
    }
  }
  return Status::OK();
}

namespace {

// reverted stops an operation from being reverted twice across recursion and several outputs.
// accounts gathers every owner whose balance must be recalculated.
struct Reverter {
  TokenWrites& w;
  std::set<std::string> reverted;
  std::set<AccountKey> accounts;

  // Puts an input back with its absolute amount. An input that is itself an unconfirmed
  // operation's output (height -1) stays pending under the txid of its point, e.g. "abc:0" gives
  // "abc".
  void Restore(const Vyn20Utxo& r) {
    Vyn20Utxo back = r;
    back.AmtChange = r.AmtChange.Abs();
    if (r.BlockHeight == -1) {
      // The output of an operation still unconfirmed stays pending with it.
      back.Status = kMempoolPending;
      back.OperationTx = r.TxPoint.substr(0, r.TxPoint.find(':'));
    } else {
      back.Status = kAvailable;
      back.OperationTx.clear();
    }
    WritePointRecord(w, back);
    if (!back.ToAddress.empty()) accounts.emplace(back.Chain, back.ToAddress, back.Vyn20Id);
  }

  Status Revert(const std::string& op) {
    // The set insert makes a repeated or cyclic reference return at once.
    if (!reverted.insert(op).second) return Status::OK();
    auto records = OperationRecords(w, op);
    if (!records.ok()) return records.status();
    const std::string own_prefix = op + ":";
    for (const Vyn20Utxo& r : *records) {
      // Records the operation created (height -1, points starting with "op:") are deleted; records
      // it held pending are its inputs and are restored.
      if (r.BlockHeight == -1 && r.TxPoint.rfind(own_prefix, 0) == 0) {
        DeletePointRecord(w, r);
        DeleteTransferPendingIn(w, r.TxPoint, r.ToAddress);
        // An operation that spent this unconfirmed output cannot confirm either.
        if (r.Status == kMempoolPending && !r.OperationTx.empty() && r.OperationTx != op)
          KIV_RETURN_IF_ERROR(Revert(r.OperationTx));
      } else if (r.OperationTx == op && r.Status == kMempoolPending) {
        Restore(r);
      }
    }
    std::vector<std::string> entries;
    KIV_RETURN_IF_ERROR(
        w.ScanPrefix(keys::HistoryByTxidPrefix(op), [&](std::string_view, std::string_view v) {
          entries.emplace_back(v);
          return true;
        }));
    // Keys are collected during the scan and rewritten after it; only unconfirmed entries (height
    // -1) are marked failed.
    for (const std::string& primary : entries) {
      auto e = w.GetRecord<Vyn20Transaction>(primary);
      if (!e.ok() || e->BlockHeight != -1) continue;
      e->Status = -1;
      w.PutRecord(primary, *e);
    }
    return Status::OK();
  }
};

}  // namespace

// Outputs that are not pending are ignored, and a pending output without an operation is restored
// alone. Balances are recomputed once per account after all reverts.
Status CleanMempoolNativeTransfer(TokenWrites& w, const std::vector<Vyn20Utxo>& outputs) {
  Reverter rv{w, {}, {}};
  for (const Vyn20Utxo& r : outputs) {
    if (r.Status != kMempoolPending) continue;
    if (r.OperationTx.empty()) {
      rv.Restore(r);
    } else {
      KIV_RETURN_IF_ERROR(rv.Revert(r.OperationTx));
    }
  }
  for (const auto& [chain, address, token] : rv.accounts)
    KIV_RETURN_IF_ERROR(RecalculateBalance(w, chain, address, token));
  return Status::OK();
}

Result<int> FixPendingUtxoStatus(store::KvStore& vyn, const std::string& chain) {
  const std::string prefix = keys::PendingPrefix(chain);
  std::map<std::string, std::vector<std::string>> groups;  // operation -> points
  Status s =
      vyn.ScanPrefix(prefix, store::Direction::kForward, [&](std::string_view k, std::string_view) {
        // The key rest is split at the first underscore into operation and point; e.g. "abc_def:1"
        // files point "def:1" under "abc". Keys without an underscore are skipped.
        std::string_view rest = k.substr(prefix.size());
        const size_t cut = rest.find('_');
        if (cut == std::string_view::npos) return true;
        groups[std::string(rest.substr(0, cut))].emplace_back(rest.substr(cut + 1));
        return true;
      });
  if (!s.ok()) return s;
  int fixed = 0;
  for (const auto& group : groups) {
    // Named, not bound: a lambda below refers to the operation.
    const std::string& op = group.first;
    const std::vector<std::string>& points = group.second;
    // Each operation gets its own batch, committed after its accounts are recalculated. An
    // operation whose output 0 is missing or unconfirmed is left for a later call.
    TokenWrites w(vyn);
    auto out0 = GetVyn20UtxoByTxPoint(w, op + ":0", false);
    if (!out0.ok() || out0->BlockHeight <= 0) continue;
    log::Printf(
        "[VYN20] FixPendingUtxoStatus: confirming transfer tx=%s, spent=%d, outputHeight=%lld",
        op.c_str(), static_cast<int>(points.size()), static_cast<long long>(out0->BlockHeight));
    std::set<AccountKey> accounts;
    int spent = 0;
    for (const std::string& p : points) {
      std::vector<Vyn20Utxo> pending;
      bool held = false;
      KIV_RETURN_IF_ERROR(
          w.ScanPrefix(keys::PointTokenPrefix(p), [&](std::string_view, std::string_view v) {
            auto r = json::Decode<Vyn20Utxo>(v);
            // Only records at exactly this point, pending and held by this operation, count.
            if (!r.ok() || r->TxPoint != p || r->Status != kMempoolPending || r->OperationTx != op)
              return true;
            held = true;
            // The operation's inputs, not outputs of its own still waiting for its block.
            if (r->BlockHeight != -1) pending.push_back(std::move(*r));
            return true;
          }));
      // A pending key with no record held by the operation is removed.
      if (!held) w.Delete(keys::Pending(chain, op, p));  // left behind
      for (const Vyn20Utxo& r : pending) {
        KIV_RETURN_IF_ERROR(
            MarkUtxoAsSpent(w, p, r.ToAddress, r.Vyn20Id, r.Chain, out0->BlockHeight, op));
        // The pending incoming amount is cleared under the record's FromAddress.
        DeleteTransferPendingIn(w, p, r.FromAddress);
        if (!r.ToAddress.empty()) accounts.emplace(r.Chain, r.ToAddress, r.Vyn20Id);
        ++spent;
      }
    }
    for (const auto& [c, address, token] : accounts)
      KIV_RETURN_IF_ERROR(RecalculateBalance(w, c, address, token));
    KIV_RETURN_IF_ERROR(w.Commit());
    // Counts inputs marked spent, not operations.
    fixed += spent;
  }
  return fixed;
}

}  // namespace kiv::vyn20
