#include "vyn20/ledger.h"

#include "common/log.h"
#include "vyn20/deploy.h"
#include "vyn20/history.h"
#include "vyn20/keys.h"
#include "vyn20/mint.h"
#include "vyn20/tick_ops.h"
#include "vyn20/token_writes.h"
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

Status Ledger::Vyn20Handle(const std::string& /*chain*/, int64_t /*height*/,
                           const store::PinList& pins,
                           const std::set<std::string>& /*transfer_txids*/,
                           const std::vector<std::string>& /*spent_outpoints*/, bool mempool) {
  if (env_.db == nullptr) return Status::OK();
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<const pin::PinInscription*> mints;
  for (const auto& p : pins) {
    if (!p) continue;
    if (p->Path == kDeployPath) {
      // A deploy seen only unconfirmed may never confirm: its tick is taken in a block only.
      if (!mempool) KIV_RETURN_IF_ERROR(RunDeploy(*p));
    } else if (p->Path == kMintPath) {
      mints.push_back(p.get());
    }
    // Arrivals and transfers, native transfers, the pending-spend confirmation and the teleport
    // retries join here with their subsystems.
  }
  for (const pin::PinInscription* p : mints) KIV_RETURN_IF_ERROR(RunMint(*p, mempool));
  return Status::OK();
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
  bool new_output = true;
  if (rec.Status == kAvailable) {
    auto before = GetPointTokenUtxo(w, rec.TxPoint, rec.Vyn20Id);
    new_output =
        !(before.ok() && before->Status == kAvailable && before->VynOption == rec.VynOption);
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
