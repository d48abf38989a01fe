// Figures of the mempool and notification paths, printed rather than timed by a framework:
// each run is long and runs once.
//
// 1. Start-up sync of a mempool of N transactions (default 50,000, one PIN each) from a fake
//    chain node over loopback into real stores: the time until every PIN is stored, and the
//    growth of the peak resident memory during the sync (the node's batches must keep it
//    bounded; the fake node's own copy of the mempool is in place before the peak is reset).
// 2. A block's worth of likes (default 10,000) to one recipient: how many clean-up scans they
//    start, and the time.
//
// Usage: bench_mempool_sync [transactions] [likes]. The machine is shared: timings are noisy.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "chain/network.h"
#include "common/config.h"
#include "common/log.h"
#include "kiv/mempool.h"
#include "kiv/notification.h"
#include "support/chain_builder.h"
#include "support/chain_feed.h"
#include "support/fake_chain_node.h"
#include "support/indexing_config.h"
#include "support/temp_dir.h"

namespace {

using namespace kiv;
namespace t = kiv::testing;
using Clock = std::chrono::steady_clock;

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
long StatusKb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Makes the peak resident size start again from the current one.
void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

chain::Transaction RevealTx(size_t n) {
  t::Envelope env;
  env.path = "/protocols/simplebuzz";
  env.body = "mempool buzz number " + std::to_string(n);
  Bytes tapscript = t::RevealTapscript(env, t::FakeBytes("k" + std::to_string(n), 32));
  return t::TxBuilder()
      .AddInput(t::FakeHash("f" + std::to_string(n)), 0, {}, t::RevealWitness(tapscript))
      .AddOutput(546, t::P2wpkhScript(t::FakeBytes("owner" + std::to_string(n % 100), 20)))
      .Build();
}

void StartUpSync(size_t txs) {
  t::TempDir dir;
  t::FakeChainNode node;
  t::ChainBuilder builder;
  node.AddBlock(t::FakeBlockFrom(builder.AddBlock({}), chain::BitcoinRegtest()));
  for (size_t i = 0; i < txs; ++i) node.AddMempoolTx(t::FakeTxFrom(RevealTx(i)));
  SetConfigForTesting(t::IndexingConfig(node, dir.str()));
  indexer::Runtime rt;
  if (Status s = rt.InitRuntime("btc", "mongo", "2", "0", true); !s.ok()) {
    std::printf("start-up failed: %s\n", s.message().c_str());
    return;
  }
  indexer::MempoolTracker tracker(rt);
  tracker.InstallHooks();  // as the node runs it
  rt.IndexerRun("2");

  const long rss_before = StatusKb("VmRSS");
  ResetPeak();
  const auto start = Clock::now();
  Status s = tracker.syncExistingMempool(
      "btc", *rt.chainAdapter("btc"), *rt.indexerAdapter("btc"),
      [&](store::PinPtr p) { tracker.processMempoolPin(std::move(p)); });
  tracker.tasks().WaitIdle();
  const double took = Seconds(start);
  const long peak = StatusKb("VmHWM");
  auto listed = rt.db()->GetMempoolPageList(0, static_cast<int64_t>(txs) + 10);
  std::printf(
      "start-up sync: %zu transactions, %zu PINs stored unconfirmed, %.1f s (%.0f PINs/s)\n", txs,
      listed.ok() ? listed->size() : 0, took,
      listed.ok() ? static_cast<double>(listed->size()) / took : 0.0);
  std::printf("start-up sync: resident %ld MB before, peak %ld MB during, growth %ld MB%s\n",
              rss_before / 1024, peak / 1024, (peak - rss_before) / 1024,
              s.ok() ? "" : (" (error: " + s.message() + ")").c_str());
}

void Likes(size_t likes) {
  t::TempDir dir;
  LoadedConfig loaded;
  loaded.Config.Module = {"quenda_notifcation"};
  SetConfigForTesting(loaded);
  auto db = std::move(store::Database::Open(dir.str(), 4)).value();
  pin::PinInscription target;
  target.Id = "targeti0";
  target.Address = "recipient";
  (void)db->BatchInsertPins(std::vector<pin::PinInscription>{target});
  indexer::Notifier notifier(*db);
  const std::string body = R"({"likeTo":"targeti0","isLike":"1"})";
  const auto start = Clock::now();
  for (size_t i = 0; i < likes; ++i) {
    pin::PinInscription like;
    like.Id = "like" + std::to_string(i) + "i0";
    like.Path = "/protocols/paylike";
    like.Address = "fan";
    like.ContentBody = Bytes(body.begin(), body.end());
    notifier.handNotifcation(like);
  }
  notifier.cleaner().WaitIdle();
  auto kept = db->GetNotifcationListV2("recipient", 0, 1000);
  std::printf("likes: %zu to one recipient, %lld clean-up scans, %zu kept, %.1f s\n", likes,
              static_cast<long long>(notifier.cleaner().scans()), kept.ok() ? kept->list.size() : 0,
              Seconds(start));
}

}  // namespace

int main(int argc, char** argv) {
  const size_t txs = argc > 1 ? std::stoul(argv[1]) : 50000;
  const size_t likes = argc > 2 ? std::stoul(argv[2]) : 10000;
  kiv::log::SetSinkForTesting([](std::string_view) {});  // the per-PIN lines are not figures
  StartUpSync(txs);
  Likes(likes);
  return 0;
}
