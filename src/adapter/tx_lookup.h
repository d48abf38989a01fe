// The chain-neutral transaction lookup the token ledger and teleport use: any chain's
// transaction by txid, in the Bitcoin form, answered for Dogecoin from the transactions of the
// last indexed block where possible.
#pragma once

#include <concepts>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/chain.h"
#include "chain/block.h"
#include "chain/transaction.h"
#include "common/status.h"

namespace kiv::adapter {

// The adapter each chain name is reached through. Installed once per chain at start-up;
// installing nullptr removes the name.
void SetChainAdapter(const std::string& chain_name, std::shared_ptr<Chain> chain);
// nullptr when no adapter is installed for the name.
std::shared_ptr<Chain> ChainAdapter(std::string_view chain_name);

// The transactions of one Dogecoin block by txid. It shares the block rather than copying its
// transactions: the loop builds one for every block it indexes.
class DogeTxCache {
 public:
  DogeTxCache() = default;
  // Every transaction of the block. `txids`, when it holds one for every transaction (in block
  // order), spares hashing them again.
  explicit DogeTxCache(std::shared_ptr<const chain::Block> block,
                       const std::vector<Hash256>& txids = {});

  // The transaction whose txid text (display form, either case) this is; nullptr for none.
  const chain::Transaction* Find(std::string_view txid) const;
  size_t size() const { return distinct_; }

 private:
  // Open addressing over the txids' own leading bytes, which are already uniform: one table
  // allocated once per block instead of a node per transaction, built and freed for every
  // block the loop indexes.
  size_t SlotOf(const Hash256& h) const;

  std::shared_ptr<const chain::Block> block_;
  std::vector<Hash256> txids_;   // in block order
  std::vector<uint32_t> slots_;  // 1 + index into txids_, 0 for an empty slot; size 2^k
  size_t distinct_ = 0;
};

// Replaces the Dogecoin cache whole. The cache is never changed after installation, so a
// lookup that found a transaction keeps a consistent copy.
void SetDogeTxCache(std::shared_ptr<const DogeTxCache> cache);
inline void SetDogeTxCache(DogeTxCache cache) {
  SetDogeTxCache(std::make_shared<const DogeTxCache>(std::move(cache)));
}

// For "doge" the cache first; otherwise, or on a miss, the chain's adapter. The result is in
// the Bitcoin form; an object of another form that cannot be converted is the error
// "unsupported tx type: <type>".
Result<chain::Transaction> GetTransactionWithCache(std::string_view chain_name,
                                                   std::string_view txid);

// The shape of a transaction without witness data (the Bitcoin-SV form of Oxala): version,
// lock time, inputs with previous outpoint, unlocking script and sequence, outputs with value
// and locking script.
template <typename Tx>
concept WitnessFreeTransaction = requires(const Tx& tx) {
  { tx.version() } -> std::convertible_to<int32_t>;
  { tx.lock_time() } -> std::convertible_to<uint32_t>;
  { tx.inputs().front().prevout.hash } -> std::convertible_to<Hash256>;
  { tx.inputs().front().prevout.index } -> std::convertible_to<uint32_t>;
  {tx.inputs().front().script_sig.begin()};
  { tx.inputs().front().sequence } -> std::convertible_to<uint32_t>;
  { tx.outputs().front().value } -> std::convertible_to<int64_t>;
  {tx.outputs().front().script.begin()};
};

// A copy in the Bitcoin form: same version and lock time, every input with the same previous
// outpoint, a copy of its unlocking script, no witness and the same sequence, every output with
// the same value and a copy of its script. The Oxala transaction converts through this where
// GetTransactionWithCache meets it; a Bitcoin transaction loses its witness data.
template <WitnessFreeTransaction Tx>
Result<chain::Transaction> CopyToBitcoinForm(const Tx& tx) {
  chain::MutableTransaction m;
  m.version = tx.version();
  m.lock_time = tx.lock_time();
  m.inputs.reserve(tx.inputs().size());
  for (const auto& in : tx.inputs()) {
    chain::MutableTxIn& out = m.inputs.emplace_back();
    out.prevout.hash = in.prevout.hash;
    out.prevout.index = in.prevout.index;
    out.script_sig.assign(in.script_sig.begin(), in.script_sig.end());
    out.sequence = in.sequence;
  }
  m.outputs.reserve(tx.outputs().size());
  for (const auto& o : tx.outputs()) {
    chain::MutableTxOut& out = m.outputs.emplace_back();
    out.value = o.value;
    out.script.assign(o.script.begin(), o.script.end());
  }
  return chain::Transaction::FromMutable(m);
}

// The Bitcoin form of any chain transaction object (see GetTransactionWithCache).
Result<chain::Transaction> NormaliseToBitcoinForm(ChainTx tx);

}  // namespace kiv::adapter
