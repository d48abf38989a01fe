/*
 * Keeps the process-wide registry of chain adapters by name, and the Dogecoin transaction cache of
 * the current block, each behind its own shared mutex. Lookups take shared locks and replacements
 * take exclusive ones, so readers on many threads see either the old or the new value.
 * GetTransactionWithCache tries the Dogecoin cache first for "doge" and then asks the registered
 * adapter. Adapter results are normalised to the Bitcoin transaction form, and chain forms with
 * witness data are refused.
 */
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
  // std::less<> lets find take a string_view without building a std::string.
  std::map<std::string, std::shared_ptr<Chain>, std::less<>> chains;
};
Registry& Chains() {
  static Registry r;
  return r;
}

struct DogeCache {
  std::shared_mutex mu;
  // Starts as an empty cache, and SetDogeTxCache swaps in an empty one for null, so txs is never
  // null when read.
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

DogeTxCache::DogeTxCache(std::shared_ptr<const chain::Block> block,
                         const std::vector<Hash256>& txids)
    : block_(std::move(block)) {
  if (!block_) return;
  const auto& txs = block_->transactions;
  // Given txids are used only when their count matches the block's transactions; otherwise each id
  // is hashed again.
  if (txids.size() == txs.size()) {
    txids_ = txids;
  } else {
    txids_.reserve(txs.size());
    for (const chain::Transaction& tx : txs) txids_.push_back(tx.Txid());
  }
  // At most half full, so a probe ends after a few slots.
  size_t capacity = 16;
  while (capacity < 2 * txids_.size()) capacity *= 2;
  slots_.assign(capacity, 0);
  for (size_t i = 0; i < txids_.size(); ++i) {
    const size_t at = SlotOf(txids_[i]);
    if (slots_[at] != 0) continue;  // a repeated txid names its first transaction
    // Slots hold the transaction's index plus one, so 0 always means empty.
    slots_[at] = static_cast<uint32_t>(i + 1);
    ++distinct_;
  }
}

size_t DogeTxCache::SlotOf(const Hash256& h) const {
  uint64_t v = 0;
  // The first 8 bytes of the hash choose the starting slot. Probing then steps one slot at a time
  // with wraparound until it finds an empty slot or this hash.
  std::memcpy(&v, h.data(), sizeof v);
  const size_t mask = slots_.size() - 1;
  size_t at = static_cast<size_t>(v) & mask;
  while (slots_[at] != 0 && txids_[slots_[at] - 1] != h) at = (at + 1) & mask;
  return at;
}

const chain::Transaction* DogeTxCache::Find(std::string_view txid) const {
  // A default-built cache has no slots and answers nothing.
  if (slots_.empty()) return nullptr;
  // The text is parsed in reversed order to match the stored internal txids; text that does not
  // parse finds nothing.
  Result<Hash256> h = ParseReversedHex(txid);
  if (!h.ok()) return nullptr;
  const uint32_t slot = slots_[SlotOf(*h)];
  return slot == 0 ? nullptr : &block_->transactions[slot - 1];
}

void SetDogeTxCache(std::shared_ptr<const DogeTxCache> cache) {
  if (!cache) cache = std::make_shared<const DogeTxCache>();
  DogeCache& c = Doge();
  std::unique_lock lock(c.mu);
  c.txs = std::move(cache);
}

// Only the types ChainTx can hold reach this; a Bitcoin-form transaction is moved through
// unchanged.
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
    // The shared lock is held while Find runs and the found transaction is copied. This keeps a
    // concurrent SetDogeTxCache from freeing the block underneath.
    std::shared_lock lock(c.mu);
    if (const chain::Transaction* tx = c.txs->Find(txid)) return *tx;
  }
  std::shared_ptr<Chain> chain = ChainAdapter(chain_name);
  // A chain with no registered adapter is a NotFound error, including "doge" when its cache
  // misses.
  if (!chain) {
    return Status::NotFound(
        log::Format("no chain adapter for %s", std::string(chain_name).c_str()));
  }
  Result<ChainTx> tx = chain->GetTransaction(txid);
  if (!tx.ok()) return tx.status();
  return NormaliseToBitcoinForm(std::move(tx).value());
}

}  // namespace kiv::adapter
