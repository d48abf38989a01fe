// PIN sync from one node to another, each with its own stores and its host on its own thread:
// A writes a block of PINs and announces each; B filters, fetches the record from A over the
// pin-sync stream and ingests it. Reported: announcements handled per second, and the latency
// from the end of A's block write to the PIN being readable in B's stores (which B's API reads).
// Arguments: announcements per second (0: as fast as B takes them), blocks, PINs per block, and
// the most announcements B may have in hand at once. The unqueued run announces one PIN per
// block and the next only when B has it: the latency of a PIN on its own. The paced run stays
// below what B sustains; the unpaced one shows the sustained rate (and latencies that are
// mostly the wait in the queue of announcements in hand).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "gossip_node.h"
#include "kiv/pin_ingest.h"
#include "p2p/pin_fetch.h"
#include "p2p/pin_gossip.h"
#include "p2p/sync_callbacks.h"
#include "p2p/sync_config.h"
#include "support/temp_dir.h"

namespace {

using namespace kiv;
using namespace kiv::p2p;
using Clock = std::chrono::steady_clock;

// A gossip node with stores of its own.
struct Node : kiv::bench::GossipNode {
  kiv::testing::TempDir dir;
  std::unique_ptr<store::Database> db = std::move(store::Database::Open(dir.str(), 4)).value();
};

store::PinPtr MakePin(size_t n, int64_t height) {
  auto p = std::make_shared<pin::PinInscription>();
  p->Id = std::to_string(1000000 + n) + std::string(57, 'a') + "i0";
  p->Path = "/protocols/simplebuzz";
  p->Address = "bc1qbenchowner";
  p->ChainName = "btc";
  p->Timestamp = 1750000000 + height;
  p->GenesisHeight = height;
  p->Operation = "create";
  const std::string body =
      "{\"content\":\"a buzz of about a hundred bytes, as most PINs are small\"}";
  p->ContentBody = Bytes(body.begin(), body.end());
  p->ContentLength = body.size();
  p->ContentType = "application/json";
  return p;
}

void BM_PinSyncAToB(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  const size_t blocks = static_cast<size_t>(state.range(1));
  const size_t pins_per_block = static_cast<size_t>(state.range(2));
  const size_t window = static_cast<size_t>(state.range(3));
  kiv::testing::TempDir cfg_dir;
  SetConfigPath(cfg_dir.WriteFile("p2p.json", R"({"p2p_sync_mode": "full"})"));
  (void)ReloadConfig();
  ResetGossipForTesting();
  Node a, b;

  std::mutex mu;
  std::map<std::string, Clock::time_point> written, readable;
  std::atomic<size_t> handled{0};
  SyncCallbacks callbacks;
  callbacks.StoreFullPin = [&](const PinResponse* r) {
    Status s = indexer::StoreFullPin(b.db.get(), r);
    const auto now = Clock::now();
    {
      std::lock_guard lock(mu);
      readable[r->Pin->Id] = now;
    }
    handled.fetch_add(1);
    return s;
  };
  callbacks.BeginIntakeGroup = [&] { b.db->DeferSyncs(); };
  callbacks.EndIntakeGroup = [&] { return b.db->SyncDeferred(); };
  SetSyncCallbacks(callbacks);
  store::Database* a_db = a.db.get();
  a.loop.Run<bool>([&]() -> Awaitable<bool> {
    a.swarm->SetStreamHandler(
        kPinSyncProtocol,
        PinSyncHandler([a_db](const std::string& id) { return indexer::FetchStoredPin(a_db, id); },
                       {}));
    co_return a.router->Join(kPinTopic).ok();
  });
  auto ctx = RunContext::Background(b.loop.io.get_executor());
  const bool started = b.loop.Run<bool>([&]() -> Awaitable<bool> {
    std::shared_ptr<GossipRouter> router = b.router;
    Status s = InitGossip(ctx, b.swarm, [router](std::shared_ptr<Host>) {
      return Result<std::shared_ptr<PubSub>>(std::shared_ptr<PubSub>(router));
    });
    co_return s.ok();
  });
  const PeerAddrInfo target{b.swarm->id(), b.swarm->ListenAddrs()};
  const bool connected = a.loop.Run<bool>(
      [&]() -> Awaitable<bool> { co_return (co_await a.swarm->Connect(target)).ok(); });
  for (int i = 0; i < 500 && a.router->ListPeers(kPinTopic).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!started || !connected || a.router->ListPeers(kPinTopic).empty()) {
    state.SkipWithError("setup failed");
    return;
  }

  const std::string a_id = a.swarm->id().ToString();
  size_t sent = 0;
  Clock::time_point first{}, last{};
  // A writes its blocks as its block loop does during a catch-up: durable in groups.
  a.db->DeferSyncs();
  // Waits until B has room for `more` announcements beyond those it holds (or for all of a
  // block larger than the window); false when B stopped taking them.
  auto room_for = [&](size_t more) {
    const size_t limit = window - std::min(more, window);
    const auto stuck = Clock::now() + std::chrono::seconds(20);
    while (sent - handled.load() > limit && Clock::now() < stuck)
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    return sent - handled.load() <= limit;
  };
  for (auto _ : state) {
    first = Clock::now();
    for (size_t blk = 0; blk < blocks; ++blk) {
      const int64_t height = 800000 + static_cast<int64_t>(blk);
      store::PinList pins;
      for (size_t i = 0; i < pins_per_block; ++i) pins.push_back(MakePin(sent + i, height));
      // Room for the whole block first, so that no PIN's time starts while B is still busy
      // with the block before.
      if (!room_for(pins.size())) {
        state.SkipWithError("B stopped handling announcements");
        return;
      }
      (void)a.db->SetAllPins(height, pins, 20000);
      const auto done = Clock::now();
      for (const auto& p : pins) {
        if (!room_for(1)) {
          state.SkipWithError("B stopped handling announcements");
          return;
        }
        {
          std::lock_guard lock(mu);
          written[p->Id] = done;
        }
        PinAnnouncement ann{p->Id,
                            p->Path,
                            p->Address,
                            "",
                            p->ChainName,
                            p->Timestamp,
                            p->GenesisHeight,
                            true,
                            static_cast<int64_t>(p->ContentLength),
                            a_id};
        (void)a.router->Publish(kPinTopic, json::Encode(ann));
        ++sent;
      }
      if (rate > 0) {
        std::this_thread::sleep_until(first + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(sent / rate)));
      }
    }
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (handled.load() < sent && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    last = Clock::now();
  }
  ctx->Cancel();
  EndIntakeGroup();
  (void)a.db->SyncDeferred();

  std::vector<double> latencies;
  {
    std::lock_guard lock(mu);
    for (const auto& [id, t] : readable) {
      auto w = written.find(id);
      if (w != written.end())
        latencies.push_back(std::chrono::duration<double, std::milli>(t - w->second).count());
    }
  }
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) {
    return latencies.empty() ? 0.0 : latencies[static_cast<size_t>(q * (latencies.size() - 1))];
  };
  state.counters["handled"] = static_cast<double>(handled.load());
  state.counters["ann_per_s"] =
      static_cast<double>(handled.load()) / std::chrono::duration<double>(last - first).count();
  state.counters["median_ms"] = at(0.5);
  state.counters["p99_ms"] = at(0.99);
  SetSyncCallbacks({});
  ResetGossipForTesting();
  ResetForTesting();
}

BENCHMARK(BM_PinSyncAToB)
    ->ArgNames({"rate", "blocks", "pins", "window"})
    ->Args({0, 200, 1, 1})
    ->Args({200, 40, 10, 256})
    ->Args({0, 200, 10, 256})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
