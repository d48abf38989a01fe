#include "vyn20/ledger.h"

#include "common/log.h"
#include "vyn20/arrival.h"
#include "vyn20/deploy.h"
#include "vyn20/history.h"
#include "vyn20/keys.h"
#include "vyn20/mint.h"
#include "vyn20/native_transfer.h"
#include "vyn20/payload.h"
#include "vyn20/teleport.h"
#include "vyn20/teleport_intake.h"
#include "vyn20/tick_ops.h"
#include "vyn20/token_writes.h"
#include "vyn20/transfer.h"
#include "vyn20/utxo_ops.h"

namespace kiv::vyn20 {
namespace {

constexpr char kMempoolStage[] = "-1";

// True when the operation was applied at this stage before: the block stage for a block, any
// stage for the mempool.
bool Applied(const TokenWrites& w, const pin::PinInscription& pin, bool mempool) {
  auto v = w.Get(keys::Applied(pin.Id));
  if (!v.ok()) return false;
  return mempool || *v != kMempoolStage;
}

void MarkApplied(TokenWrites& w, const pin::PinInscription& pin, bool mempool) {
  w.Put(keys::Applied(pin.Id), mempool ? kMempoolStage : std::to_string(pin.GenesisHeight));
}

}  // namespace

Status Ledger::handleVyn20(const std::string& chain, int64_t height, const store::PinList& pins,
                           const std::vector<std::string>& spent_outpoints) {
  if (env_.db == nullptr) return Status::OK();
  const std::optional<int64_t> start = env_.start_height(chain);
  if (!start) return Status::OK();
  if (*start < 0 || height < *start) return Status::OK();
  const int64_t synced = GetVyn20IndexHeight(*env_.db, chain);
  // A chain whose ledger missed a block does not run on later ones.
  if (synced > 0 && synced < height - 1) return Status::OK();

  store::PinList kept;
  std::set<std::string> transfer_txids;
  for (const auto& p : pins) {
    if (!p || p->Path.size() <= 9 || p->Path.rfind("/ft/vyn20/", 0) != 0) continue;
    kept.push_back(p);
    if (p->Path == kTransferPath) transfer_txids.insert(p->GenesisTransaction);
  }
  KIV_RETURN_IF_ERROR(Vyn20Handle(chain, height, kept, transfer_txids, spent_outpoints, false));
  return SaveVyn20IndexHeight(*env_.db, chain, height);
}

Status Ledger::handleMempoolVyn20(const pin::PinInscription& pin) {
  log::Printf("[Mempool] \xF0\x9F\x93\xA8 handleMempoolVyn20: path=%s, pinId=%s, txId=%s, chain=%s",
              pin.Path.c_str(), pin.Id.c_str(), pin.GenesisTransaction.c_str(),
              pin.ChainName.c_str());
  std::set<std::string> transfer_txids;
  if (pin.Path == kTransferPath) transfer_txids.insert(pin.GenesisTransaction);
  store::PinList one{std::make_shared<pin::PinInscription>(pin)};
  return Vyn20Handle(pin.ChainName, -1, one, transfer_txids, {}, true);
}

Status Ledger::Vyn20Handle(const std::string& chain, int64_t height, const store::PinList& pins,
                           const std::set<std::string>& transfer_txids,
                           const std::vector<std::string>& spent_outpoints, bool mempool) {
  if (env_.db == nullptr) return Status::OK();
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<const pin::PinInscription*> mints, arrivals, transfers;
  for (const auto& p : pins) {
    if (!p) continue;
    if (p->Path == kDeployPath) {
      // A deploy seen only unconfirmed may never confirm: its tick is taken in a block only.
      if (!mempool) KIV_RETURN_IF_ERROR(RunDeploy(*p));
    } else if (p->Path == kMintPath) {
      mints.push_back(p.get());
    } else if (p->Path == kTransferPath) {
      transfers.push_back(p.get());
    } else if (p->Path == kArrivalPath) {
      arrivals.push_back(p.get());
    }
  }
  for (const pin::PinInscription* p : arrivals) KIV_RETURN_IF_ERROR(RunArrival(*p));
  for (const pin::PinInscription* p : mints) KIV_RETURN_IF_ERROR(RunMint(*p, mempool));
  if (mempool) {
    // One PIN at a time: a single pass.
    for (const pin::PinInscription* p : transfers) KIV_RETURN_IF_ERROR(RunTransfer(*p, true).status());
    return Status::OK();
  }
  KIV_RETURN_IF_ERROR(RunNativeTransfers(chain, height, transfer_txids, spent_outpoints, false));
  // Passes in block order (a transfer spending another's output of the same block comes after
  // it), as many as there are transfers, until every one is settled.
  std::vector<const pin::PinInscription*> unsettled = transfers;
  for (size_t pass = 0; pass < transfers.size() && !unsettled.empty(); ++pass) {
    std::vector<const pin::PinInscription*> again;
    for (const pin::PinInscription* p : unsettled) {
      auto settled = RunTransfer(*p, false);
      if (!settled.ok()) return settled.status();
      if (!*settled) again.push_back(p);
    }
    unsettled = std::move(again);
  }
  // Outputs the transfers made and plain transactions of the block spent.
  KIV_RETURN_IF_ERROR(RunNativeTransfers(chain, height, transfer_txids, spent_outpoints, false));
  // Whatever is still available at a point the block spent moves by the plain-spend rule, also
  // when its spender carries data or a transfer that made no records.
  KIV_RETURN_IF_ERROR(RunNativeTransfers(chain, height, transfer_txids, spent_outpoints, true));
  if (height > 0) {
    auto fixed = vyn20::FixPendingUtxoStatus(env_.db->VynDb(), chain);
    if (!fixed.ok()) {
      log::Printf("[ERROR] FixPendingUtxoStatus failed: %s", fixed.status().message().c_str());
      return fixed.status();
    }
    if (*fixed > 0) log::Printf("[INFO] FixPendingUtxoStatus: fixed %d pending UTXOs", *fixed);
    KIV_RETURN_IF_ERROR(RunTeleportRetries());
  }
  return Status::OK();
}

Status Ledger::RunArrival(const pin::PinInscription& pin) {
  TokenWrites w(env_.db->VynDb());
  Status s = arrivalHandle(env_, w, pin);
  if (s.ok()) return s;
  log::Printf("arrivalHandle error: %s", s.message().c_str());
  // Only a fetch to retry stops the block; a store failure is logged and the pass goes on.
  return IsRetryable(s) ? s : Status::OK();
}

Status Ledger::RunTeleportRetries() {
  TokenWrites w(env_.db->VynDb());
  if (Status s = RetryStuckTeleports(env_, w); !s.ok()) {
    log::Printf("[TeleportV2] \xE2\x9A\xA0\xEF\xB8\x8F  Retry failed: %s", s.message().c_str());
    if (IsRetryable(s)) return s;
  }
  if (Status s = RetryPendingTeleports(env_, w); !s.ok()) {
    log::Printf("[PendingPair] \xE2\x9A\xA0\xEF\xB8\x8F  Retry pending failed: %s",
                s.message().c_str());
    if (IsRetryable(s)) return s;
  }
  return Status::OK();
}

Result<int> Ledger::FixPendingUtxoStatus(const std::string& chain) {
  if (env_.db == nullptr) return 0;
  std::lock_guard<std::mutex> lock(mu_);
  return vyn20::FixPendingUtxoStatus(env_.db->VynDb(), chain);
}

Status Ledger::RunNativeTransfers(const std::string& chain, int64_t height,
                                  const std::set<std::string>& transfer_txids,
                                  const std::vector<std::string>& spent_outpoints, bool every_tx) {
  return handleNativTransfer(env_, chain, height, transfer_txids, spent_outpoints, every_tx);
}

Result<bool> Ledger::RunTransfer(const pin::PinInscription& pin, bool mempool) {
  TokenWrites w(env_.db->VynDb());
  if (Applied(w, pin, mempool)) return true;
  if (isTeleportTransfer(pin)) {
    KIV_RETURN_IF_ERROR(processTeleportTransfer(env_, w, pin, mempool));
    MarkApplied(w, pin, mempool);
    KIV_RETURN_IF_ERROR(w.Commit());
    return true;
  }
  auto done = CheckOperationtx(w, pin.GenesisTransaction, mempool);
  if (!done.ok()) return done.status();
  if (*done) return true;  // processed at this stage already
  auto plan = CreateVyn20TransferUtxo(env_, w, pin, mempool);
  if (!plan.ok()) return plan.status();
  if (*plan) {
    const std::vector<Vyn20Utxo> unverified = UnverifiedRecords(pin, **plan, mempool);
    if (!unverified.empty()) {
      // Only the failure is recorded. The unverified spends are not saved: in a block saving
      // skips spent records anyway, and unconfirmed they would hold the inputs for an operation
      // that makes no outputs, so no block could confirm them.
      if (Status s = ProcessTransferFailure(w, unverified); !s.ok())
        log::Printf("[ERROR] ProcessTransferFailure failed for %s: %s", pin.Id.c_str(),
                    s.message().c_str());
      KIV_RETURN_IF_ERROR(w.Commit());
      return false;
    }
    Status s = mempool ? ApplyMempoolTransfer(w, pin, **plan) : ApplyBlockTransfer(w, pin, **plan);
    if (!s.ok()) {
      log::Printf("[ERROR] ProcessTransferSuccess failed for %s: %s", pin.Id.c_str(),
                  s.message().c_str());
      return s;
    }
  }
  MarkApplied(w, pin, mempool);
  KIV_RETURN_IF_ERROR(w.Commit());
  return true;
}

Status Ledger::RunDeploy(const pin::PinInscription& pin) {
  TokenWrites w(env_.db->VynDb());
  if (Applied(w, pin, false)) return Status::OK();
  auto made = deployHandle(env_, w, pin);
  if (!made.ok()) return made.status();
  if (!*made) return Status::OK();  // a failed deploy leaves nothing
  MarkApplied(w, pin, false);
  return w.Commit();
}

Status Ledger::RunMint(const pin::PinInscription& pin, bool mempool) {
  TokenWrites w(env_.db->VynDb());
  if (Applied(w, pin, mempool)) return Status::OK();
  auto made = CreateVyn20MintPin(env_, w, pin, mempool);
  if (!made.ok()) return made.status();
  if (!made->decoded) return Status::OK();
  // A mint of no known token leaves nothing.
  if (!made->error.ok() && made->record.Vyn20Id.empty()) return Status::OK();
  Vyn20Utxo& rec = made->record;
  rec.Chain = pin.ChainName;
  // Saving adds the amount to an available record of the token at the point, whatever made it
  // (another mint, the premine): that output is already counted, unless it held nothing (a
  // deploy's marker, which no balance counts).
  bool new_output = true;
  if (rec.Status == kAvailable) {
    auto before = GetPointTokenUtxo(w, rec.TxPoint, rec.Vyn20Id);
    new_output = !(before.ok() && before->Status == kAvailable && !before->AmtChange.IsZero());
  }
  SaveVyn20Pin(w, {rec});
  if (mempool) {
    ProcessMintMempool(w, rec);
  } else if (rec.Verify) {
    if (Status s = ProcessMintSuccess(w, rec, new_output); !s.ok())
      log::Printf("[ERROR] ProcessMintSuccess failed for %s: %s", rec.TxPoint.c_str(),
                  s.message().c_str());
  } else {
    ProcessMintFailure(w, rec);
    // The block overrules what the mint looked like unconfirmed: its pending record goes, so no
    // output keeps showing tokens that were never minted.
    auto pending = GetPointTokenUtxo(w, rec.TxPoint, rec.Vyn20Id);
    if (pending.ok() && pending->Status == kMintPending) DeletePointRecord(w, *pending);
  }
  // Every mint record of a block, valid or not, counts among its token's records.
  if (!mempool && !rec.Vyn20Id.empty()) {
    if (Status s = UpdateVyn20TickHolder(w, rec.Vyn20Id, 1); !s.ok() && !s.IsNotFound())
      log::Printf("[WARN] UpdateVyn20TickHolder %s: %s", rec.Vyn20Id.c_str(), s.message().c_str());
  }
  MarkApplied(w, pin, mempool);
  return w.Commit();
}

}  // namespace kiv::vyn20
