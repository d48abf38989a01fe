#include "kiv/prefetching_chain.h"

namespace kiv::indexer {

PrefetchingBitcoinChain::PrefetchingBitcoinChain(std::string chain_name, size_t depth)
    : adapter::BitcoinChain(std::move(chain_name)) {
  if (depth > 0) {
    prefetcher_ = std::make_unique<BlockPrefetcher>(
        [this](int64_t h) { return adapter::BitcoinChain::GetBitcoinBlock(h); }, depth,
        kPrefetchWorkers);
  }
}

Result<chain::Block> PrefetchingBitcoinChain::GetBitcoinBlock(int64_t height) {
  if (prefetcher_) {
    if (auto block = prefetcher_->Take(height)) return std::move(*block);
  }
  return adapter::BitcoinChain::GetBitcoinBlock(height);
}

void PrefetchingBitcoinChain::BeginCatchUp(int64_t first, int64_t last) {
  if (prefetcher_) prefetcher_->Start(first, last);
}

void PrefetchingBitcoinChain::EndCatchUp() {
  if (prefetcher_) prefetcher_->Stop();
}

}  // namespace kiv::indexer
