/*
 * Fills each empty member of the ledger environment with a default backed by the chain adapters,
 * the configuration, the wall clock and the PIN stores, so callers can supply any of them
 * themselves. It also derives an output's address under the chain's network parameters and decides
 * which failures are retryable.
 */
#include "vyn20/ledger_env.h"

#include "adapter/chain.h"
#include "adapter/tx_lookup.h"
#include "chain/classify.h"
#include "chain/network.h"
#include "common/config.h"

#include <unistd.h>

#include <chrono>

namespace kiv::vyn20 {

LedgerEnv WithDefaults(LedgerEnv env) {
  if (!env.get_tx) {
    env.get_tx = [](const std::string& chain, const std::string& txid) {
      return adapter::GetTransactionWithCache(chain, txid);
    };
  }
  if (!env.get_block) {
    env.get_block = [](const std::string& chain, int64_t height) -> Result<adapter::ChainBlock> {
      std::shared_ptr<adapter::Chain> adapter = adapter::ChainAdapter(chain);
      // A chain with no adapter yields NotFound instead of a call through a null adapter.
      if (!adapter) return Status::NotFound("no chain adapter for " + chain);
      return adapter->GetBlock(height);
    };
  }
  if (!env.network) env.network = [](const std::string&) { return std::string("mainnet"); };
  if (!env.start_height) {
    env.start_height = [](const std::string& chain) -> std::optional<int64_t> {
      // Only these three chains get a start height; for any other chain the block entry returns
      // without work. A known chain with no configuration section starts at 0.
      if (chain != "btc" && chain != "oxa" && chain != "doge") return std::nullopt;
      const ChainConfig* section = Config().Chain(chain);
      return section ? section->Vyn20Height : 0;
    };
  }
  if (!env.now) {
    env.now = [] {
      return std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  }
  // Uses now, which is defaulted just above, so this step must stay after it.
  if (env.lock_holder.empty())
    env.lock_holder = std::to_string(getpid()) + "_" + std::to_string(env.now());
  // The lambda captures the raw database pointer, so the database must outlive the environment. No
  // default is set when there is no database.
  if (!env.load_pin && env.db != nullptr) {
    store::Database* db = env.db;
    env.load_pin = [db](const std::string& id) -> Result<pin::PinInscription> {
      pin::PinInscription p;
      Status s = db->GetPinInscriptionByKey(id, p);
      if (s.ok()) return p;
      // Falls back to the mempool store only on NotFound; any other error from the confirmed store
      // is returned unchanged.
      if (!s.IsNotFound()) return s;
      KIV_RETURN_IF_ERROR(db->GetMempoolPin(id, p));
      return p;
    };
  }
  return env;
}

std::string outputAddress(const LedgerEnv& env, const std::string& chain,
                          const chain::Transaction& tx, size_t n) {
  if (n >= tx.outputs().size()) return "";
  const std::string network = env.network ? env.network(chain) : "mainnet";
  const chain::NetworkParams* net = nullptr;
  if (chain == "doge") {
    const chain::DogecoinNetwork* d = chain::DogecoinNetworkByName(network);
    // An unknown network name falls back to mainnet parameters, on Dogecoin and the other chains
    // alike.
    net = d ? &d->address : &chain::DogecoinMainnet().address;
  } else {
    net = chain::BitcoinParamsByName(network);
    if (net == nullptr) net = &chain::BitcoinMainnet();
  }
  const chain::ByteView view = tx.outputs()[n].script;
  const chain::ScriptClass c = chain::ClassifyScript(view);
  if (c == chain::ScriptClass::kNullData || c == chain::ScriptClass::kNonStandard) return "";
  return chain::ScriptAddress(view, *net);
}

bool IsRetryable(const Status& s) {
  return adapter::IsTransientNodeFailure(s);
}

}  // namespace kiv::vyn20
