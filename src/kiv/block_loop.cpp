// The block loop: every pass brings each chain from its stored height to the node's best
// height, one block at a time, and records a height only after its whole processing is durable.
#include <chrono>
#include <ctime>
#include <deque>
#include <future>

#include "adapter/dogecoin/dogecoin_indexer.h"
#include "common/config.h"
#include "common/hash.h"
#include "common/log.h"
#include "common/node_metrics.h"
#include "common/strings.h"
#include "kiv/height_recorder.h"
#include "kiv/operations.h"
#include "kiv/prefetching_chain.h"
#include "kiv/progress.h"
#include "kiv/runtime.h"
#include "kiv/stop.h"
#include "store/keys.h"
#include "store/undo_journal.h"

namespace kiv::indexer {
namespace {

// How long a catch-up's writes may wait for the sync that makes them durable. Each sync is one
// flush of every store's log; grouping the blocks of this interval saves most of them.
constexpr std::chrono::milliseconds kSyncGroupInterval{100};

store::PinList Shared(std::vector<pin::PinInscription>&& pins) {
  store::PinList out;
  out.reserve(pins.size());
  for (auto& p : pins) out.push_back(std::make_shared<pin::PinInscription>(std::move(p)));
  return out;
}

// True when a history record of the PIN's move to `location` exists, whatever its time.
bool HasTransferHistory(const store::Database& db, const std::string& pin_id,
                        const std::string& location) {
  bool found = false;
  (void)db.TransferDb().ScanPrefix(pin_id + "_" + location + "_", store::Direction::kForward,
                                   [&](std::string_view, std::string_view) {
                                     found = true;
                                     return false;
                                   });
  return found;
}

}  // namespace

void Runtime::ReportReachability(const std::string& chain, int64_t best) {
  bool& down = unreachable_[chain];
  if (best <= 0 && !down) {
    const ChainConfig* section = Config().Chain(chain);
    log::Printf(
        "[WARN] %s: no best height from the chain node at %s (unreachable or no blocks); "
        "indexing waits and retries every 10 s",
        chain.c_str(), section ? section->RpcHost.c_str() : "");
    down = true;
  } else if (best > 0 && down) {
    log::Printf("[INFO] %s: chain node answers again, best height %lld", chain.c_str(),
                static_cast<long long>(best));
    down = false;
  }
}

std::pair<int64_t, int64_t> Runtime::getSyncHeight(const std::string& chain,
                                                   const std::string& test) {
  adapter::Chain* c = chainAdapter(chain);
  if (c == nullptr) return {0, 0};
  int64_t initial = c->GetInitialHeight();
  if (test.empty() && initial == 0) initial = BuiltInStartHeight(chain);
  const int64_t stored = StoredSyncHeight(chain);
  int64_t current;
  {
    std::lock_guard<std::mutex> lock(heights_mu_);
    if (syncHeights_[chain] < 1) syncHeights_[chain] = stored;
    current = syncHeights_[chain];
  }
  const int64_t best = c->GetBestHeight();
  metrics::Node().best_height.With(metrics::Label("chain", chain)).Set(best);
  ReportReachability(chain, best);
  if (current >= best || best < initial) return {0, 0};
  if (current < initial) return {initial, best};
  return {current, best};
}

void Runtime::IndexerRun(const std::string& test) {
  // A chain that rolled back to a fork runs again in the same pass; references into a deque
  // stay valid as it grows.
  std::deque<std::string> chains(chainList_.begin(), chainList_.end());
  for (size_t next = 0; next < chains.size(); ++next) {
    const std::string& chain = chains[next];
    if (Halted(chain)) continue;
    if (Status s = ResumeRollBack(chain); !s.ok()) {
      log::Printf("[ERROR] %s: the rollback under way did not finish, the next pass tries again: %s",
                  chain.c_str(), s.message().c_str());
      continue;
    }
    if (StopRequested()) break;
    auto [from, to] = getSyncHeight(chain, test);
    if (from >= to) {
      firstPassDone_ = true;
      continue;
    }
    auto* prefetching = dynamic_cast<CatchUpReader*>(chainAdapter(chain));
    if (prefetching) prefetching->BeginCatchUp(from + 1, to);
    Progress progress(chain, from, to, StdoutIsTerminal());
    // Writes are made durable in groups, a sync of every store's log at most every
    // kSyncGroupInterval running beside the next blocks' writes, and a height is recorded
    // only after the sync that covers its block. The token ledger's writes keep their own
    // order on disk, so with it every write is synced and every height recorded at once.
    const bool group_syncs = !Config().HasModule("vyn20");
    // Blocks closer than reorgDepth to the node's tip keep an undo journal; a catch-up from
    // far below writes none for the blocks before that.
    const int64_t reorg_depth = ReorgDepth();
    bool journaled = false;
    std::optional<int64_t> fork;
    HeightRecorder recorder(*db(), chain, from, group_syncs, [&](int64_t recorded) {
      if (journaled) (void)db()->PruneJournals(chain, recorded - reorg_depth);
    });
    auto last_sync = std::chrono::steady_clock::now();
    // The next block is read and scanned while the current one is written: reading touches
    // neither the store nor what the indexer's later steps for the current height read.
    adapter::Indexer* idx = Config().Sync.Vyn20Only ? nullptr : indexerAdapter(chain);
    std::future<adapter::BlockPins> ahead;
    const std::string label = metrics::Label("chain", chain);
    metrics::Histogram& fetch_time = metrics::Node().block_fetch.With(label);
    metrics::Histogram& index_time = metrics::Node().block_index.With(label);
    auto read = [idx, &fetch_time](int64_t height) {
      const metrics::Stopwatch took;
      adapter::BlockPins b = idx->ReadBlockPins(height);
      fetch_time.Observe(took.elapsed());
      return b;
    };
    if (group_syncs) db()->DeferSyncs();
    for (int64_t h = from + 1; h <= to; ++h) {
      if (StopRequested()) {  // no new block: the ones written so far get their heights
        (void)recorder.Flush();
        break;
      }
      Result<size_t> pins = size_t{0};
      if (idx != nullptr) {
        adapter::BlockPins block = ahead.valid() ? ahead.get() : read(h);
        if (block.block && block.node_failure.ok()) {
          Result<ForkCheck> check =
              FindForkPoint(chain, h, ReversedHex(block.block->header.prev_block), to);
          if (!check.ok()) block.node_failure = check.status();
          if (check.ok() && !check->error.empty()) {
            log::Printf("[ERROR] %s", check->error.c_str());
            std::lock_guard<std::mutex> lock(heights_mu_);
            halted_[chain] = check->error;
            (void)recorder.Flush();
            break;
          }
          if (check.ok() && check->fork) {
            fork = check->fork;
            break;
          }
        }
        if (h < to && block.node_failure.ok()) {
          ahead = std::async(std::launch::async, [read, h] { return read(h + 1); });
        }
        const bool journal = Config().Sync.JournalEveryBlock || h > to - reorg_depth;
        journaled = journaled || journal;
        // The block's own writes only: recording the height below is not part of it.
        auto target = journal ? std::optional<store::JournalTarget>({chain, h}) : std::nullopt;
        const metrics::Stopwatch took;
        pins = [&] {
          store::JournalScope journal_scope(std::move(target));
          return IndexReadBlock(chain, h, std::move(block));
        }();
        index_time.Observe(took.elapsed());
      } else {
        pins = DoIndexerRun(chain, h);
      }
      if (!pins.ok()) {
        log::Printf("[WARN] %s: block %lld not indexed, the next pass starts from it: %s",
                    chain.c_str(), static_cast<long long>(h), pins.status().message().c_str());
        (void)recorder.Flush();
        break;
      }
      recorder.Written(h);
      metrics::Node().blocks_indexed.With(label).Add();
      metrics::Node().pins_indexed.With(label).Add(*pins);
      progress.Advance(h, *pins);
      const auto now = std::chrono::steady_clock::now();
      if (h == to) {
        if (!recorder.Flush()) break;
      } else if (!group_syncs || now - last_sync >= kSyncGroupInterval) {
        if (!recorder.Checkpoint()) break;
        last_sync = now;
      }
    }
    if (ahead.valid()) ahead.wait();  // a block read past a failed one is read again next pass
    // Nothing of the pass is left unsynced: every height it recorded was synced first, and a
    // block written past the last record is synced here and indexed again next pass.
    if (group_syncs) (void)db()->SyncDeferred();
    progress.Finish();
    if (prefetching) prefetching->EndCatchUp();
    if (fork) {
      if (Status s = RollBackTo(chain, *fork, to); !s.ok()) {
        log::Printf("[ERROR] %s: the rollback to height %lld did not finish, the next pass "
                    "resumes it: %s", chain.c_str(), static_cast<long long>(*fork),
                    s.message().c_str());
      } else if (chains.size() < chainList_.size() * 4) {
        chains.push_back(chain);
      }
    }
  }
  firstPassDone_ = true;
  if (!afterFirstPassRan_) {
    afterFirstPassRan_ = true;
    if (hooks_.afterFirstPass) hooks_.afterFirstPass();
  }
}

Result<size_t> Runtime::DoIndexerRun(const std::string& chain, int64_t height) {
  if (Config().Sync.Vyn20Only) {
    {
      std::lock_guard<std::mutex> lock(heights_mu_);
      syncHeights_[chain] = height;
    }
    if (hooks_.doVyn20OnlyRun) {
      if (Status s = hooks_.doVyn20OnlyRun(chain, height); !s.ok()) {
        std::lock_guard<std::mutex> lock(heights_mu_);
        syncHeights_[chain] = height - 1;
        return s;
      }
    }
    return size_t{0};
  }
  adapter::Indexer* idx = indexerAdapter(chain);
  return IndexReadBlock(chain, height,
                        idx && db() ? idx->ReadBlockPins(height) : adapter::BlockPins{});
}

Result<size_t> Runtime::IndexReadBlock(const std::string& chain, int64_t height,
                                       adapter::BlockPins block) {
  {
    std::lock_guard<std::mutex> lock(heights_mu_);
    syncHeights_[chain] = height;
  }
  adapter::Indexer* idx = indexerAdapter(chain);
  store::Database* database = db();
  if (idx == nullptr || database == nullptr) return size_t{0};

  // A block not read whole is not recorded: the next pass starts from it again.
  auto not_read = [&](const Status& s) {
    std::lock_guard<std::mutex> lock(heights_mu_);
    syncHeights_[chain] = height - 1;
    return s;
  };
  idx->UseBlock(block);
  if (!block.node_failure.ok()) return not_read(block.node_failure);
  if (chain == "doge") adapter::InstallDogeTxCache(*idx);
  store::PinList pins = Shared(std::move(block.pins));

  if (!pins.empty()) {
    if (hooks_.preserveSeenTimes) hooks_.preserveSeenTimes(pins);
    (void)database->SetAllPins(height, pins, 20000);
    (void)database->CountSet("blocktime_" + chain + "_" + std::to_string(height),
                             pins[0]->Timestamp);
    if (hooks_.PublishPin)
      for (const auto& p : pins) hooks_.PublishPin(*p);
  }
  handlePathAndOperation(*database, pins);
  handleZorbitInfo(*database, pins);
  if (hooks_.handNotifcation)
    for (const auto& p : pins) hooks_.handNotifcation(*p);
  // What was written above is written again, to the same effect, when the block is retried.
  if (Config().Sync.IsFullNode) {
    if (Status s = handleTransfer(chain, block.spent_outpoints, height); !s.ok())
      return not_read(s);
  }
  if (Config().HasModule("vyn20") && hooks_.handleVyn20) {
    if (Status s = hooks_.handleVyn20(chain, height, pins, block.spent_outpoints); !s.ok())
      return not_read(s);
  }
  if (firstPassDone_ && hooks_.DeleteMempoolData) hooks_.DeleteMempoolData(height, chain);
  if (block.block)
    (void)database->MetaDb().Put(store::BlockHashKey(chain, height), block.block->HashHex());
  return pins.size();
}

Status Runtime::handleTransfer(const std::string& chain,
                               const std::vector<std::string>& spent_outpoints, int64_t height) {
  adapter::Indexer* idx = indexerAdapter(chain);
  store::Database* database = db();
  if (idx == nullptr || database == nullptr || spent_outpoints.empty()) return Status::OK();

  // The PINs still in their genesis output: their id is that outpoint with ":" as "i".
  std::map<std::string, std::string> found = database->BatchGetPinByKeys(spent_outpoints, true);
  if (found.empty()) return Status::OK();
  adapter::PinOwners owners;
  for (const auto& [outpoint, json] : found) {
    auto p = json::Decode<pin::PinInscription>(json);
    if (p.ok() && !p->Id.empty()) owners[p->Output] = p->Address;
  }
  if (owners.empty()) return Status::OK();

  Result<adapter::PinMoves> caught = idx->CatchTransfer(owners);
  if (!caught.ok()) return caught.status();
  const adapter::PinMoves& moves = *caught;
  if (moves.empty()) return Status::OK();

  // The history goes first: a crash before the move is written re-finds the PIN in its
  // genesis output when the block is indexed again, and the move is recorded then; a crash
  // after the move would otherwise lose its history for good. A move already recorded (the
  // block indexed again) keeps its first record.
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  std::vector<pin::PinTransferHistory> histories;
  for (const auto& [outpoint, info] : moves) {
    pin::PinTransferHistory h;
    h.PinId = store::OutpointToPinId(outpoint);
    if (HasTransferHistory(*database, h.PinId, info.Location)) continue;
    h.TransferTime = now;
    h.TransferHeight = height;
    h.TransferTx = info.Location;
    h.ChainName = chain;
    h.FromAddress = info.FromAddress;
    h.ToAddress = info.Address;
    histories.push_back(std::move(h));
  }
  if (!histories.empty()) (void)database->BatchInsertTransferPins(histories);
  (void)database->TransferDb().Sync();  // on disk before the move, as said above
  (void)database->UpdateTransferPin(moves);
  return Status::OK();
}

void Runtime::CheckNewBlock() {
  store::Database* database = db();
  if (database == nullptr) return;
  for (const auto& [chain, c] : chainAdapters_) {
    const int64_t best = c->GetBestHeight();
    const std::string key = chain + "_del_mempool_height";
    auto raw = database->MetaDb().Get(key);
    if (!raw.ok()) continue;
    auto value = ParseInt64(*raw);
    if (!value.ok()) continue;
    if (*value <= 0) {
      (void)database->MetaDb().Put(key, std::to_string(best));
      continue;
    }
    if (*value >= best) continue;
    for (int64_t h = *value; h <= best; ++h) {
      log::Printf("DeleteMempoolData, chain=%s, height=%lld", chain.c_str(),
                  static_cast<long long>(h));
      if (hooks_.DeleteMempoolData) hooks_.DeleteMempoolData(h, chain);
      (void)database->MetaDb().Put(key, std::to_string(h));
    }
  }
}

void Runtime::SetPinIdList(const std::string& chain, int64_t height) {
  adapter::Indexer* idx = indexerAdapter(chain);
  if (idx != nullptr) SetPinIdList(chain, height, *idx);
}

void Runtime::SetPinIdList(const std::string& chain, int64_t height, adapter::Indexer& idx) {
  store::Database* database = db();
  if (database == nullptr) return;
  adapter::BlockPins block = idx.CatchPins(height);
  if (!block.node_failure.ok()) {
    log::Printf("[WARN] %s: block %lld not read, its id list is left as it was: %s", chain.c_str(),
                static_cast<long long>(height), block.node_failure.message().c_str());
    return;
  }
  if (block.pins.empty()) return;
  std::vector<std::string> ids;
  for (const auto& p : block.pins) ids.push_back(p.Id);
  const std::string key =
      log::Format("%010lld&%s&%010lld", static_cast<long long>(block.pins[0].Timestamp),
                  chain.c_str(), static_cast<long long>(height));
  (void)database->InsertBlockTxs(key, Join(ids, ","));
  log::Print(log::Format(">> SetPinIdList done for height: %s %lld\n", chain.c_str(),
                         static_cast<long long>(height)));
}

}  // namespace kiv::indexer
