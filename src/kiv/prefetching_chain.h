// The chain adapters of the block loop (Bitcoin, Dogecoin and Oxala): during a catch-up their
// blocks come from a prefetcher that runs a few heights ahead, together with the values
// of the outputs the indexer will ask for while it scans them; every other read goes to the
// node as usual.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "adapter/bitcoin/bitcoin_chain.h"
#include "adapter/dogecoin/dogecoin_chain.h"
#include "adapter/oxala/oxala_chain.h"
#include "kiv/block_prefetcher.h"

namespace kiv::indexer {

inline constexpr size_t kPrefetchWorkers = 2;

// What the block loop tells an adapter that reads ahead.
class CatchUpReader {
 public:
  virtual ~CatchUpReader() = default;
  // Fetches first..last ahead of the loop; EndCatchUp drops what was not taken.
  virtual void BeginCatchUp(int64_t first, int64_t last) = 0;
  virtual void EndCatchUp() = 0;
};

// ChainBase: adapter::BitcoinChain or a chain built on it.
template <typename ChainBase>
class PrefetchingChain : public ChainBase, public CatchUpReader {
 public:
  // `depth` blocks are fetched ahead of the loop; 0 turns prefetching off.
  PrefetchingChain(std::string chain_name, size_t depth);

  Result<chain::Block> GetBitcoinBlock(int64_t height) override;
  // From the values looked up with the block last taken from the prefetcher, else the node.
  Result<int64_t> GetValueByTx(std::string_view txid, uint32_t n) override;

  // The outputs whose values the indexer will ask for while it scans a block. Set once, before
  // the first catch-up.
  using ValueLookahead = std::function<std::vector<chain::OutPoint>(const chain::Block&)>;
  void SetValueLookahead(ValueLookahead lookahead) { lookahead_ = std::move(lookahead); }

  void BeginCatchUp(int64_t first, int64_t last) override;
  void EndCatchUp() override;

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

extern template class PrefetchingChain<adapter::BitcoinChain>;
extern template class PrefetchingChain<adapter::DogecoinChain>;
extern template class PrefetchingChain<adapter::Oxala>;
using PrefetchingBitcoinChain = PrefetchingChain<adapter::BitcoinChain>;
using PrefetchingDogecoinChain = PrefetchingChain<adapter::DogecoinChain>;
using PrefetchingOxalaChain = PrefetchingChain<adapter::Oxala>;

}  // namespace kiv::indexer
