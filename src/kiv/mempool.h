// Unconfirmed PINs: taken from each chain's mempool at start-up and then live, stored with
// height -1 and the placeholder block time in their keys, and cleared again once their block
// is indexed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "adapter/chain.h"
#include "adapter/indexer.h"
#include "common/status.h"
#include "kiv/mempool_tasks.h"
#include "kiv/runtime.h"

namespace kiv::indexer {

// How many mempool transactions are loaded and scanned together: a whole mempool of a busy
// chain never has to fit in memory at once.
inline constexpr size_t kMempoolBatchTxs = 500;
// How often a chain without a ZMQ feed is asked for its mempool.
inline constexpr std::chrono::seconds kMempoolPollInterval{10};

class RawTxSubscriber;

class MempoolTracker {
 public:
  explicit MempoolTracker(Runtime& runtime);
  MempoolTracker(const MempoolTracker&) = delete;
  MempoolTracker& operator=(const MempoolTracker&) = delete;

  // Registers DeleteMempoolData and the clean-up after the first pass on the block loop.
  void InstallHooks();
  // Starts one listener per chain that has an indexer; they run for the life of the process.
  void ZmqRun();
  // The listener of one chain: the start-up sync, then the chain's ZMQ "rawtx" feed when its
  // `zmqHost` is set, else a poll of the mempool every poll interval. Returns only after Stop.
  void doZmqRun(const std::string& chain);

  // Loads the chain's mempool in batches and hands every PIN found to `handler`; the txids
  // seen go to `seen` when given. The error is the mempool list's.
  Status syncExistingMempool(const std::string& chain, adapter::Chain& chain_adapter,
                             adapter::Indexer& indexer,
                             const std::function<void(store::PinPtr)>& handler,
                             std::set<std::string>* seen = nullptr);
  // One poll: the PINs of transactions that entered the mempool since the last poll (`known`
  // holds the txids seen then and is replaced by the current ones). Returns how many new
  // transactions there were.
  Result<size_t> PollMempool(const std::string& chain, std::set<std::string>& known);

  // Drops PINs without a PIN, of another host than `[quenda] onlyHost`, or that fail the
  // validator; else starts the store task and the profile task.
  void processMempoolPin(store::PinPtr pin);
  // Stores and spreads one unconfirmed PIN, unless a confirmed record of it is stored.
  void handleMempoolPin(const store::PinPtr& pin);
  // Removes the unconfirmed keys of the PINs of one indexed block.
  void DeleteMempoolData(int64_t height, const std::string& chain);
  // Removes the unconfirmed keys of every mempool id whose stored record is confirmed (PINs
  // confirmed while the first catch-up ran, when no block cleared them).
  void CleanConfirmedMempool();

  // Ends the listeners at their next wait (tests; the node runs them for good).
  void Stop() { stopping_ = true; }

  MempoolTasks& tasks() { return tasks_; }
  void SetPollInterval(std::chrono::milliseconds interval) { poll_interval_ = interval; }
  // The token ledger's share of an unconfirmed PIN; none until the ledger registers one.
  std::function<void(const pin::PinInscription&)> handleMempoolVyn20;

 private:
  // Loads the transactions of `txids` in batches and hands their PINs to `handler`; returns
  // the number of PINs.
  size_t ScanTxIds(const std::string& chain, adapter::Chain& chain_adapter,
                   adapter::Indexer& indexer, const std::vector<std::string>& txids,
                   const std::function<void(store::PinPtr)>& handler);
  void ListenZmq(const std::string& chain, std::unique_ptr<RawTxSubscriber> feed);
  void Poll(const std::string& chain, std::set<std::string> known);

  Runtime& runtime_;
  MempoolTasks tasks_;
  std::chrono::milliseconds poll_interval_ = kMempoolPollInterval;
  std::atomic<bool> stopping_{false};
};

// The process-wide tracker over GetRuntime().
MempoolTracker& GetMempoolTracker();

}  // namespace kiv::indexer
