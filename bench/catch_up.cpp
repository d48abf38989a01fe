// Catch-up of a chain of 1 MB blocks of segwit traffic with PIN reveals, served by the fake
// node over loopback, through the block loop into real stores on disk. Prints blocks/s and
// PINs/s, and the ratio of the catch-up to the time the same blocks take only to be fetched
// and decoded (one at a time, and with the loop's fetch-ahead). The goal: at most 1.5x.
//
//   bench_catch_up [blocks (500)] [block bytes (1000000)] [store dir (a temporary one)]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "adapter/bitcoin/bitcoin_chain.h"
#include "chain/block.h"
#include "common/config.h"
#include "common/strings.h"
#include "kiv/prefetching_chain.h"
#include "kiv/runtime.h"
#include "support/chain_builder.h"
#include "support/fake_chain_node.h"

namespace {

using Clock = std::chrono::steady_clock;

// A mainnet chain from the built-in start height, which is not indexed itself.
constexpr int64_t kFirst = 844446;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Heights kFirst..kFirst + blocks, each a distinct block on top of the last; returns the reveals served.
size_t ServeChain(kiv::testing::FakeChainNode& node, int blocks, size_t block_bytes) {
  size_t reveals = 0;
  kiv::Hash256 prev{};
  for (int h = 0; h <= blocks; ++h) {
    kiv::chain::Block block =
        kiv::testing::MakeWitnessHeavyBlock(block_bytes, prev, "h" + std::to_string(h) + ":");
    block.header.time = 1700000000 + static_cast<uint32_t>(h) * 600;
    prev = block.Hash();
    // Transactions 0 and 1 of every 20 after the coinbase are reveals.
    const size_t txs = block.transactions.size() - 1;
    if (h > 0) reveals += 2 * (txs / 20) + std::min<size_t>(txs % 20, 2);
    // The loop reads blocks in their raw form only; the decoded fields stay empty.
    kiv::testing::FakeBlock served;
    served.hash = kiv::ReversedHex(prev);
    served.hex = kiv::HexEncode(block.Encode());
    served.time = block.header.time;
    node.AddBlock(std::move(served));
  }
  return reveals;
}

void Configure(const kiv::testing::FakeChainNode& node, const std::string& store_dir) {
  kiv::LoadedConfig loaded;
  loaded.Config.ProtocolID = "7a6f72626974";
  loaded.Config.SyncHost = {"*"};
  loaded.Config.Pebble.Dir = store_dir;
  loaded.Config.Pebble.Num = 16;
  loaded.Config.Btc = node.Config();
  loaded.Config.Btc.PopCutNum = 21;
  loaded.Options.Chain = "btc";
  kiv::SetConfigForTesting(std::move(loaded));
}

// Every block fetched and decoded, one after another.
double FetchOneByOne(int blocks) {
  kiv::adapter::BitcoinChain chain("btc");
  if (kiv::Status s = chain.InitChain(); !s.ok()) std::fprintf(stderr, "%s\n", s.message().c_str());
  const auto start = Clock::now();
  for (int64_t h = kFirst + 1; h <= kFirst + blocks; ++h) {
    if (!chain.GetBitcoinBlock(h).ok()) std::fprintf(stderr, "block %lld unreadable\n", (long long)h);
  }
  return SecondsSince(start);
}

// Every block fetched and decoded through the loop's fetch-ahead.
double FetchAhead(int blocks) {
  kiv::indexer::PrefetchingBitcoinChain chain("btc", kiv::ChainConfig::kDefaultPrefetchBlocks);
  if (kiv::Status s = chain.InitChain(); !s.ok()) std::fprintf(stderr, "%s\n", s.message().c_str());
  const auto start = Clock::now();
  chain.BeginCatchUp(kFirst + 1, kFirst + blocks);
  for (int64_t h = kFirst + 1; h <= kFirst + blocks; ++h) {
    if (!chain.GetBitcoinBlock(h).ok()) std::fprintf(stderr, "block %lld unreadable\n", (long long)h);
  }
  chain.EndCatchUp();
  return SecondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int blocks = argc > 1 ? std::stoi(argv[1]) : 500;
  const size_t block_bytes = argc > 2 ? std::stoul(argv[2]) : 1'000'000;
  std::string store_dir = argc > 3 ? argv[3] : "";
  const bool own_dir = store_dir.empty();
  if (own_dir) {
    store_dir = (std::filesystem::temp_directory_path() / ("kiv-catch-up-" + std::to_string(getpid())))
                    .string();
  }

  kiv::testing::FakeChainNodeOptions options;
  options.first_height = kFirst;
  options.chain = "main";
  kiv::testing::FakeChainNode node(options);
  auto start = Clock::now();
  const size_t reveals = ServeChain(node, blocks, block_bytes);
  std::printf("chain: %d blocks of %zu bytes, %zu PIN reveals, built in %.1f s\n", blocks,
              block_bytes, reveals, SecondsSince(start));
  Configure(node, store_dir);

  const double one_by_one = FetchOneByOne(blocks);
  const double ahead = FetchAhead(blocks);

  double catch_up = 0;
  int64_t pins = 0;
  {
    kiv::indexer::Runtime runtime;
    if (kiv::Status s = runtime.InitRuntime("btc", "mongo", "", "0", true); !s.ok()) {
      std::fprintf(stderr, "runtime: %s\n", s.message().c_str());
      return 1;
    }
    start = Clock::now();
    runtime.IndexerRun("");
    catch_up = SecondsSince(start);
    pins = runtime.db()->CountOrZero("pins");
  }

  std::printf("fetch+decode one by one: %.2f s (%.1f blocks/s)\n", one_by_one, blocks / one_by_one);
  std::printf("fetch+decode ahead:      %.2f s (%.1f blocks/s)\n", ahead, blocks / ahead);
  std::printf("catch-up:                %.2f s (%.1f blocks/s, %.0f PINs/s, %lld PINs)\n", catch_up,
              blocks / catch_up, static_cast<double>(pins) / catch_up, static_cast<long long>(pins));
  std::printf("node calls: %lld getblock, %lld getrawtransaction\n",
              static_cast<long long>(node.CallCount("getblock")),
              static_cast<long long>(node.CallCount("getrawtransaction")));
  std::printf("ratio catch-up / fetch+decode: %.2fx one by one, %.2fx ahead (goal: at most 1.5x)\n",
              catch_up / one_by_one, catch_up / ahead);
  if (own_dir) std::filesystem::remove_all(store_dir);
  return 0;
}
