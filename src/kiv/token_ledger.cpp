/*
 * Holds the process's single token ledger and wires it into the runtime. InstallTokenLedger builds
 * the ledger's environment from the runtime: the stores, each chain's network with "mainnet" as
 * fallback, and spend lookups through that chain's indexer. It then repairs pending UTXOs chain by
 * chain and registers the two block hooks that call into the ledger. The hooks capture the runtime
 * by reference and the ledger by raw pointer. handleMempoolVyn20 forwards to the ledger only once
 * it exists.
 */
#include "kiv/token_ledger.h"

#include <memory>

#include "adapter/dogecoin/dogecoin_indexer.h"
#include "common/config.h"
#include "common/log.h"

namespace kiv::indexer {
namespace {

// Empty until InstallTokenLedger fills it.
std::unique_ptr<vyn20::Ledger>& TheLedger() {
  static std::unique_ptr<vyn20::Ledger> ledger;
  return ledger;
}

// Moves each PIN into its own shared_ptr, giving the PinList form handleVyn20 takes. The vector
// passed in is left holding moved-from elements.
store::PinList Shared(std::vector<pin::PinInscription>&& pins) {
  store::PinList out;
  out.reserve(pins.size());
  for (auto& p : pins) out.push_back(std::make_shared<pin::PinInscription>(std::move(p)));
  return out;
}

}  // namespace

vyn20::Ledger& InstallTokenLedger(Runtime& runtime) {
  vyn20::LedgerEnv env;
  env.db = runtime.db();
  env.network = [&runtime](const std::string& chain) {
    auto it = runtime.chainNetworks().find(chain);
    return it == runtime.chainNetworks().end() ? std::string("mainnet") : it->second;
  };
  env.native_spends = [&runtime](const std::string& chain, int64_t height,
                                 const std::unordered_set<std::string>& points,
                                 const std::set<std::string>& transfer_txids, bool every_tx) {
    adapter::Indexer* idx = runtime.indexerAdapter(chain);
    if (idx == nullptr) return std::vector<adapter::NativeSpend>();
    return every_tx ? idx->CatchBlockSpends(points)
                    : idx->CatchNativeVyn20Transfer(height, points, transfer_txids);
  };
  TheLedger() = std::make_unique<vyn20::Ledger>(std::move(env));
  vyn20::Ledger* ledger = TheLedger().get();
  // Pending spends whose operation reached a block while the node was down.
  for (const std::string& chain : runtime.chainList()) {
    auto fixed = ledger->FixPendingUtxoStatus(chain);
    // A failed repair is only logged so that start-up goes on; a count is logged only when above
    // 0.
    if (!fixed.ok()) {
      log::Printf("[WARN] FixPendingUtxoStatus failed for %s: %s", chain.c_str(),
                  fixed.status().message().c_str());
    } else if (*fixed > 0) {
      log::Printf("[VYN20] FixPendingUtxoStatus: fixed %d pending UTXOs for %s", *fixed,
                  chain.c_str());
    }
  }
  runtime.hooks().handleVyn20 = [ledger](const std::string& chain, int64_t height,
                                         const store::PinList& pins,
                                         const std::vector<std::string>& spent) {
    return ledger->handleVyn20(chain, height, pins, spent);
  };
  runtime.hooks().doVyn20OnlyRun = [ledger, &runtime](const std::string& chain,
                                                      int64_t height) -> Status {
    adapter::Indexer* idx = runtime.indexerAdapter(chain);
    if (idx == nullptr) return Status::OK();
    // A failed read is returned before anything else, so the height is not recorded and the block
    // is asked for again.
    adapter::BlockPins block = idx->CatchPins(height);
    if (!block.node_failure.ok()) return block.node_failure;
    // The doge transaction cache is installed even when the vyn20 module is off; without that
    // module the block is done with no ledger work.
    if (chain == "doge") adapter::InstallDogeTxCache(*idx);
    if (!Config().HasModule("vyn20")) return Status::OK();
    return ledger->handleVyn20(chain, height, Shared(std::move(block.pins)), block.spent_outpoints);
  };
  return *ledger;
}

Status handleMempoolVyn20(const pin::PinInscription& pin) {
  // Before InstallTokenLedger there is no ledger, and the PIN is accepted with OK.
  if (!TheLedger()) return Status::OK();
  return TheLedger()->handleMempoolVyn20(pin);
}

}  // namespace kiv::indexer
