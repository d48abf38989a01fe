// The Bitcoin-form chain adapter of the block loop: during a catch-up its blocks come from a
// prefetcher that runs a few heights ahead; every other read goes to the node as usual.
#pragma once

#include <memory>

#include "adapter/bitcoin/bitcoin_chain.h"
#include "kiv/block_prefetcher.h"

namespace kiv::indexer {

inline constexpr size_t kPrefetchWorkers = 2;

class PrefetchingBitcoinChain : public adapter::BitcoinChain {
 public:
  // `depth` blocks are fetched ahead of the loop; 0 turns prefetching off.
  PrefetchingBitcoinChain(std::string chain_name, size_t depth);

  Result<chain::Block> GetBitcoinBlock(int64_t height) override;

  // Fetches first..last ahead of the loop; EndCatchUp drops what was not taken.
  void BeginCatchUp(int64_t first, int64_t last);
  void EndCatchUp();

 private:
  std::unique_ptr<BlockPrefetcher> prefetcher_;
};

}  // namespace kiv::indexer
