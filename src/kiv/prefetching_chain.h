// The Bitcoin-form chain adapter of the block loop: during a catch-up its blocks come from a
// prefetcher that runs a few heights ahead, together with the values of the outputs the
// indexer will ask for while it scans them; every other read goes to the node as usual.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "adapter/bitcoin/bitcoin_chain.h"
#include "kiv/block_prefetcher.h"

namespace kiv::indexer {

inline constexpr size_t kPrefetchWorkers = 2;

class PrefetchingBitcoinChain : public adapter::BitcoinChain {
 public:
  // `depth` blocks are fetched ahead of the loop; 0 turns prefetching off.
  PrefetchingBitcoinChain(std::string chain_name, size_t depth);

  Result<chain::Block> GetBitcoinBlock(int64_t height) override;
  // From the values looked up with the block last taken from the prefetcher, else the node.
  Result<int64_t> GetValueByTx(std::string_view txid, uint32_t n) override;

  // The outputs whose values the indexer will ask for while it scans a block. Set once, before
  // the first catch-up.
  using ValueLookahead = std::function<std::vector<chain::OutPoint>(const chain::Block&)>;
  void SetValueLookahead(ValueLookahead lookahead) { lookahead_ = std::move(lookahead); }

  // Fetches first..last ahead of the loop; EndCatchUp drops what was not taken.
  void BeginCatchUp(int64_t first, int64_t last);
  void EndCatchUp();

 private:
  // "<txid>:<n>" -> value of the output.
  using Values = std::map<std::string, int64_t, std::less<>>;

  // The prefetcher's fetch: the block, and the values its scan will ask for.
  Result<chain::Block> FetchAhead(int64_t height);

  ValueLookahead lookahead_;
  std::mutex values_mu_;
  std::map<int64_t, Values> ahead_;              // by height, for blocks still in the prefetcher
  Values current_;                               // for the block the loop took last
  std::unique_ptr<BlockPrefetcher> prefetcher_;  // last: its workers stop before the rest goes
};

}  // namespace kiv::indexer
