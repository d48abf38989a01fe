// The block scan of the Bitcoin indexer on a ~4 MB block of segwit traffic with PIN reveals,
// against the baseline of reading the block at all: hex to bytes, decode, every txid.
//
//   BM_BaselineHexDecodeAndTxids  the baseline
//   BM_CatchPinsFromHex           CatchPins with the node's hex answer already in memory
//   BM_CatchPinsOverLoopback      CatchPins against the fake node over 127.0.0.1
// The goal: CatchPinsFromHex within 2.5x of the baseline.
#include <benchmark/benchmark.h>

#include "adapter/bitcoin/bitcoin_chain.h"
#include "adapter/bitcoin/bitcoin_indexer.h"
#include "common/config.h"
#include "support/chain_builder.h"
#include "support/chain_feed.h"
#include "support/fake_chain_node.h"

namespace {

using kiv::chain::Block;
using kiv::chain::Transaction;

const Block& BenchBlock() {
  static const Block block = kiv::testing::MakeWitnessHeavyBlock(4'000'000);
  return block;
}
const std::string& BenchHex() {
  static const std::string hex = kiv::HexEncode(BenchBlock().Encode());
  return hex;
}

void UseConfig(const kiv::ChainConfig& btc) {
  kiv::LoadedConfig loaded;
  loaded.Config.ProtocolID = "7a6f72626974";
  loaded.Config.SyncHost = {"*"};
  loaded.Config.Btc = btc;
  loaded.Config.Btc.PopCutNum = 21;
  kiv::SetConfigForTesting(std::move(loaded));
}

void SetCounters(benchmark::State& state, size_t pins) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BenchHex().size() / 2));
  state.counters["block_bytes"] = static_cast<double>(BenchHex().size() / 2);
  state.counters["txs"] = static_cast<double>(BenchBlock().transactions.size());
  state.counters["pins"] = static_cast<double>(pins);
}

void BM_BaselineHexDecodeAndTxids(benchmark::State& state) {
  for (auto _ : state) {
    kiv::Result<Block> block = Block::DecodeHex(BenchHex());
    for (const Transaction& tx : block->transactions) benchmark::DoNotOptimize(tx.Txid());
  }
  SetCounters(state, 0);
}
BENCHMARK(BM_BaselineHexDecodeAndTxids)->Unit(benchmark::kMillisecond);

// A chain whose node answer is the block's hex, held in memory.
class HexChain : public kiv::adapter::BitcoinChain {
 public:
  kiv::Result<Block> GetBitcoinBlock(int64_t) override { return Block::DecodeHex(BenchHex()); }
};

// CatchPins of the block at height 0 of `chain`, once per iteration.
void RunCatchPins(benchmark::State& state, std::shared_ptr<kiv::adapter::BitcoinChain> chain) {
  kiv::adapter::BitcoinIndexer indexer(std::move(chain), {"mainnet", 21, "btc"});
  indexer.InitIndexer();
  size_t pins = 0;
  for (auto _ : state) {
    kiv::adapter::BlockPins got = indexer.CatchPins(0);
    pins = got.pins.size();
    benchmark::DoNotOptimize(got);
  }
  SetCounters(state, pins);
}

void BM_CatchPinsFromHex(benchmark::State& state) {
  UseConfig({});
  RunCatchPins(state, std::make_shared<HexChain>());
}
BENCHMARK(BM_CatchPinsFromHex)->Unit(benchmark::kMillisecond);

void BM_CatchPinsOverLoopback(benchmark::State& state) {
  kiv::testing::FakeChainNode node;
  node.AddBlock(kiv::testing::FakeBlockFrom(BenchBlock(), kiv::chain::BitcoinMainnet()));
  UseConfig(node.Config());
  auto chain = std::make_shared<kiv::adapter::BitcoinChain>("btc");
  if (kiv::Status s = chain->InitChain(); !s.ok()) {
    state.SkipWithError(s.message().c_str());
    return;
  }
  RunCatchPins(state, std::move(chain));
}
BENCHMARK(BM_CatchPinsOverLoopback)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
