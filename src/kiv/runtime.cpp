/*
 * Builds the process-wide runtime and its per-chain adapters. InitRuntime opens the stores,
 * registers the default first-seen-time hook and splits the comma-separated chain option. When
 * chain sources are on, it checks every name before creating any adapter, then asks the factory
 * (DefaultAdapters unless one was set) for a chain adapter and an indexer per chain, initialises
 * both and keeps them in maps keyed by chain name. NewIndexer uses the same factory and recorded
 * network to make a second, independent pair. The lookups return null or 0 for chains that were
 * never set up.
 */
#include "kiv/runtime.h"

#include "adapter/bitcoin/bitcoin_indexer.h"
#include "adapter/dogecoin/dogecoin_indexer.h"
#include "adapter/oxala/oxala_indexer.h"
#include "adapter/tx_lookup.h"
#include "common/config.h"
#include "common/log.h"
#include "common/strings.h"
#include "kiv/prefetching_chain.h"
#include "p2p/seen_time.h"

namespace kiv::indexer {
namespace {

// The three names DefaultAdapters can build; InitRuntime checks every listed name against them
// before the first adapter is made.
bool KnownChain(const std::string& name) {
  return name == "btc" || name == "doge" || name == "oxa";
}

// The Oxala owner rule asks the node for no values, so its blocks are read ahead alone.
void OxalaAdapters(const std::string& network, std::shared_ptr<adapter::Chain>* chain_out,
                   std::shared_ptr<adapter::Indexer>* indexer_out) {
  // Without an "oxa" section the prefetch depth falls back to the default and PopCutNum to 0.
  const ChainConfig* section = Config().Chain("oxa");
  const int64_t depth = section ? section->PrefetchBlocks : ChainConfig::kDefaultPrefetchBlocks;
  auto c = std::make_shared<PrefetchingOxalaChain>("oxa", static_cast<size_t>(depth));
  *indexer_out = std::make_shared<adapter::OxalaIndexer>(
      c, adapter::IndexerSettings{network, section ? section->PopCutNum : 0, "oxa"});
  *chain_out = std::move(c);
}

// The adapter and indexer of a chain whose blocks are in the Bitcoin form.
template <typename PrefetchingChainT, typename IndexerT>
Status BitcoinFormAdapters(const std::string& chain, const std::string& network,
                           std::shared_ptr<adapter::Chain>* chain_out,
                           std::shared_ptr<adapter::Indexer>* indexer_out) {
  // Without a section for the chain the prefetch depth falls back to the default and PopCutNum to
  // 0.
  const ChainConfig* section = Config().Chain(chain);
  const int64_t depth = section ? section->PrefetchBlocks : ChainConfig::kDefaultPrefetchBlocks;
  auto c = std::make_shared<PrefetchingChainT>(chain, static_cast<size_t>(depth));
  adapter::IndexerSettings settings{network, section ? section->PopCutNum : 0, chain};
  auto indexer = std::make_shared<IndexerT>(c, settings);
  // The prefetcher asks the indexer which outpoints' values a block needs, so that it can fetch
  // them ahead. The reference is weak so that the chain does not own the indexer; once the indexer
  // is gone, the lookahead asks for no values.
  c->SetValueLookahead([weak = std::weak_ptr<IndexerT>(indexer)](const chain::Block& b) {
    auto i = weak.lock();
    return i ? i->OwnerValueLookups(b) : std::vector<chain::OutPoint>{};
  });
  *indexer_out = std::move(indexer);
  *chain_out = std::move(c);
  return Status::OK();
}

// Dispatches on the chain name. Under InitRuntime an unknown name never reaches the final error,
// because KnownChain rejects it first.
Status DefaultAdapters(const std::string& chain, const std::string& network,
                       std::shared_ptr<adapter::Chain>* chain_out,
                       std::shared_ptr<adapter::Indexer>* indexer_out) {
  if (chain == "btc")
    return BitcoinFormAdapters<PrefetchingBitcoinChain, adapter::BitcoinIndexer>(
        chain, network, chain_out, indexer_out);
  if (chain == "doge")
    return BitcoinFormAdapters<PrefetchingDogecoinChain, adapter::DogecoinIndexer>(
        chain, network, chain_out, indexer_out);
  if (chain == "oxa") {
    OxalaAdapters(network, chain_out, indexer_out);
    return Status::OK();
  }
  return Status::InvalidArgument("chain " + chain + " has no adapter in this build");
}

}  // namespace

// Any other name gets 0.
int64_t BuiltInStartHeight(const std::string& chain) {
  if (chain == "btc") return 844446;
  if (chain == "oxa") return 86500;
  if (chain == "doge") return 6005462;
  return 0;
}

// For example, ("doge", "2") gives "mainnet", because regtest is for btc only. Any test value
// other than "1" or "2" also gives "mainnet".
std::string ChainNetwork(const std::string& chain, const std::string& test) {
  if (test == "1") return "testnet";
  if (test == "2" && chain == "btc") return "regtest";
  return "mainnet";
}

// A function-local static: it is built on the first call and shared by every caller afterwards.
Runtime& GetRuntime() {
  static Runtime runtime;
  return runtime;
}

Status Runtime::InitRuntime(const std::string& chain, const std::string& /*database*/,
                            const std::string& test, const std::string& /*server*/,
                            bool chain_sources) {
  KIV_RETURN_IF_ERROR(pebble_.Init(Config().Pebble.Num));
  // First-seen times need only the stores, so they are kept whether peers are on or not.
  if (!hooks_.preserveSeenTimes) {
    hooks_.preserveSeenTimes = [this](store::PinList& pins) { p2p::preserveSeenTimes(db(), pins); };
  }
  chainOption_ = chain;
  chainList_ = Split(chain, ",");
  // Without chain sources, chainList_ is still filled but no adapters exist, so chainAdapter
  // returns null and NewIndexer fails for every chain.
  if (!chain_sources) return Status::OK();

  for (const std::string& name : chainList_) {
    if (!KnownChain(name))
      return Status::InvalidArgument("unknown chain name \"" + name +
                                     "\" in -chain: expected btc, doge or oxa");
  }
  // A factory set through SetAdapterFactory before this call takes precedence over the built-in
  // one.
  if (!factory_) factory_ = DefaultAdapters;
  for (const std::string& name : chainList_) {
    // The network is stored first because NewIndexer later reads it back with at() for the same
    // chain.
    chainNetworks_[name] = ChainNetwork(name, test);
    std::shared_ptr<adapter::Chain> c;
    std::shared_ptr<adapter::Indexer> idx;
    KIV_RETURN_IF_ERROR(factory_(name, chainNetworks_[name], &c, &idx));
    // The error is prefixed with the chain, for example "chain doge".
    if (Status s = c->InitChain(); !s.ok()) return s.Wrap("chain " + name);
    idx->InitIndexer();
    adapter::SetChainAdapter(name, c);  // the chain-neutral transaction lookup
    chainAdapters_[name] = std::move(c);
    indexerAdapters_[name] = std::move(idx);
  }
  return Status::OK();
}

// Both a factory and an adapter built by InitRuntime are required, so a chain missing from the
// chain option, or a run without chain sources, is rejected.
Result<std::shared_ptr<adapter::Indexer>> Runtime::NewIndexer(const std::string& chain) const {
  if (!factory_ || chainAdapters_.count(chain) == 0)
    return Status::InvalidArgument("chain " + chain + " is not indexed here");
  struct Pair {
    std::shared_ptr<adapter::Chain> chain;
    std::shared_ptr<adapter::Indexer> indexer;
  };
  auto pair = std::make_shared<Pair>();
  KIV_RETURN_IF_ERROR(factory_(chain, chainNetworks_.at(chain), &pair->chain, &pair->indexer));
  if (Status s = pair->chain->InitChain(); !s.ok()) return s.Wrap("chain " + chain);
  pair->indexer->InitIndexer();
  // The indexer keeps its chain adapter alive with it.
  adapter::Indexer* idx = pair->indexer.get();
  // This is an aliasing shared_ptr: it points at the indexer but owns the whole Pair. The fresh
  // chain adapter therefore lives until the last copy of the returned pointer is released.
  return std::shared_ptr<adapter::Indexer>(std::move(pair), idx);
}

// Null for a chain not in the chain option or when chain sources are off.
adapter::Chain* Runtime::chainAdapter(const std::string& chain) const {
  auto it = chainAdapters_.find(chain);
  return it == chainAdapters_.end() ? nullptr : it->second.get();
}

adapter::Indexer* Runtime::indexerAdapter(const std::string& chain) const {
  auto it = indexerAdapters_.find(chain);
  return it == indexerAdapters_.end() ? nullptr : it->second.get();
}

// 0 for a chain with no recorded height. The lock is needed because status routes read this map
// from other threads.
int64_t Runtime::syncHeight(const std::string& chain) const {
  std::lock_guard<std::mutex> lock(heights_mu_);
  auto it = syncHeights_.find(chain);
  return it == syncHeights_.end() ? 0 : it->second;
}

// 0 when there are no stores, when the key is missing or unreadable, or when the value does not
// parse, for example "abc".
int64_t Runtime::StoredSyncHeight(const std::string& chain) const {
  if (db() == nullptr) return 0;
  auto v = db()->MetaDb().Get(chain + "_sync_height");
  if (!v.ok()) return 0;
  return ParseInt64(*v).value_or(0);
}

}  // namespace kiv::indexer
