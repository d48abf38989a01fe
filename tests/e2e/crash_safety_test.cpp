// The node binary killed with SIGKILL in the middle of a catch-up or of its start-up statistics
// run, or stopped with SIGTERM in a catch-up, and started again, must end with the stores and
// counters of a run that was never interrupted.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <map>
#include <thread>

#include "chain/network.h"
#include "store/database.h"
#include "store_contents.h"
#include "support/chain_builder.h"
#include "support/chain_feed.h"
#include "support/fake_chain_node.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kiv {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::ChildProcess;
using Contents = testing::StoreContents;

constexpr int kBlocks = 40;
constexpr int kPinsPerBlock = 30;
constexpr int kShards = 2;
constexpr char kStepLine[] = "statistics step counted up to";
constexpr char kRunDoneLine[] = "statistics run done";

size_t Occurrences(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

chain::Transaction Reveal(const std::string& seed, const testing::Envelope& env) {
  Bytes tapscript = testing::RevealTapscript(env, testing::FakeBytes(seed + "k", 32));
  return testing::TxBuilder()
      .AddInput(testing::FakeHash(seed), 0, {}, testing::RevealWitness(tapscript))
      .AddOutput(546, testing::P2wpkhScript(testing::FakeBytes("owner" + seed, 20)))
      .Build();
}

// Every block carries new PINs under several paths, profile fields, modifies and revokes of
// PINs of earlier blocks, and two spends that move PINs of earlier blocks.
std::vector<testing::FakeBlock> BuildChain() {
  testing::ChainBuilder builder;
  std::vector<testing::FakeBlock> blocks;
  std::vector<chain::Transaction> reveals;  // every PIN so far, oldest first
  for (int b = 0; b < kBlocks; ++b) {
    std::vector<chain::Transaction> new_reveals;
    for (int i = 0; i < kPinsPerBlock; ++i) {
      const std::string seed = "b" + std::to_string(b) + "p" + std::to_string(i);
      testing::Envelope env;
      env.body = "body of " + seed;
      env.path = "/protocols/buzz";
      if (i % 6 == 0) env.path = "/info/name";
      if (i % 6 == 1) env.path = "/info/bio";
      if (!reveals.empty() && (i % 6 == 2 || i % 6 == 3)) {
        env.operation = i % 6 == 2 ? "modify" : "revoke";
        env.path = "@" + reveals[(b * 7 + i * 3) % reveals.size()].TxidHex() + "i0";
      }
      new_reveals.push_back(Reveal(seed, env));
    }
    std::vector<chain::Transaction> txs = new_reveals;
    // The first two PINs of the block below move.
    for (size_t m = 0; m < 2 && b > 0; ++m) {
      txs.push_back(testing::TxBuilder()
                        .AddInput(reveals[reveals.size() - kPinsPerBlock + m].Txid(), 0, {},
                                  {testing::FakeBytes("sig", 64)})
                        .AddOutput(500, testing::P2wpkhScript(
                                            testing::FakeBytes("buyer" + std::to_string(b), 20)))
                        .Build());
    }
    reveals.insert(reveals.end(), new_reveals.begin(), new_reveals.end());
    blocks.push_back(testing::FakeBlockFrom(builder.AddBlock(txs), chain::BitcoinRegtest()));
  }
  return blocks;
}

std::string ConfigFor(const testing::FakeChainNode& node, const std::string& stores) {
  ChainConfig c = node.Config();
  return "protocolID = \"7a6f72626974\"\nsyncHost = [\"*\"]\n[btc]\nrpcHost = \"" + c.RpcHost +
         "\"\nrpcUser = \"" + c.RpcUser + "\"\nrpcPass = \"" + c.RpcPass +
         "\"\nrpcDisableTLS = true\n[pebble]\nnum = " + std::to_string(kShards) + "\ndir = \"" +
         stores + "\"\n";
}

class Node {
 public:
  Node(testing::FakeChainNode& chain, const testing::TempDir& dir, const std::string& name)
      : chain_(chain), dir_(dir.str()), stores_(dir.str() + "/" + name) {
    config_ = dir.WriteFile(name + ".toml", ConfigFor(chain, stores_));
  }
  const std::string& stores() const { return stores_; }

  // Starts the node; its first answers are held back a little so that the statistics runs
  // of the start have read the stores before the first block is written. `step_keys` makes the
  // statistics run count in steps of that many sort keys, and `step_pause` makes it pause after
  // each step (and log it), so that blocks are written between its steps and a kill can land
  // inside it.
  std::unique_ptr<ChildProcess> Start(int step_keys = 0, milliseconds step_pause = {}) {
    chain_.InjectFault("*", testing::FakeFault::Delay(milliseconds(300)), 2);
    if (step_keys > 0) setenv("KIV_STAT_STEP_KEYS", std::to_string(step_keys).c_str(), 1);
    if (step_pause.count() > 0)
      setenv("KIV_STAT_STEP_PAUSE_MS", std::to_string(step_pause.count()).c_str(), 1);
    auto kiv = std::make_unique<ChildProcess>(
        testing::NodeBinary(),
        std::vector<std::string>{"-config", config_, "-test=2", "-server=0", "-is_full_node=1"},
        dir_);
    unsetenv("KIV_STAT_STEP_KEYS");
    unsetenv("KIV_STAT_STEP_PAUSE_MS");
    return kiv;
  }

  // Lets a started node run its pass to the end, then stops it.
  void RunToTheEnd(std::unique_ptr<ChildProcess> kiv, int64_t chain_info_before) {
    const auto deadline = std::chrono::steady_clock::now() + seconds(120);
    // The mempool check right after a pass asks for the best height a second time.
    while (chain_.CallCount("getblockchaininfo") < chain_info_before + 2 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(milliseconds(20));
    ASSERT_GE(chain_.CallCount("getblockchaininfo"), chain_info_before + 2) << kiv->output();
    kiv->Kill(SIGKILL);
    kiv->Wait(seconds(10));
  }

  // Starts the node on indexed stores and stops it once its start-up statistics have run.
  void CountAtStart() {
    auto kiv = Start();
    ASSERT_TRUE(kiv->WaitForOutput(kRunDoneLine, seconds(60))) << kiv->output();
    ASSERT_TRUE(kiv->WaitForOutput("profiles counted", seconds(60))) << kiv->output();
    kiv->Kill(SIGKILL);
    kiv->Wait(seconds(10));
  }

 private:
  testing::FakeChainNode& chain_;
  std::string dir_, stores_, config_;
};

Contents ReadAll(const std::string& stores) {
  return testing::ReadStores(stores, kShards);
}

// The stores of a run that was interrupted hold what those of an uninterrupted one hold, and
// the uninterrupted one holds the whole chain.
void ExpectUninterruptedStores(const Contents& want, const Contents& got) {
  ASSERT_EQ(want.size(), got.size());
  EXPECT_EQ(want.at("meta").at("btc_sync_height"), std::to_string(kBlocks - 1));
  EXPECT_EQ(want.at("count").at("blocks"), std::to_string(kBlocks - 1));
  const std::string confirmed = std::to_string(want.at("pinsort").size());
  EXPECT_EQ(want.at("count").at("pins_confirmed"), confirmed);
  EXPECT_EQ(want.at("count").at("pins"), confirmed);
  EXPECT_EQ(want.at("count").at("zorbits"), std::to_string(want.at("zorbitinfo").size()));
  EXPECT_FALSE(want.at("transfer").empty());
  EXPECT_FALSE(want.at("zorbitinfo").empty());
  testing::ExpectSameStores(want, got);
}

TEST(CrashSafety, KilledCatchUpsEndWithTheStoresOfAnUninterruptedRun) {
  testing::TempDir dir;
  testing::FakeChainNode chain;
  const std::vector<testing::FakeBlock> blocks = BuildChain();
  for (const auto& b : blocks) chain.AddBlock(b);
  // Slow block answers keep the catch-up running long enough to be killed in the middle.
  chain.InjectFault("getblock", testing::FakeFault::Delay(milliseconds(15)), -1);

  Node reference(chain, dir, "reference");
  reference.RunToTheEnd(reference.Start(), chain.CallCount("getblockchaininfo"));

  Node interrupted(chain, dir, "interrupted");
  // Every start of the interrupted node counts in steps of a third of a block's sort keys; a
  // start that is killed inside its statistics run counts one key per step, so that even a
  // run over one block has enough steps.
  constexpr int kStepKeys = kPinsPerBlock / 3;
  // Kills between blocks, after a number of block fetches (blocks fetched ahead may not be
  // written yet); inside a block: a held answer to the output value lookup of a move stops the
  // node after the block's PINs, counters, operations and profiles are written and before its
  // height is recorded; and inside the start-up statistics run, after a number of its steps.
  enum class Where { kBetweenBlocks, kInsideABlock, kInStatistics };
  struct Kill {
    Where where;
    // between blocks: block fetches since the start; inside a block: blocks written before the
    // held one (after the next one); statistics: steps
    int64_t count;
  };
  // The first kill inside a block leaves two blocks written; the statistics kill after it
  // stops a full count (no cursor yet), the one after the second kill inside a block an
  // incremental count over at least the blocks written last, while more blocks are written
  // between its steps. Each start fetches at most 12 blocks before it is killed, so every start
  // has blocks left.
  const std::vector<Kill> kills = {{Where::kInsideABlock, 0},  {Where::kInStatistics, 2},
                                   {Where::kBetweenBlocks, 8}, {Where::kInsideABlock, 2},
                                   {Where::kInStatistics, 3},  {Where::kBetweenBlocks, 12},
                                   {Where::kInsideABlock, 0}};
  const char* const where_names[] = {"between blocks", "inside a block", "in the statistics"};
  int64_t stored = 0;   // the sync height the last kill left
  int64_t written = 0;  // the last block the last kill left written (at or above `stored`)
  for (const Kill& k : kills) {
    SCOPED_TRACE(where_names[static_cast<int>(k.where)]);
    // Block t spends the first PIN of block t - 1; block 1 spends nothing indexed.
    // A block written before is not moved again when it is re-indexed, so the held one is new.
    const int64_t held_block =
        std::max<int64_t>(written + 1, 2) + (k.where == Where::kInsideABlock ? k.count : 0);
    const std::string spent_txid = blocks[held_block - 1].txs[1].txid;
    const int64_t fetches_before = chain.CallCount("getblock");
    const int64_t lookups_before = chain.CallCount("getrawtransaction", spent_txid);
    if (k.where == Where::kInsideABlock) {
      testing::FakeFault hold = testing::FakeFault::Delay(seconds(30));
      hold.first_param = spent_txid;
      chain.InjectFault("getrawtransaction", hold, 1);
    }
    if (k.where == Where::kInStatistics) {
      // Slower blocks: a few are written between the steps, and blocks are left afterwards.
      chain.ClearFaults();
      chain.InjectFault("getblock", testing::FakeFault::Delay(milliseconds(100)), -1);
    }
    auto kiv = k.where == Where::kInStatistics ? interrupted.Start(1, milliseconds(200))
                                               : interrupted.Start(kStepKeys);
    auto reached = [&] {
      switch (k.where) {
        case Where::kInsideABlock:
          return chain.CallCount("getrawtransaction", spent_txid) > lookups_before;
        case Where::kBetweenBlocks:
          return chain.CallCount("getblock") >= fetches_before + k.count;
        case Where::kInStatistics:
          return Occurrences(kiv->output(), kStepLine) >= static_cast<size_t>(k.count);
      }
      return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + seconds(60);
    while (!reached() && std::chrono::steady_clock::now() < deadline)
      kiv->WaitForOutput(kStepLine + std::string(" never"), milliseconds(1));
    kiv->Kill(SIGKILL);
    kiv->Wait(seconds(10));
    ASSERT_TRUE(reached()) << kiv->output();
    if (k.where == Where::kInStatistics) {
      ASSERT_EQ(kiv->output().find(kRunDoneLine), std::string::npos) << kiv->output();
    }
    chain.ClearFaults();
    chain.InjectFault("getblock", testing::FakeFault::Delay(milliseconds(15)), -1);

    // Every block up to the stored height is there in full; a kill inside a block leaves
    // that block written and counted but its height not recorded (nor, as heights are
    // recorded once per group of synced blocks, perhaps those of the blocks just before it).
    auto opened = store::Database::Open(interrupted.stores(), kShards);
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    auto height = (*opened)->MetaDb().Get("btc_sync_height");
    const int64_t stored_before = stored;
    stored = height.ok() ? std::stoll(*height) : 0;
    EXPECT_GE(stored, stored_before);
    for (int64_t h = 1; h <= stored; ++h) {
      auto ids = (*opened)->GetlBlocksDB("btc", h);
      ASSERT_TRUE(ids.ok() && ids->has_value()) << "block " << h;
    }
    written = stored;
    for (;;) {
      auto ids = (*opened)->GetlBlocksDB("btc", written + 1);
      if (!ids.ok() || !ids->has_value()) break;
      ++written;
    }
    if (k.where == Where::kInsideABlock) {
      EXPECT_LT(stored, held_block);
      EXPECT_EQ(written, held_block);
      EXPECT_EQ((*opened)->CountOrZero("blocks"), held_block);
    }
  }
  // The last catch-up counts its start-up statistics in steps between its block writes.
  interrupted.RunToTheEnd(interrupted.Start(kStepKeys, milliseconds(100)),
                          chain.CallCount("getblockchaininfo"));
  ASSERT_LT(stored, kBlocks - 1) << "the last start had no blocks left to write";

  // The counters that move with every block write agree as soon as the catch-ups are done.
  for (const char* counter : {"pins", "blocks"}) {
    SCOPED_TRACE(counter);
    EXPECT_EQ(ReadAll(reference.stores()).at("count").at(counter),
              ReadAll(interrupted.stores()).at("count").at(counter));
  }

  // After one more start of each node, all of them do.
  reference.CountAtStart();
  interrupted.CountAtStart();
  ExpectUninterruptedStores(ReadAll(reference.stores()), ReadAll(interrupted.stores()));
}

TEST(CleanStop, SigtermInACatchUpExitsZeroAndTheRestartEndsWithTheStoresOfAnUninterruptedRun) {
  testing::TempDir dir;
  testing::FakeChainNode chain;
  for (const auto& b : BuildChain()) chain.AddBlock(b);
  chain.InjectFault("getblock", testing::FakeFault::Delay(milliseconds(15)), -1);
  Node reference(chain, dir, "reference");
  reference.RunToTheEnd(reference.Start(), chain.CallCount("getblockchaininfo"));

  Node stopped(chain, dir, "stopped");
  const int64_t fetches_before = chain.CallCount("getblock");
  auto kiv = stopped.Start();
  const auto deadline = std::chrono::steady_clock::now() + seconds(60);
  while (chain.CallCount("getblock") < fetches_before + 10 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(5));
  kiv->Kill(SIGTERM);
  EXPECT_EQ(kiv->Wait(seconds(10)), 0) << kiv->output();
  EXPECT_NE(kiv->output().find("[INFO] exit 0"), std::string::npos) << kiv->output();
  {
    auto opened = store::Database::Open(stopped.stores(), kShards);
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    auto height = (*opened)->MetaDb().Get("btc_sync_height");
    ASSERT_TRUE(height.ok()) << kiv->output();
    EXPECT_LT(std::stoll(*height), kBlocks - 1) << "the stop came after the catch-up";
  }

  stopped.RunToTheEnd(stopped.Start(), chain.CallCount("getblockchaininfo"));
  reference.CountAtStart();
  stopped.CountAtStart();
  ExpectUninterruptedStores(ReadAll(reference.stores()), ReadAll(stopped.stores()));
}

}  // namespace
}  // namespace kiv
