/*
 * Wraps a chain adapter so catch-up blocks come from a BlockPrefetcher whose workers call
 * FetchAhead, which also reads the output values that the lookahead names. Values are kept by
 * height in ahead_. GetBitcoinBlock moves the taken block's entry into current_ and drops that
 * height and all lower ones. GetValueByTx answers from current_ before asking the node. values_mu_
 * guards both maps, since FetchAhead runs on the prefetcher's threads.
 */
#include "kiv/prefetching_chain.h"

#include "adapter/bitcoin/ownership.h"

namespace kiv::indexer {

template <typename ChainBase>
PrefetchingChain<ChainBase>::PrefetchingChain(std::string chain_name, size_t depth)
    : ChainBase(std::move(chain_name)) {
  // With depth 0, prefetcher_ stays null and every read falls through to the base adapter.
  if (depth > 0) {
    prefetcher_ = std::make_unique<BlockPrefetcher>([this](int64_t h) { return FetchAhead(h); },
                                                    depth, kPrefetchWorkers);
  }
}

template <typename ChainBase>
Result<chain::Block> PrefetchingChain<ChainBase>::FetchAhead(int64_t height) {
  Result<chain::Block> block = ChainBase::GetBitcoinBlock(height);
  if (!block.ok() || !lookahead_) return block;
  // An output's value is fixed by its transaction's id, so a value read now is the one the
  // node gives when the scan asks. Failed lookups are left to the scan, which asks again.
  Values values;
  // Keyed by txid, so a transaction with several spent outputs is fetched once, a failed fetch
  // included.
  std::map<std::string, Result<chain::Transaction>> txs;
  for (const chain::OutPoint& spent : lookahead_(*block)) {
    const std::string txid = ReversedHex(spent.hash);
    auto tx = txs.find(txid);
    if (tx == txs.end()) tx = txs.emplace(txid, this->GetBitcoinTransaction(txid)).first;
    // Failed fetches and out-of-range indexes store no value.
    if (tx->second.ok() && spent.index < tx->second->outputs().size()) {
      values.emplace(adapter::OutPointText(spent), tx->second->outputs()[spent.index].value);
    }
  }
  std::lock_guard<std::mutex> lock(values_mu_);
  ahead_[height] = std::move(values);
  return block;
}

template <typename ChainBase>
Result<chain::Block> PrefetchingChain<ChainBase>::GetBitcoinBlock(int64_t height) {
  if (prefetcher_) {
    if (auto block = prefetcher_->Take(height)) {
      std::lock_guard<std::mutex> lock(values_mu_);
      auto it = ahead_.find(height);
      current_ = it == ahead_.end() ? Values{} : std::move(it->second);
      // Heights up to and including the taken one are erased: with 5, 6 and 7 held, taking 6
      // leaves 7. A missing entry erases the same range through upper_bound.
      ahead_.erase(ahead_.begin(), it == ahead_.end() ? ahead_.upper_bound(height) : ++it);
      return std::move(*block);
    }
  }
  {
    std::lock_guard<std::mutex> lock(values_mu_);
    // A block read straight from the node clears current_, so values from an earlier block are
    // never served for it.
    current_.clear();
  }
  return ChainBase::GetBitcoinBlock(height);
}

template <typename ChainBase>
Result<int64_t> PrefetchingChain<ChainBase>::GetValueByTx(std::string_view txid, uint32_t n) {
  {
    std::lock_guard<std::mutex> lock(values_mu_);
    if (!current_.empty()) {
      // A miss, or an empty current_, falls back to the node.
      auto it = current_.find(std::string(txid) + ":" + std::to_string(n));
      if (it != current_.end()) return it->second;
    }
  }
  return ChainBase::GetValueByTx(txid, n);
}

template <typename ChainBase>
void PrefetchingChain<ChainBase>::BeginCatchUp(int64_t first, int64_t last) {
  if (prefetcher_) prefetcher_->Start(first, last);
}

template <typename ChainBase>
void PrefetchingChain<ChainBase>::EndCatchUp() {
  if (prefetcher_) prefetcher_->Stop();
  std::lock_guard<std::mutex> lock(values_mu_);
  ahead_.clear();
  current_.clear();
}

template class PrefetchingChain<adapter::BitcoinChain>;
template class PrefetchingChain<adapter::DogecoinChain>;
template class PrefetchingChain<adapter::Oxala>;

}  // namespace kiv::indexer
