#include "vyn20/ledger_env.h"

#include "adapter/chain.h"
#include "adapter/tx_lookup.h"
#include "chain/classify.h"
#include "chain/network.h"
#include "common/config.h"

namespace kiv::vyn20 {

LedgerEnv WithDefaults(LedgerEnv env) {
  if (!env.get_tx) {
    env.get_tx = [](const std::string& chain, const std::string& txid) {
      return adapter::GetTransactionWithCache(chain, txid);
    };
  }
  if (!env.network) env.network = [](const std::string&) { return std::string("mainnet"); };
  if (!env.start_height) {
    env.start_height = [](const std::string& chain) -> std::optional<int64_t> {
      if (chain != "btc" && chain != "oxa" && chain != "doge") return std::nullopt;
      const ChainConfig* section = Config().Chain(chain);
      return section ? section->Vyn20Height : 0;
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
