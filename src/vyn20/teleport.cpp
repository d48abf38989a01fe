/*
 * Carries one teleport transfer item from its source chain to its target chain through a stored
 * state machine. The steps lock the source output, check the arrival and stage an incoming amount,
 * wait for both sides to be in blocks, mark the source spent, create the target output with its
 * history, check both outputs and finalize. Each successful step commits the ledger writes
 * together with the TeleportTransaction record, so a later call resumes from the last committed
 * state. A transfer whose arrival is unknown waits in the pending queue with its source locked.
 * RetryStuckTeleports and ResumeTeleportsOfCoord run stored transactions again through
 * ProcessTeleportV2.
 */
#include "vyn20/teleport.h"

#include "common/log.h"
#include "vyn20/history.h"
#include "vyn20/keys.h"
#include "vyn20/movement.h"
#include "vyn20/deploy.h"
#include "vyn20/teleport_intake.h"
#include "vyn20/teleport_store.h"
#include "vyn20/utxo_ops.h"

namespace kiv::vyn20 {
namespace {

// Lifetime of an unconfirmed queue entry, in the units of env.now(): an entry created at 1000 gets
// ExpireAt 87400, while a confirmed one gets 0.
constexpr int64_t kPendingLifetime = 86400;

// Formats a log pattern that takes exactly two %s arguments.
std::string F(const char* fmt, const std::string& a, const std::string& b) {
  return log::Format(fmt, a.c_str(), b.c_str());
}

// References for one run. The Run is const, but the steps still change the transaction and the
// writes through tx and w. A Run must not outlive the objects passed to ProcessTeleportV2.
struct Run {
  const LedgerEnv& env;
  TokenWrites& w;
  const pin::PinInscription& pin;
  const Vyn20TeleportTransferData& item;
  TeleportTransaction& tx;
  int64_t now() const { return env.now(); }
};

// The source is this teleport's to move: available, or already locked or spent by this very
// transfer (its own earlier effect, found again after a restart or from the queue).
bool OwnLock(const Vyn20Utxo& r, const std::string& txid) {
  return r.Status == kTeleportPending && r.OperationTx == txid;
}

// An output with no owner address has no account to rebuild. Otherwise only the one account of
// chain, owner and token id is rebuilt, stamped with the output's OperationTx, height and
// timestamp.
Status Rebalance(TokenWrites& w, const Vyn20Utxo& r) {
  if (r.ToAddress.empty()) return Status::OK();
  std::set<AccountKey> accounts{{r.Chain, r.ToAddress, r.Vyn20Id}};
  return RebuildBalances(w, accounts, r.OperationTx, r.BlockHeight, r.Timestamp);
}

// Locks the source output for the transfer, unless it already holds that lock.
Status LockSource(TokenWrites& w, Vyn20Utxo source, const std::string& txid,
                  const std::string& coord) {
  // Locking again after a restart leaves both the record and the balance untouched.
  if (OwnLock(source, txid)) return Status::OK();
  source.Status = kTeleportPending;
  source.OperationTx = txid;
  source.Msg = "teleport locked, coord=" + coord;
  UpdateVyn20Utxo(w, {source}, false);
  // The owner's balance is rebuilt because the output's status has just changed.
  return Rebalance(w, source);
}

Result<Vyn20Utxo> FindOwnSource(const Run& r, const Decimal& amount) {
  auto source = findTeleportSourceUtxo(r.env, r.w, r.pin, r.item.Id, amount);
  if (!source.ok()) {
    // Retryable errors are passed on unwrapped, so the callers' IsRetryable checks still see them;
    // other errors get context added.
    if (IsRetryable(source.status())) return source.status();
    return source.status().Wrap("find source UTXO failed");
  }
  // Besides an available output, only this transfer's own lock is accepted; a spent output or
  // another pending state is rejected with its code, e.g. "status=-1".
  if (source->Status != kAvailable && !OwnLock(*source, r.pin.GenesisTransaction))
    return Status::Error("source UTXO not available: status=" + std::to_string(source->Status));
  return source;
}

// No arrival yet: the transfer waits in the queue with its source locked, so the output the
// chain has spent cannot be spent again in the ledger meanwhile.
Status QueueForArrival(const Run& r) {
  const std::string& txid = r.pin.GenesisTransaction;
  const std::string& coord = r.item.Coord;
  auto source = FindOwnSource(r, r.tx.Amount);
  if (!source.ok()) return source.status();
  // There is one queue entry per coord. This lookup decides between adding this transfer,
  // refreshing its own earlier entry, or refusing a second transfer to the same coord.
  auto queued = GetPendingTeleport(r.w, coord);
  if (queued.ok() && queued->SourceTxId != txid) {
    // The first transfer to name an arrival keeps its place.
    return Status::Error("coord " + coord + " already awaited by transfer " + queued->SourceTxId);
  }
  // The source is locked before the queue entry is written, and a failed lock stops the queueing.
  KIV_RETURN_IF_ERROR(LockSource(r.w, *source, txid, coord));
  // While it waits, the queue entry stands for the transfer. Any stored transaction record under
  // this id is removed, and ProcessTeleportV2 then commits the writes without saving a new one.
  DeleteTeleportTransaction(r.w, r.tx.ID);
  const bool confirmed = r.pin.GenesisHeight > 0;
  if (queued.ok()) {
    log::Printf("[TeleportV2] \xE2\x8F\xB8\xEF\xB8\x8F  Already in pending queue, coord=%s. "
                "Skipping duplicate save.",
                coord.c_str());
    // A transfer confirmed since it was queued keeps its confirmed copy and no longer expires.
    if (confirmed && queued->ExpireAt != 0) {
      queued->PinNodeJson = json::Encode(r.pin);
      queued->ExpireAt = 0;
      SavePendingTeleport(r.w, *queued);
    }
    // A repeat still reports the wait, because the suffix keeps kWaitingForArrival in the message,
    // which is all IsWaitingForArrival looks for.
    return Status::Error(std::string(kWaitingForArrival) + " (already in pending queue)");
  }
  log::Printf("[TeleportV2] \xE2\x8F\xB8\xEF\xB8\x8F  Arrival not found yet, coord=%s. Saving to "
              "pending queue...",
              coord.c_str());
  PendingTeleport p;
  p.Coord = coord;
  p.Type = "transfer";
  p.SourceTxId = txid;
  p.SourcePinId = r.pin.Id;
  p.SourceChain = r.pin.ChainName;
  p.TargetChain = r.item.Chain;
  p.Data = r.item;
  p.PinNodeJson = json::Encode(r.pin);
  p.CreatedAt = r.now();
  // Only an unconfirmed transfer gets an expiry; see kPendingLifetime.
  p.ExpireAt = confirmed ? 0 : p.CreatedAt + kPendingLifetime;
  SavePendingTeleport(r.w, p);
  return Status::Error(kWaitingForArrival);
}

Status StepLockSource(const Run& r) {
  log::Printf("[TeleportV2] Step 1: Locking source UTXO");
  TeleportTransaction& tx = r.tx;
  // The arrival is looked up under the item's coord; if there is none yet, the transfer goes to
  // the queue instead of failing.
  auto arrival = GetVyn20ArrivalByPinId(r.w, r.item.Coord);
  if (!arrival.ok()) return QueueForArrival(r);
  // The arrival must still be pending and agree with the item on token id, amount and target
  // chain; any difference fails the step rather than waiting.
  if (arrival->Status != kArrivalPending)
    return Status::Error("arrival not pending (pre-check failed): status=" +
                         std::to_string(arrival->Status));
  if (arrival->TickId != r.item.Id)
    return Status::Error(F("tickId mismatch: arrival=%s, teleport=%s", arrival->TickId, r.item.Id));
  if (arrival->Amount != tx.Amount)
    return Status::Error(F("amount mismatch: arrival=%s, teleport=%s", arrival->Amount.String(),
                           tx.Amount.String()));
  if (arrival->Chain != r.item.Chain)
    return Status::Error(F("chain mismatch: arrival=%s, teleport=%s", arrival->Chain, r.item.Chain));
  // The target address and height come from the arrival, not from the transfer item.
  tx.ToAddress = arrival->ToAddress;
  tx.TargetBlockHeight = arrival->BlockHeight;
  auto source = FindOwnSource(r, tx.Amount);
  if (!source.ok()) return source.status();
  // The locked source's point serves as both the source and the asset outpoint that
  // StepVerifyArrival compares with the arrival's AssetOutpoint.
  tx.SourceOutpoint = tx.AssetOutpoint = source->TxPoint;
  tx.Tick = source->Tick;
  KIV_RETURN_IF_ERROR(LockSource(r.w, *source, r.pin.GenesisTransaction, r.item.Coord));
  // The state recorded here selects the next case in ExecuteTeleportStateMachine.
  tx.AddStateChange(kTeleportSourceLocked, true, "", "lock", r.now());
  log::Printf("[TeleportV2] \xE2\x9C\x85 Source UTXO locked: %s", tx.SourceOutpoint.c_str());
  return Status::OK();
}

Status StepVerifyArrival(const Run& r) {
  log::Printf("[TeleportV2] Step 2: Setting up target chain PendingIn");
  TeleportTransaction& tx = r.tx;
  // The arrival is read again because this step may run in a later call, after a commit or a
  // restart.
  auto arrival = GetVyn20ArrivalByPinId(r.w, tx.Coord);
  if (!arrival.ok()) return arrival.status().Wrap("arrival not found");
  if (arrival->Status != kArrivalPending)
    return Status::Error("arrival not pending: status=" + std::to_string(arrival->Status));
  if (arrival->AssetOutpoint != tx.SourceOutpoint)
    return Status::Error(F("assetOutpoint mismatch: arrival=%s, source=%s", arrival->AssetOutpoint,
                           tx.SourceOutpoint));
  // The target chain's incoming amount is staged here; StepCreateTarget deletes it once the target
  // output exists.
  TeleportPendingIn in;
  in.Coord = tx.Coord;
  in.ToAddress = arrival->ToAddress;
  in.TickId = tx.TickId;
  in.Tick = tx.Tick;
  in.Amount = tx.Amount;
  in.Chain = tx.TargetChain;
  in.SourceChain = tx.SourceChain;
  in.FromAddress = tx.FromAddress;
  in.TeleportTx = tx.SourceTxId;
  in.ArrivalTx = arrival->TxId;
  in.BlockHeight = arrival->BlockHeight;
  in.Timestamp = arrival->Timestamp;
  SaveTeleportPendingIn(r.w, in);
  tx.AddStateChange(kTeleportArrivalVerified, true, "", "verify", r.now());
  log::Printf("[TeleportV2] \xE2\x9C\x85 Arrival verified: coord=%s, toAddress=%s",
              tx.Coord.c_str(), arrival->ToAddress.c_str());
  return Status::OK();
}

Status StepMarkSourceSpent(const Run& r) {
  log::Printf("[TeleportV2] Step 3: Marking source UTXO as spent");
  TeleportTransaction& tx = r.tx;
  auto source = GetPointTokenUtxo(r.w, tx.SourceOutpoint, tx.TickId);
  if (!source.ok()) return source.status().Wrap("source UTXO not found");
  // A source already spent by this transfer means the step ran before its new state was stored, so
  // it is not written again.
  const bool own_spend = source->Status == kSpent && source->OperationTx == tx.SourceTxId;
  if (source->Status != kTeleportPending && !own_spend)
    return Status::Error("source UTXO not in pending state: status=" +
                         std::to_string(source->Status));
  if (!own_spend) {
    Vyn20Utxo spent = *source;
    spent.Status = kSpent;
    spent.OperationTx = tx.SourceTxId;
    // The spend is recorded at the source transfer's block height, which ProcessTeleportV2 updates
    // when it sees the block.
    spent.SpentAtHeight = tx.SourceBlockHeight;
    spent.Msg = F("teleported to %s via coord %s", tx.TargetChain, tx.Coord);
    WritePointRecord(r.w, spent);
    // The per-block spent index needs the chain in its key, so an output without a chain gets no
    // index entry.
    if (!spent.Chain.empty())
      r.w.Put(keys::BlockSpent(spent.Chain, tx.SourceBlockHeight, spent.TxPoint), "1");
  }
  tx.AddStateChange(kTeleportSourceSpent, true, "", "spend", r.now());
  log::Printf("[TeleportV2] \xE2\x9C\x85 Source UTXO marked as spent: %s",
              tx.SourceOutpoint.c_str());
  return Status::OK();
}

// Builds JSON array text holding one point, e.g. "ab:0" becomes ["ab:0"].
std::string PointList(const std::string& point) {
  return "[\"" + point + "\"]";
}

void SaveTeleportHistory(const Run& r, const Vyn20Arrival& arrival, int64_t height,
                         int64_t time) {
  const TeleportTransaction& tx = r.tx;
  Vyn20Transaction out;
  out.Chain = tx.SourceChain;
  out.TxId = tx.SourceTxId;
  // The suffix keeps the outgoing entry's point apart from the source output's own point, e.g.
  // ab:0_out.
  out.TxPoint = tx.SourceOutpoint + "_out";
  out.PinId = tx.SourcePinId;
  out.TickId = tx.TickId;
  out.Tick = tx.Tick;
  out.TxType = "teleport_out";
  out.Direction = "out";
  out.Address = out.FromAddress = tx.FromAddress;
  out.ToAddress = tx.ToAddress;
  out.Amount = tx.Amount;
  out.SpentUtxos = PointList(tx.SourceOutpoint);
  out.CreatedUtxos = "[]";
  out.BlockHeight = tx.SourceBlockHeight;
  out.Timestamp = r.pin.Timestamp;
  out.RelatedChain = tx.TargetChain;
  out.RelatedTxId = arrival.TxId;
  out.RelatedPinId = arrival.PinId;
  out.Msg = "teleport to " + tx.TargetChain;
  out.Status = 1;
  SaveVyn20Transaction(r.w, out);
  // The incoming entry copies the outgoing one and overrides the chain, ids, points, address,
  // height, time and messages. The token, amount, from and to addresses and status 1 carry over
  // unchanged.
  Vyn20Transaction in = out;
  in.Chain = tx.TargetChain;
  in.TxId = arrival.TxId;
  in.TxPoint = tx.TargetOutpoint;
  in.PinId = arrival.PinId;
  in.TxType = "teleport_in";
  in.Direction = "in";
  in.Address = tx.ToAddress;
  in.SpentUtxos = "[]";
  in.CreatedUtxos = PointList(tx.TargetOutpoint);
  in.BlockHeight = height;
  in.Timestamp = time;
  in.RelatedChain = tx.SourceChain;
  in.RelatedTxId = tx.SourceTxId;
  in.RelatedPinId = tx.SourcePinId;
  in.Msg = "teleport from " + tx.SourceChain;
  SaveVyn20Transaction(r.w, in);
}

Status StepCreateTarget(const Run& r) {
  log::Printf("[TeleportV2] Step 4: Creating target UTXO");
  TeleportTransaction& tx = r.tx;
  auto arrival = GetVyn20ArrivalByPinId(r.w, tx.Coord);
  if (!arrival.ok()) return arrival.status().Wrap("arrival not found");
  int64_t height = arrival->BlockHeight;
  int64_t time = arrival->Timestamp;
  // If the stored arrival PIN has a block height that differs from the arrival's, that height and
  // its timestamp are used; e.g. an arrival height of 0 with a stored height of 812 gives 812.
  if (r.env.load_pin && !arrival->PinId.empty()) {
    auto stored = r.env.load_pin(arrival->PinId);
    if (stored.ok() && stored->GenesisHeight > 0 && stored->GenesisHeight != height) {
      height = stored->GenesisHeight;
      time = stored->Timestamp;
    }
  }
  // The target point is the arrival's tx id and location index, e.g. index 2 gives "<txid>:2".
  tx.TargetOutpoint = arrival->TxId + ":" + std::to_string(arrival->LocationIndex);
  auto existing = GetPointTokenUtxo(r.w, tx.TargetOutpoint, tx.TickId);
  // An existing target that matches in token, amount and owner counts as this step already done; a
  // mismatch fails the step.
  if (existing.ok()) {
    if (existing->Vyn20Id != tx.TickId || existing->AmtChange != tx.Amount ||
        existing->ToAddress != tx.ToAddress)
      return Status::Error("target UTXO exists but mismatch: " + tx.TargetOutpoint);
    log::Printf("[TeleportV2] \xE2\x84\xB9\xEF\xB8\x8F  Target UTXO already exists (idempotent): %s",
                tx.TargetOutpoint.c_str());
    tx.AddStateChange(kTeleportTargetCreated, true, "", "create", r.now());
    return Status::OK();
  }
  Vyn20Utxo t;
  t.Tick = tx.Tick;
  t.Vyn20Id = tx.TickId;
  t.TxPoint = tx.TargetOutpoint;
  t.PinId = arrival->PinId;
  // The target output keeps the content of the source transfer PIN, not that of the arrival.
  t.PinContent = ContentText(r.pin);
  t.Verify = true;
  t.BlockHeight = height;
  t.Timestamp = time;
  t.VynOption = "teleport-transfer";
  t.FromAddress = tx.FromAddress;
  t.ToAddress = tx.ToAddress;
  t.Msg = F("teleported from %s via coord %s", tx.SourceChain, tx.Coord);
  t.AmtChange = tx.Amount;
  t.Status = kAvailable;
  t.Chain = tx.TargetChain;
  t.OperationTx = tx.SourceTxId;
  SaveVyn20Pin(r.w, {t});
  SaveTeleportHistory(r, *arrival, height, time);
  // The staged incoming amount is dropped now that the target output holds it.
  DeleteTeleportPendingIn(r.w, tx.Coord, tx.ToAddress);
  KIV_RETURN_IF_ERROR(Rebalance(r.w, t));
  tx.AddStateChange(kTeleportTargetCreated, true, "", "create", r.now());
  log::Printf("[TeleportV2] \xE2\x9C\x85 Target UTXO created: %s", tx.TargetOutpoint.c_str());
  return Status::OK();
}

Status StepVerifyOutputs(const Run& r) {
  log::Printf("[TeleportV2] Step 5: Verifying UTXO states (no balance table update needed)");
  TeleportTransaction& tx = r.tx;
  auto source = GetPointTokenUtxo(r.w, tx.SourceOutpoint, tx.TickId);
  if (!source.ok()) return source.status().Wrap("source UTXO not found");
  if (source->Status != kSpent)
    return Status::Error("source UTXO not spent: status=" + std::to_string(source->Status));
  auto target = GetPointTokenUtxo(r.w, tx.TargetOutpoint, tx.TickId);
  if (!target.ok()) return target.status().Wrap("target UTXO not found");
  if (target->Status != kAvailable)
    return Status::Error("target UTXO not available: status=" + std::to_string(target->Status));
  // Abs lets the source amount be compared to the target whatever its sign.
  if (source->AmtChange.Abs() != target->AmtChange)
    return Status::Error(F("amount mismatch: source=%s, target=%s", source->AmtChange.String(),
                           target->AmtChange.String()));
  tx.AddStateChange(kTeleportBalanceUpdated, true, "", "verify", r.now());
  return Status::OK();
}

Status StepFinalize(const Run& r) {
  log::Printf("[TeleportV2] Step 6: Finalizing teleport");
  TeleportTransaction& tx = r.tx;
  auto arrival = GetVyn20ArrivalByPinId(r.w, tx.Coord);
  if (!arrival.ok()) return arrival.status().Wrap("arrival not found");
  // A failed arrival status update is only logged; the teleport is still finalized.
  if (Status s = UpdateVyn20ArrivalStatus(r.w, arrival->PinId, kArrivalCompleted, tx.SourcePinId,
                                          tx.SourceChain, tx.SourceTxId, r.pin.Timestamp);
      !s.ok())
    log::Printf("[TeleportV2] \xE2\x9A\xA0\xEF\xB8\x8F  Failed to update arrival status: %s",
                s.message().c_str());
  Vyn20Teleport t;
  t.PinId = tx.SourcePinId;
  t.TxId = tx.SourceTxId;
  t.TickId = tx.TickId;
  t.Tick = tx.Tick;
  t.Amount = tx.Amount;
  t.Coord = tx.Coord;
  t.FromAddress = tx.FromAddress;
  t.SourceChain = tx.SourceChain;
  t.TargetChain = tx.TargetChain;
  t.SpentUtxoPoint = tx.SourceOutpoint;
  t.Status = 1;
  t.BlockHeight = tx.SourceBlockHeight;
  t.Timestamp = r.pin.Timestamp;
  SaveVyn20Teleport(r.w, t);
  tx.AddStateChange(kTeleportCompleted, true, "", "finalize", r.now());
  log::Printf("[TeleportV2] \xF0\x9F\x8E\x89 Teleport completed: id=%s, from=%s to=%s, amount=%s",
              tx.ID.c_str(), tx.SourceChain.c_str(), tx.TargetChain.c_str(),
              tx.Amount.String().c_str());
  return Status::OK();
}

// Past state 2 the source is spent on the ledger: both the transfer and the arrival must be in
// blocks first, so nothing is created on the strength of an arrival that may never confirm.
bool ReadyToSpend(const Run& r) {
  // A genesis height below 1 means the transfer is not yet in a block.
  if (r.pin.GenesisHeight < 1) return false;
  auto arrival = GetVyn20ArrivalByPinId(r.w, r.tx.Coord);
  return arrival.ok() && arrival->BlockHeight > 0;
}

Status Commit(const Run& r) {
  // A final state is never run again, so it must not be stored holding the lock: a stop right
  // after this commit would leave the lock on the record for good.
  if (TeleportTerminal(r.tx.State)) r.tx.ReleaseLock(r.env.lock_holder);
  // The record goes into the same write batch as the step's effects, so one commit call carries
  // both.
  SaveTeleportTransaction(r.w, r.tx);
  return r.w.Commit();
}

Status ExecuteTeleportStateMachine(const Run& r, const std::string& op) {
  TeleportTransaction& tx = r.tx;
  log::Printf("[TeleportV2] \xF0\x9F\x94\x84 State machine: currentState=%s",
              TeleportStateName(tx.State));
  while (!TeleportTerminal(tx.State)) {
    Status s;
    switch (tx.State) {
      case kTeleportCreated: s = StepLockSource(r); break;
      case kTeleportSourceLocked: s = StepVerifyArrival(r); break;
      case kTeleportArrivalVerified:
        // The mempool stage stops here. Progress is committed and the run ends with OK, and the
        // state stays at ArrivalVerified for a later call.
        if (!ReadyToSpend(r)) {
          log::Printf("[TeleportV2] \xE2\x8F\xB8\xEF\xB8\x8F  Mempool stage completed, waiting for "
                      "block confirmation");
          return Commit(r);
        }
        s = StepMarkSourceSpent(r);
        break;
      case kTeleportSourceSpent: s = StepCreateTarget(r); break;
      case kTeleportTargetCreated: s = StepVerifyOutputs(r); break;
      case kTeleportBalanceUpdated: s = StepFinalize(r); break;
      default: s = Status::Error("unknown state: " + std::to_string(tx.State));
    }
    if (s.ok()) {
      // Because every step is committed, a stop resumes at the last completed state; this is why
      // each step accepts its own earlier effects.
      if (Status c = Commit(r); !c.ok()) return c;
      continue;
    }
    log::Printf("[TeleportV2] \xE2\x9D\x8C Step failed: state=%s, error=%s",
                TeleportStateName(tx.State), s.message().c_str());
    // A wait is not a failure, so the transaction's state is left as it is.
    if (IsWaitingForArrival(s)) return s;
    // A chain fetch that may work next time is no verdict on the teleport.
    if (IsRetryable(s)) return s;
    // Once the target output exists, a failure in either of the last two steps is recorded as a
    // rollback and reported to the caller as OK.
    if (tx.State == kTeleportTargetCreated || tx.State == kTeleportBalanceUpdated) {
      log::Printf("[TeleportV2] \xF0\x9F\x94\x84 Rolling back: id=%s, reason=%s", tx.ID.c_str(),
                  s.message().c_str());
      tx.AddStateChange(kTeleportRolledBack, true, s.message(), "rollback", r.now());
      return Commit(r);
    }
    // Any earlier failure marks the transaction failed under the run's op, mempool or block, and
    // the error is returned after the commit.
    tx.AddStateChange(kTeleportFailed, false, s.message(), op, r.now());
    if (Status c = Commit(r); !c.ok()) return c;
    return s;
  }
  log::Printf("[TeleportV2] \xE2\x9C\x85 State machine completed: finalState=%s",
              TeleportStateName(tx.State));
  return Status::OK();
}

}  // namespace

bool IsWaitingForArrival(const Status& s) {
  // A substring test, so a message with extra text around kWaitingForArrival still counts as a
  // wait.
  return !s.ok() && s.message().find(kWaitingForArrival) != std::string::npos;
}

Status ProcessTeleportV2(const LedgerEnv& env, TokenWrites& w, const pin::PinInscription& pin,
                         const Vyn20TeleportTransferData& item, bool mempool) {
  // The id is built from the coord and the source tx, so every run of the same transfer item loads
  // the same record.
  const std::string id = GenerateTeleportID(item.Coord, pin.GenesisTransaction);
  log::Printf("[TeleportV2] \xF0\x9F\x9A\x80 Processing: id=%s, coord=%s, txId=%s, isMempool=%s",
              id.c_str(), item.Coord.c_str(), pin.GenesisTransaction.c_str(),
              mempool ? "true" : "false");
  const int64_t now = env.now();
  TeleportTransaction tx;
  if (auto loaded = LoadTeleportTransaction(w, id); loaded.ok()) {
    tx = std::move(*loaded);
  } else {
    auto amount = Decimal::Parse(item.Amount);
    // An amount that does not parse fails before anything is written.
    if (!amount.ok()) return amount.status().Wrap("invalid amount");
    tx.ID = id;
    tx.Coord = item.Coord;
    tx.SourceChain = pin.ChainName;
    tx.TargetChain = item.Chain;
    tx.SourceTxId = pin.GenesisTransaction;
    tx.SourcePinId = pin.Id;
    tx.TickId = item.Id;
    tx.FromAddress = pin.Address;
    tx.CreatedAt = tx.UpdatedAt = now;
    tx.SourceBlockHeight = pin.GenesisHeight;
    tx.Amount = *amount;
  }
  // A completed teleport returns OK without any writes.
  if (tx.State == kTeleportCompleted) return Status::OK();
  // A block run corrects the source height seen in the mempool, e.g. 0 becomes 812.
  if (!mempool && pin.GenesisHeight > 0 && pin.GenesisHeight != tx.SourceBlockHeight)
    tx.SourceBlockHeight = pin.GenesisHeight;
  if (tx.IsLocked(now)) {
    if (tx.LockedBy == env.lock_holder) {
      // Only a run of this process still under way holds it: this call must not step in.
      return Status::Error("teleport " + id + " is locked by " + tx.LockedBy + " until " +
                           std::to_string(tx.LockExpiresAt));
    }
    // The store is opened by one process at a time: a lock of another holder was left by a
    // process that stopped in the middle of a step.
    log::Printf("[TeleportV2] taking over the lock of %s left by %s", id.c_str(),
                tx.LockedBy.c_str());
    tx.ReleaseLock(tx.LockedBy);
  }
  // The lock lasts kTeleportLockSeconds from now and is stored on the record while the state
  // machine runs, since each step's commit saves it.
  tx.AcquireLock(env.lock_holder, kTeleportLockSeconds, now);
  Run run{env, w, pin, item, tx};
  Status s = ExecuteTeleportStateMachine(run, mempool ? "mempool" : "block");
  // The lock is released before the final save so that the stored record is unlocked.
  tx.ReleaseLock(env.lock_holder);
  if (IsWaitingForArrival(s) || IsRetryable(s)) {
    // What the wait staged (the queue entry, the source's lock) is kept; the transaction is not.
    if (Status c = w.Commit(); !c.ok()) return c;
    return s;
  }
  // Saves the transaction in the state this run left it in, failed or not, and commits.
  if (Status c = Commit(run); !c.ok()) return c;
  return s;
}

pin::PinInscription ReloadPin(const LedgerEnv& env, const pin::PinInscription& copy) {
  // Without a loader, or when loading fails, the given copy is returned.
  if (!env.load_pin) return copy;
  auto stored = env.load_pin(copy.Id);
  if (!stored.ok()) {
    log::Printf("[PendingPair] \xE2\x9A\xA0\xEF\xB8\x8F  Failed to reload pinNode from DB: %s, "
                "using cached version",
                stored.status().message().c_str());
    return copy;
  }
  return *stored;
}

namespace {

// Rebuilds the transfer item from the stored transaction; the amount goes back to text through
// Decimal's String.
Vyn20TeleportTransferData ItemOf(const TeleportTransaction& tx) {
  Vyn20TeleportTransferData item;
  item.Amount = tx.Amount.String();
  item.Id = tx.TickId;
  item.Coord = tx.Coord;
  item.Chain = tx.TargetChain;
  item.Type = "teleport";
  return item;
}

Status RunAgain(const LedgerEnv& env, TokenWrites& w, const TeleportTransaction& tx) {
  pin::PinInscription copy;
  copy.Id = tx.SourcePinId;
  auto pin = env.load_pin ? env.load_pin(tx.SourcePinId) : Result<pin::PinInscription>(copy);
  if (!pin.ok()) return pin.status().Wrap("reload teleport transfer " + tx.SourcePinId);
  // A PIN that is not yet in a block is run in mempool mode.
  return ProcessTeleportV2(env, w, *pin, ItemOf(tx), pin->GenesisHeight < 1);
}

}  // namespace

Status RetryStuckTeleports(const LedgerEnv& env, TokenWrites& w) {
  auto open = ListPendingTeleportTransactions(w);
  if (!open.ok()) return open.status();
  const int64_t now = env.now();
  for (TeleportTransaction& tx : *open) {
    // Only transactions whose last attempt failed and that are due for a retry are run again; one
    // locked by this process is left alone.
    if (!tx.LastAttemptFailed() || !tx.ShouldRetry(now)) continue;
    if (tx.IsLocked(now) && tx.LockedBy == env.lock_holder) continue;
    tx.RetryCount++;
    tx.LastRetryAt = now;
    // The retry count and time are committed before the rerun, so they are kept even if the rerun
    // stops partway.
    SaveTeleportTransaction(w, tx);
    KIV_RETURN_IF_ERROR(w.Commit());
    Status s = RunAgain(env, w, tx);
    // A retryable error stops the whole pass; other failures are logged and the next transaction
    // is tried.
    if (!s.ok() && IsRetryable(s)) return s;
    if (!s.ok())
      log::Printf("[TeleportV2] \xE2\x9A\xA0\xEF\xB8\x8F  Retry failed: %s", s.message().c_str());
  }
  return Status::OK();
}

Status ResumeTeleportsOfCoord(const LedgerEnv& env, TokenWrites& w, const std::string& coord) {
  auto open = ListPendingTeleportTransactions(w);
  if (!open.ok()) return open.status();
  for (const TeleportTransaction& tx : *open) {
    // Only transactions of this coord whose last attempt did not fail are run again.
    if (tx.Coord != coord || tx.LastAttemptFailed()) continue;
    Status s = RunAgain(env, w, tx);
    if (!s.ok() && IsRetryable(s)) return s;
    if (!s.ok())
      log::Printf("[TeleportV2] resuming %s failed: %s", tx.ID.c_str(), s.message().c_str());
  }
  return Status::OK();
}

}  // namespace kiv::vyn20
