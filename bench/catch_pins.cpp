// The block scan of the Bitcoin indexer on a ~4 MB block of segwit traffic with PIN reveals,
// against the baseline of reading the block at all: hex to bytes, decode, every txid.
//
//   BM_BaselineHexDecodeAndTxids  the baseline
//   BM_CatchPinsFromHex           CatchPins with the node's hex answer already in memory
//   BM_CatchPinsOverLoopback      CatchPins against the fake node over 127.0.0.1
// The goal: CatchPinsFromHex within 2.5x of the baseline.
//
// The same for the Dogecoin indexer on a ~1 MB merge-mined block of key-hash spends with PINs
// in signature scripts (every transaction is scanned, and cached for the token ledger):
//   BM_DogeBaselineHexDecodeAndTxids  hex to bytes, the proof skipped, decode, every txid
//   BM_DogeCatchPinsFromHex           CatchPins with the node's hex answer already in memory
#include <benchmark/benchmark.h>

#include "adapter/bitcoin/bitcoin_chain.h"
#include "adapter/bitcoin/bitcoin_indexer.h"
#include "adapter/dogecoin/dogecoin_indexer.h"
#include "chain/auxpow.h"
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

// Counters of a run over the block whose hex is given.
void SetCounters(benchmark::State& state, size_t pins, const std::string& hex = BenchHex(),
                 const Block& block = BenchBlock()) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * hex.size() / 2));
  state.counters["block_bytes"] = static_cast<double>(hex.size() / 2);
  state.counters["txs"] = static_cast<double>(block.transactions.size());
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

// CatchPins of the block at height 0, once per iteration; the number of PINs it found.
size_t RunCatchPins(benchmark::State& state, kiv::adapter::Indexer& indexer) {
  indexer.InitIndexer();
  size_t pins = 0;
  for (auto _ : state) {
    kiv::adapter::BlockPins got = indexer.CatchPins(0);
    pins = got.pins.size();
    benchmark::DoNotOptimize(got);
  }
  return pins;
}

void RunCatchPins(benchmark::State& state, std::shared_ptr<kiv::adapter::BitcoinChain> chain) {
  kiv::adapter::BitcoinIndexer indexer(std::move(chain), {"mainnet", 21, "btc"});
  SetCounters(state, RunCatchPins(state, indexer));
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

const Block& DogeBlock() {
  static const Block block = kiv::testing::MakeDogeBlock(1'000'000);
  return block;
}
const std::string& DogeHex() {
  static const std::string hex = kiv::HexEncode(kiv::testing::EncodeDogeBlock(DogeBlock()));
  return hex;
}

// The node's raw answer to a Dogecoin block, read as the adapter does (the header comes from
// the verbose answer, which costs nothing next to this).
kiv::Result<Block> ReadDogeHex() {
  kiv::Result<kiv::Bytes> raw = kiv::HexDecode(DogeHex());
  if (!raw.ok()) return raw.status();
  auto buf = std::make_shared<const kiv::Bytes>(std::move(raw).value());
  auto txs = kiv::chain::parseDogeBlockTransactions(buf, DogeBlock().transactions.size());
  if (!txs.ok()) return txs.status();
  return Block{DogeBlock().header, std::move(txs->transactions)};
}

void BM_DogeBaselineHexDecodeAndTxids(benchmark::State& state) {
  for (auto _ : state) {
    kiv::Result<Block> block = ReadDogeHex();
    for (const Transaction& tx : block->transactions) benchmark::DoNotOptimize(tx.Txid());
  }
  SetCounters(state, 0, DogeHex(), DogeBlock());
}
BENCHMARK(BM_DogeBaselineHexDecodeAndTxids)->Unit(benchmark::kMillisecond);

class DogeHexChain : public kiv::adapter::DogecoinChain {
 public:
  kiv::Result<Block> GetBitcoinBlock(int64_t) override { return ReadDogeHex(); }
};

void BM_DogeCatchPinsFromHex(benchmark::State& state) {
  UseConfig({});
  kiv::adapter::DogecoinIndexer indexer(std::make_shared<DogeHexChain>(), {"mainnet", 21, "doge"});
  SetCounters(state, RunCatchPins(state, indexer), DogeHex(), DogeBlock());
}
BENCHMARK(BM_DogeCatchPinsFromHex)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
