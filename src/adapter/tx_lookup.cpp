#include "adapter/tx_lookup.h"

#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "common/log.h"

namespace kiv::adapter {
namespace {

struct Registry {
  std::shared_mutex mu;
  std::map<std::string, std::shared_ptr<Chain>, std::less<>> chains;
};
Registry& Chains() {
  static Registry r;
  return r;
}

struct DogeCache {
  std::shared_mutex mu;
  std::shared_ptr<const DogeTxCache> txs = std::make_shared<const DogeTxCache>();
};
DogeCache& Doge() {
  static DogeCache c;
  return c;
}

}  // namespace

void SetChainAdapter(const std::string& chain_name, std::shared_ptr<Chain> chain) {
  Registry& r = Chains();
  std::unique_lock lock(r.mu);
  if (chain) {
    r.chains[chain_name] = std::move(chain);
  } else {
    r.chains.erase(chain_name);
  }
}

std::shared_ptr<Chain> ChainAdapter(std::string_view chain_name) {
  Registry& r = Chains();
  std::shared_lock lock(r.mu);
  auto it = r.chains.find(chain_name);
  return it == r.chains.end() ? nullptr : it->second;
}

size_t DogeTxCache::Hasher::operator()(const Hash256& h) const {
  size_t v = 0;
  std::memcpy(&v, h.data(), sizeof v);  // a hash's bytes are already uniform
  return v;
}

DogeTxCache::DogeTxCache(std::shared_ptr<const chain::Block> block,
                         const std::vector<Hash256>& txids)
    : block_(std::move(block)) {
  if (!block_) return;
  const auto& txs = block_->transactions;
  const bool known = txids.size() == txs.size();
  by_txid_.reserve(txs.size());
  for (size_t i = 0; i < txs.size(); ++i) by_txid_.emplace(known ? txids[i] : txs[i].Txid(), i);
}

const chain::Transaction* DogeTxCache::Find(std::string_view txid) const {
  Result<Hash256> h = ParseReversedHex(txid);
  if (!h.ok()) return nullptr;
  auto it = by_txid_.find(*h);
  return it == by_txid_.end() ? nullptr : &block_->transactions[it->second];
}

void SetDogeTxCache(std::shared_ptr<const DogeTxCache> cache) {
  if (!cache) cache = std::make_shared<const DogeTxCache>();
  DogeCache& c = Doge();
  std::unique_lock lock(c.mu);
  c.txs = std::move(cache);
}

Result<chain::Transaction> NormaliseToBitcoinForm(ChainTx tx) {
  // A chain form without witness data (Oxala's) is copied; anything else is refused.
  return std::visit(
      [](auto&& held) -> Result<chain::Transaction> {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, chain::Transaction>) {
          return std::move(held);
        } else if constexpr (WitnessFreeTransaction<T>) {
          return CopyToBitcoinForm(held);
        } else {
          return Status::InvalidArgument(
              log::Format("unsupported tx type: %s", std::string(ChainTypeName<T>()).c_str()));
        }
      },
      std::move(tx));
}

Result<chain::Transaction> GetTransactionWithCache(std::string_view chain_name,
                                                   std::string_view txid) {
  if (chain_name == "doge") {
    DogeCache& c = Doge();
    std::shared_lock lock(c.mu);
    if (const chain::Transaction* tx = c.txs->Find(txid)) return *tx;
  }
  std::shared_ptr<Chain> chain = ChainAdapter(chain_name);
  if (!chain) {
    return Status::NotFound(
        log::Format("no chain adapter for %s", std::string(chain_name).c_str()));
  }
  Result<ChainTx> tx = chain->GetTransaction(txid);
  if (!tx.ok()) return tx.status();
  return NormaliseToBitcoinForm(std::move(tx).value());
}

}  // namespace kiv::adapter
