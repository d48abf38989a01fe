#include "kiv/mempool.h"

#include <ctime>
#include <thread>

#include "common/config.h"
#include "common/log.h"
#include "common/mime_sniff.h"
#include "kiv/mempool_zmq.h"
#include "kiv/operations.h"
#include "p2p/seen_time.h"
#include "pin/validator.h"

namespace kiv::indexer {
namespace {

// How long one wait for a ZMQ message lasts; a broken feed is reconnected after an error.
constexpr std::chrono::milliseconds kZmqWait{1000};
constexpr std::chrono::seconds kZmqRetry{5};

int64_t Now() {
  return static_cast<int64_t>(std::time(nullptr));
}

void HandEach(adapter::MempoolPins found, const std::function<void(store::PinPtr)>& handler) {
  for (pin::PinInscription& p : found.pins)
    handler(std::make_shared<pin::PinInscription>(std::move(p)));
}

}  // namespace

MempoolTracker::MempoolTracker(Runtime& runtime)
    : runtime_(runtime), tasks_(runtime.mempoolTaskSlots(), 256) {}

MempoolTracker& GetMempoolTracker() {
  static MempoolTracker tracker(GetRuntime());
  return tracker;
}

void MempoolTracker::InstallHooks() {
  // Each unconfirmed PIN would wait for the disk at every one of its writes; grouped, the
  // writes of a busy spell share one sync of every store. The token ledger's writes keep their
  // own order on disk, so with it every write is synced.
  if (!Config().HasModule("vyn20")) {
    tasks_.SetGroupCommit({[this] {
                             if (store::Database* db = runtime_.db()) db->DeferSyncs();
                           },
                           [this] {
                             store::Database* db = runtime_.db();
                             return db ? db->SyncDeferred() : Status::OK();
                           }});
  }
  runtime_.hooks().DeleteMempoolData = [this](int64_t height, const std::string& chain) {
    DeleteMempoolData(height, chain);
  };
  runtime_.hooks().afterFirstPass = [this] { CleanConfirmedMempool(); };
}

void MempoolTracker::ZmqRun() {
  for (const std::string& chain : runtime_.chainList()) {
    // The Oxala indexer finds no PINs in mempool transactions, so its mempool is not read.
    if (chain == "oxa" || runtime_.indexerAdapter(chain) == nullptr) continue;
    std::thread([this, chain] { doZmqRun(chain); }).detach();
  }
}

void MempoolTracker::doZmqRun(const std::string& chain) {
  adapter::Chain* c = runtime_.chainAdapter(chain);
  adapter::Indexer* idx = runtime_.indexerAdapter(chain);
  if (c == nullptr || idx == nullptr) return;
  const ChainConfig* section = Config().Chain(chain);
  const std::string zmq_host = section ? section->ZmqHost : "";
  // Subscribed before the sync, so a transaction announced during it is not missed.
  std::unique_ptr<RawTxSubscriber> feed;
  if (!zmq_host.empty()) {
    auto sub = RawTxSubscriber::Connect(zmq_host);
    if (sub.ok()) {
      feed = std::move(sub).value();
    } else {
      log::Printf("[WARN] %s: mempool feed %s not available, polling instead: %s", chain.c_str(),
                  zmq_host.c_str(), sub.status().message().c_str());
    }
  }
  std::set<std::string> known;
  if (Status s = syncExistingMempool(
          chain, *c, *idx, [this](store::PinPtr p) { processMempoolPin(std::move(p)); }, &known);
      !s.ok()) {
    log::Printf("[WARN] startup mempool sync failed for %s: %s", chain.c_str(),
                s.message().c_str());
  }
  if (!feed) return Poll(chain, std::move(known));
  while (!stopping_) {
    ListenZmq(chain, std::move(feed));  // returns on a broken feed
    for (auto waited = std::chrono::milliseconds(0); waited < kZmqRetry && !stopping_;
         waited += kZmqWait)
      std::this_thread::sleep_for(kZmqWait);
    auto again = RawTxSubscriber::Connect(zmq_host);
    if (again.ok()) feed = std::move(again).value();
  }
}

void MempoolTracker::ListenZmq(const std::string& chain, std::unique_ptr<RawTxSubscriber> sub) {
  if (!sub) return;
  adapter::Indexer* idx = runtime_.indexerAdapter(chain);
  const chain::TxFormat format =
      chain == "doge" ? chain::TxFormat::kLegacy : chain::TxFormat::kWitness;
  while (!stopping_) {
    auto raw = sub->Next(kZmqWait);
    if (!raw.ok()) {
      log::Printf("[WARN] %s: mempool feed broke, reconnecting: %s", chain.c_str(),
                  raw.status().message().c_str());
      return;
    }
    if (!raw->has_value()) continue;
    auto tx = chain::Transaction::Decode(std::move(**raw), format);
    if (!tx.ok()) continue;  // not a transaction of this chain's form
    std::vector<adapter::ChainTx> txs;
    txs.emplace_back(std::move(tx).value());
    HandEach(idx->CatchMempoolPins(txs),
             [this](store::PinPtr p) { processMempoolPin(std::move(p)); });
  }
}

void MempoolTracker::Poll(const std::string& chain, std::set<std::string> known) {
  while (!stopping_) {
    std::this_thread::sleep_for(poll_interval_);
    if (!stopping_) (void)PollMempool(chain, known);
  }
}

Result<size_t> MempoolTracker::PollMempool(const std::string& chain, std::set<std::string>& known) {
  adapter::Chain* c = runtime_.chainAdapter(chain);
  adapter::Indexer* idx = runtime_.indexerAdapter(chain);
  if (c == nullptr || idx == nullptr) return size_t{0};
  auto ids = c->GetMempoolTxIds();
  if (!ids.ok()) return ids.status();
  std::vector<std::string> fresh;
  std::set<std::string> current;
  for (std::string& id : *ids) {
    if (known.count(id) == 0) fresh.push_back(id);
    current.insert(std::move(id));
  }
  // Only the txids still in the mempool are kept, so the set never outgrows the mempool.
  known = std::move(current);
  ScanTxIds(chain, *c, *idx, fresh, [this](store::PinPtr p) { processMempoolPin(std::move(p)); });
  return fresh.size();
}

Status MempoolTracker::syncExistingMempool(const std::string& chain, adapter::Chain& chain_adapter,
                                           adapter::Indexer& indexer,
                                           const std::function<void(store::PinPtr)>& handler,
                                           std::set<std::string>* seen) {
  auto ids = chain_adapter.GetMempoolTxIds();
  size_t txs = 0, pins = 0;
  if (ids.ok()) {
    txs = ids->size();
    pins = ScanTxIds(chain, chain_adapter, indexer, *ids, handler);
    if (seen) seen->insert(ids->begin(), ids->end());
  } else if (ids.status().code() == StatusCode::kInvalidArgument) {
    // No id list on this chain: the whole mempool at once.
    auto all = chain_adapter.GetMempoolTransactionList();
    if (!all.ok()) return all.status();
    txs = all->size();
    if (!all->empty()) {
      adapter::MempoolPins found = indexer.CatchMempoolPins(*all);
      pins = found.pins.size();
      HandEach(std::move(found), handler);
    }
  } else {
    return ids.status();
  }
  if (txs > 0)
    log::Printf("[Mempool] startup sync for %s: %zu txs, %zu pins", chain.c_str(), txs, pins);
  return Status::OK();
}

size_t MempoolTracker::ScanTxIds(const std::string& chain, adapter::Chain& chain_adapter,
                                 adapter::Indexer& indexer, const std::vector<std::string>& txids,
                                 const std::function<void(store::PinPtr)>& handler) {
  (void)chain;
  size_t pins = 0;
  std::vector<adapter::ChainTx> batch;
  batch.reserve(std::min(txids.size(), kMempoolBatchTxs));
  auto flush = [&] {
    if (batch.empty()) return;
    adapter::MempoolPins found = indexer.CatchMempoolPins(batch);
    pins += found.pins.size();
    HandEach(std::move(found), handler);
    batch.clear();
  };
  for (const std::string& id : txids) {
    auto tx = chain_adapter.GetTransaction(id);
    if (!tx.ok()) continue;  // left the mempool since the list was read
    batch.push_back(std::move(tx).value());
    if (batch.size() == kMempoolBatchTxs) flush();
  }
  flush();
  return pins;
}

void MempoolTracker::processMempoolPin(store::PinPtr pin) {
  if (!pin) return;
  const std::string& only_host = Config().Quenda.OnlyHost;
  if (!only_host.empty() && pin->Host != only_host) return;
  // The same checks as a block's PINs: an invalid PIN would never be cleared again.
  if (!pin::KivValidator(*pin).ok()) return;
  store::Database* db = runtime_.db();
  if (db == nullptr) return;
  // The profile task gets its own copy: the store task changes the record as it goes.
  auto profile_copy = std::make_shared<pin::PinInscription>(*pin);
  tasks_.runMempoolTask([this, pin = std::move(pin)] { handleMempoolPin(pin); });
  tasks_.runMempoolTask([db, profile_copy] { handleZorbitInfo(*db, {profile_copy}); });
}

void MempoolTracker::handleMempoolPin(const store::PinPtr& pin) {
  store::Database* db = runtime_.db();
  if (db == nullptr || !pin) return;
  // Everything, the change of a modify's target included, happens only for a PIN this node
  // does not hold confirmed; a block write of it waits until the copy is stored.
  auto written = db->WriteUnlessConfirmed(pin->Id, [&] {
    if (pin->Operation == "modify" || pin->Operation == "revoke")
      handlePathAndOperation(*db, {pin});
    const int64_t now = Now();
    pin->Timestamp = now;
    if (const int64_t seen = p2p::getExistingSeenTime(db, pin->Id); seen > 0) {
      pin->SeenTime = seen;
    } else if (pin->SeenTime == 0) {
      pin->SeenTime = now;
    }
    pin->Number = -1;
    pin->GenesisHeight = -1;
    pin->ContentTypeDetect = DetectContentType(pin::BytesOf(pin->ContentBody));
    (void)db->PinsMempoolDb().Put(pin->Id, "");
    (void)db->SetAllPins(-1, {pin}, 20000);
    return Status::OK();
  });
  if (!written.ok() || !*written) return;
  const BlockHooks& hooks = runtime_.hooks();
  if (hooks.PublishPin) hooks.PublishPin(*pin);
  if (hooks.handNotifcation) hooks.handNotifcation(*pin);
  if (pin->Path.rfind("/ft/vyn20/", 0) == 0 && Config().HasModule("vyn20")) {
    log::Printf(
        "[Mempool] \xF0\x9F\x8E\xAF VYN20 PIN detected, calling handleMempoolVyn20: "
        "path=%s, pinId=%s",
        pin->Path.c_str(), pin->Id.c_str());
    if (handleMempoolVyn20) handleMempoolVyn20(*pin);
  }
}

}  // namespace kiv::indexer
