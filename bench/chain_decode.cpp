// Baseline cost of reading a full block: decode a ~4 MB block of segwit traffic and hash every
// transaction id. Later block-processing benchmarks compare against these figures.
#include <benchmark/benchmark.h>

#include "chain/block.h"
#include "support/chain_builder.h"

namespace {

using kiv::Bytes;
using kiv::chain::Block;
using kiv::chain::Transaction;

const Bytes& BenchBlock() {
  static const Bytes raw = kiv::testing::MakeWitnessHeavyBlock(4'000'000).Encode();
  return raw;
}

void SetCounters(benchmark::State& state, const Block& block) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BenchBlock().size()));
  state.counters["block_bytes"] = static_cast<double>(BenchBlock().size());
  state.counters["txs"] = static_cast<double>(block.transactions.size());
}

// Decode from a buffer already in memory, then every txid.
void BM_DecodeBlockAndTxids(benchmark::State& state) {
  auto buf = std::make_shared<const Bytes>(BenchBlock());
  Block last;
  for (auto _ : state) {
    kiv::Result<Block> block = Block::DecodeShared(buf);
    if (!block.ok()) {
      state.SkipWithError(block.status().message().c_str());
      return;
    }
    for (const Transaction& tx : block->transactions) benchmark::DoNotOptimize(tx.Txid());
    last = std::move(block).value();
  }
  SetCounters(state, last);
}
BENCHMARK(BM_DecodeBlockAndTxids)->Unit(benchmark::kMillisecond);

// The decode alone.
void BM_DecodeBlock(benchmark::State& state) {
  auto buf = std::make_shared<const Bytes>(BenchBlock());
  Block last;
  for (auto _ : state) {
    kiv::Result<Block> block = Block::DecodeShared(buf);
    benchmark::DoNotOptimize(block.ok());
    last = std::move(block).value();
  }
  SetCounters(state, last);
}
BENCHMARK(BM_DecodeBlock)->Unit(benchmark::kMillisecond);

// What a node's hex answer costs end to end: hex to bytes, decode, every txid.
void BM_DecodeBlockHexAndTxids(benchmark::State& state) {
  const std::string hex = kiv::HexEncode(BenchBlock());
  Block last;
  for (auto _ : state) {
    kiv::Result<Block> block = Block::DecodeHex(hex);
    for (const Transaction& tx : block->transactions) benchmark::DoNotOptimize(tx.Txid());
    last = std::move(block).value();
  }
  SetCounters(state, last);
}
BENCHMARK(BM_DecodeBlockHexAndTxids)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
