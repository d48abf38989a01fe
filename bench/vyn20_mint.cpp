// The token ledger's share of the block loop: 10,000 mints of one token in 100 blocks (100 a
// block) indexed by the block loop against the fake chain node over loopback, with real stores.
// Every mint asks the node for its transaction and writes its record, history entry, balance
// and definition in one synced batch.
//
//   token_ms_per_block  the token step (handleVyn20) per block, mean
//   loop_ms_per_block   the whole block (read, PIN writes, token step, height), mean
//   token_share         token step / block loop
// The machine is shared with other work: the figures are noisy.
#include <benchmark/benchmark.h>

#include <chrono>

#include "chain/network.h"
#include "common/config.h"
#include "kiv/runtime.h"
#include "kiv/token_ledger.h"
#include "support/chain_builder.h"
#include "support/chain_feed.h"
#include "support/fake_chain_node.h"
#include "support/temp_dir.h"

namespace {

namespace t = kiv::testing;
using Clock = std::chrono::steady_clock;

constexpr int kBlocks = 100;
constexpr int kMintsPerBlock = 100;

kiv::chain::Transaction Reveal(const std::string& seed, const std::string& path,
                               const std::string& body) {
  t::Envelope env;
  env.path = path;
  env.body = body;
  env.content_type = "application/json";
  return t::TxBuilder()
      .AddInput(t::FakeHash(seed), 0, {},
                t::RevealWitness(t::RevealTapscript(env, t::FakeBytes(seed + "k", 32))))
      .AddOutput(546, t::P2wpkhScript(t::FakeBytes("minter" + seed, 20)))
      .Build();
}

void BM_MintBlocks(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    t::TempDir dir;
    t::FakeChainNode node;
    t::ChainBuilder builder;
    node.AddBlock(t::FakeBlockFrom(builder.AddBlock({}), kiv::chain::BitcoinRegtest()));
    kiv::chain::Transaction deploy = Reveal(
        "deploy", "/ft/vyn20/deploy", R"({"tick":"bench","amtPerMint":"10","mintCount":"100000"})");
    node.AddBlock(t::FakeBlockFrom(builder.AddBlock({deploy}), kiv::chain::BitcoinRegtest()));
    const std::string mint = R"({"id":")" + deploy.TxidHex() + R"(i0"})";
    for (int b = 0; b < kBlocks; ++b) {
      std::vector<kiv::chain::Transaction> txs;
      for (int i = 0; i < kMintsPerBlock; ++i)
        txs.push_back(
            Reveal("m" + std::to_string(b) + "_" + std::to_string(i), "/ft/vyn20/mint", mint));
      node.AddBlock(t::FakeBlockFrom(builder.AddBlock(txs), kiv::chain::BitcoinRegtest()));
    }
    kiv::LoadedConfig loaded;
    loaded.Config.ProtocolID = "7a6f72626974";
    loaded.Config.SyncHost = {"*"};
    loaded.Config.Module = {"vyn20"};
    loaded.Config.Pebble.Dir = dir.str() + "/stores";
    loaded.Config.Pebble.Num = 2;
    loaded.Config.Btc = node.Config();
    loaded.Options.Chain = "btc";
    loaded.Options.Test = "2";
    kiv::SetConfigForTesting(loaded);

    auto runtime = std::make_unique<kiv::indexer::Runtime>();
    if (!runtime->InitRuntime("btc", "", "2", "0", true).ok()) {
      state.SkipWithError("runtime did not start");
      return;
    }
    kiv::indexer::InstallTokenLedger(*runtime);
    Clock::duration token{};
    auto step = runtime->hooks().handleVyn20;
    runtime->hooks().handleVyn20 = [&](const std::string& chain, int64_t height,
                                       const kiv::store::PinList& pins,
                                       const std::vector<std::string>& spent) {
      const auto start = Clock::now();
      kiv::Status s = step(chain, height, pins, spent);
      if (height > 1) token += Clock::now() - start;  // the mint blocks only
      return s;
    };
    state.ResumeTiming();
    const auto start = Clock::now();
    runtime->IndexerRun("2");
    const auto loop = Clock::now() - start;
    state.PauseTiming();
    const double ms = 1e-6;
    state.counters["token_ms_per_block"] =
        std::chrono::duration_cast<std::chrono::nanoseconds>(token).count() * ms / kBlocks;
    state.counters["loop_ms_per_block"] =
        std::chrono::duration_cast<std::chrono::nanoseconds>(loop).count() * ms / (kBlocks + 1);
    state.counters["token_share"] =
        static_cast<double>(token.count()) / static_cast<double>(loop.count());
    state.counters["mints"] = kBlocks * kMintsPerBlock;
    runtime.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MintBlocks)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
