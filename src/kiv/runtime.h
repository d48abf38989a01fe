// The indexing state of the process and the block loop: one chain adapter and one indexer per
// configured chain, the sync heights, and the per-block steps that store a block's PINs and
// give them their meaning.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <vector>

#include "adapter/chain.h"
#include "adapter/indexer.h"
#include "common/status.h"
#include "store/database.h"
#include "store/pebble_data.h"

namespace kiv::indexer {

// The per-block steps that belong to other subsystems. Each is registered by its subsystem at
// start-up; a step nobody registered is not part of the loop.
struct BlockHooks {
  // Carries first-seen times of stored copies over to the block's PINs, before the write.
  // InitRuntime registers the stores' own one when nobody registered another.
  std::function<void(store::PinList&)> preserveSeenTimes;
  // Announces one stored PIN to peers.
  std::function<void(const pin::PinInscription&)> PublishPin;
  std::function<void(const pin::PinInscription&)> handNotifcation;
  // The token ledger's share of a block. An error is a chain fetch that asking again can
  // mend: the block's height is then not recorded, as for a block that could not be read.
  std::function<Status(const std::string& chain, int64_t height, const store::PinList& pins,
                       const std::vector<std::string>& spent_outpoints)>
      handleVyn20;
  // Token-only mode: the whole block goes to the ledger instead; errors as for handleVyn20.
  std::function<Status(const std::string& chain, int64_t height)> doVyn20OnlyRun;
  // Removes a confirmed height's PINs from the mempool stores.
  std::function<void(int64_t height, const std::string& chain)> DeleteMempoolData;
  // Runs once, when the first pass has ended: the blocks of that pass cleared no mempool data.
  std::function<void()> afterFirstPass;
};

// The built-in first heights of a mainnet run whose initialHeight is 0.
int64_t BuiltInStartHeight(const std::string& chain);

// "mainnet", "testnet" (test option "1") or "regtest" (test option "2", btc only).
std::string ChainNetwork(const std::string& chain, const std::string& test);

class Runtime {
 public:
  // Creates the adapters of a chain name; the default makes the built-in ones.
  using AdapterFactory = std::function<Status(const std::string& chain, const std::string& network,
                                              std::shared_ptr<adapter::Chain>* chain_out,
                                              std::shared_ptr<adapter::Indexer>* indexer_out)>;

  // Opens the stores under the configured directory, then (when chain sources are on) creates
  // and initialises one adapter and one indexer per name of the chain option. Unknown chain
  // names and stores that cannot be opened are errors: the node cannot run with them.
  Status InitRuntime(const std::string& chain, const std::string& database, const std::string& test,
                     const std::string& server, bool chain_sources);

  void SetAdapterFactory(AdapterFactory f) { factory_ = std::move(f); }
  BlockHooks& hooks() { return hooks_; }

  // Brings every chain from its sync height to its best height. A block that cannot be read
  // whole ends the chain's pass before it; the next pass starts from that block.
  void IndexerRun(const std::string& test);
  // (from, to) of one pass; (0, 0) when there is nothing to do.
  std::pair<int64_t, int64_t> getSyncHeight(const std::string& chain, const std::string& test);
  // Indexes one block; returns how many PINs it stored. The error is a block, or a node lookup
  // it needs, that failed in a way asking again can mend: the chain's sync height then stays
  // below the block, and indexing it again rewrites what was written of it.
  Result<size_t> DoIndexerRun(const std::string& chain, int64_t height);
  // DoIndexerRun with the block already read (the indexer's ReadBlockPins of that height).
  Result<size_t> IndexReadBlock(const std::string& chain, int64_t height, adapter::BlockPins block);
  // Follows ownership moves of stored PINs spent by the block (full-node mode). The error is
  // a move lookup that failed in a way asking again can mend; nothing of it is written then.
  Status handleTransfer(const std::string& chain, const std::vector<std::string>& spent_outpoints,
                        int64_t height);
  // Clears mempool data of heights recorded under "<chain>_del_mempool_height".
  void CheckNewBlock();
  // Rebuilds one block's id list.
  void SetPinIdList(const std::string& chain, int64_t height);
  // The same with an indexer of the caller's own, so that the block the loop's indexer holds
  // loaded stays in place.
  void SetPinIdList(const std::string& chain, int64_t height, adapter::Indexer& indexer);
  // A fresh chain adapter and indexer of a configured chain, for work beside the block loop.
  Result<std::shared_ptr<adapter::Indexer>> NewIndexer(const std::string& chain) const;

  store::PebbleData& pebble() { return pebble_; }
  store::Database* db() const { return pebble_.database(); }
  const std::vector<std::string>& chainList() const { return chainList_; }
  adapter::Chain* chainAdapter(const std::string& chain) const;
  adapter::Indexer* indexerAdapter(const std::string& chain) const;
  const std::map<std::string, std::string>& chainNetworks() const { return chainNetworks_; }
  bool firstPassDone() const { return firstPassDone_.load(); }
  int64_t syncHeight(const std::string& chain) const;
  // Bounds the mempool tasks running at once.
  std::counting_semaphore<256>& mempoolTaskSlots() { return mempoolTaskSlots_; }

  // Stored "<chain>_sync_height", 0 when absent or unparsable.
  int64_t StoredSyncHeight(const std::string& chain) const;

  // ---- chain reorganisations (kiv/reorg.cpp) ----

  // Where the node's branch meets the indexed one, for the block at `height` whose previous
  // block is `prev_hash`.
  struct ForkCheck {
    std::optional<int64_t> fork;  // the highest height both share; none: no fork
    std::string error;            // set when the fork cannot be undone: indexing stops
  };
  // Nothing is found when the indexed block below `height` is that previous block, or when no
  // hash of it is stored. The error is a node call that failed.
  Result<ForkCheck> FindForkPoint(const std::string& chain, int64_t height,
                                  const std::string& prev_hash, int64_t best);
  // Undoes the indexed blocks above `fork` and lowers the sync height to it. A marker in the
  // meta store makes a rollback a crash cut short resume at the next pass.
  Status RollBackTo(const std::string& chain, int64_t fork, int64_t best);
  // Finishes a rollback a crash cut short; nothing when there is none.
  Status ResumeRollBack(const std::string& chain);
  // `[sync] reorgDepth`, its default when not above 0.
  static int64_t ReorgDepth();
  // Whether the chain's indexing stopped at a fork it cannot undo.
  bool Halted(const std::string& chain) const;

 private:
  void ReportReachability(const std::string& chain, int64_t best);

  store::PebbleData pebble_;
  AdapterFactory factory_;
  BlockHooks hooks_;
  std::string chainOption_;
  std::vector<std::string> chainList_;
  std::map<std::string, std::shared_ptr<adapter::Chain>> chainAdapters_;
  std::map<std::string, std::shared_ptr<adapter::Indexer>> indexerAdapters_;
  std::map<std::string, std::string> chainNetworks_;
  mutable std::mutex heights_mu_;  // syncHeights_ is also read by status routes
  std::map<std::string, int64_t> syncHeights_;
  std::map<std::string, bool> unreachable_;
  std::map<std::string, std::string> halted_;  // chain -> why its indexing stopped
  std::atomic<bool> firstPassDone_{false};
  bool afterFirstPassRan_ = false;
  std::counting_semaphore<256> mempoolTaskSlots_{256};
};

// The process-wide runtime.
Runtime& GetRuntime();

}  // namespace kiv::indexer
