// The node binary killed with SIGKILL in the middle of a catch-up and started again must end
// with the stores of a run that was never interrupted.
#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <thread>

#include "chain/network.h"
#include "store/database.h"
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
using Contents = std::map<std::string, std::map<std::string, std::string>>;  // store -> kv

constexpr int kBlocks = 40;
constexpr int kPinsPerBlock = 30;
constexpr int kShards = 2;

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
                        .AddOutput(500, testing::P2wpkhScript(testing::FakeBytes(
                                            "buyer" + std::to_string(b), 20)))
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
  // of the start have read the stores before the first block is written.
  std::unique_ptr<ChildProcess> Start() {
    chain_.InjectFault("*", testing::FakeFault::Delay(milliseconds(300)), 2);
    return std::make_unique<ChildProcess>(
        testing::NodeBinary(),
        std::vector<std::string>{"-config", config_, "-test=2", "-server=0", "-is_full_node=1"},
        dir_);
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

 private:
  testing::FakeChainNode& chain_;
  std::string dir_, stores_, config_;
};

// Every key and value of every store, after a statistics run from scratch: every start of the
// node runs the statistics at a moment of its own, so their counters are compared as the next
// hourly run of both nodes gives them. A transfer history key loses its time of recording.
Contents ReadAll(const std::string& stores) {
  auto opened = store::Database::Open(stores, kShards);
  EXPECT_TRUE(opened.ok()) << opened.status().message();
  if (!opened.ok()) return {};
  store::Database& db = **opened;
  EXPECT_TRUE(db.MetaDb().Delete("stat_cursor_key").ok());
  EXPECT_TRUE(db.StatPinSortTable().ok());
  auto profiles = db.StatAllZorbitInfo();
  EXPECT_TRUE(profiles.ok());
  EXPECT_TRUE(db.CountSet("zorbits", *profiles).ok());

  Contents out;
  for (const auto& store_entry : db.Stores()) {
    // Plain names: clang 14 cannot capture structured bindings in a lambda.
    const auto& name = store_entry.first;
    const auto& kv = store_entry.second;
    auto& contents = out[name];
    EXPECT_TRUE(kv->Scan({}, store::Direction::kForward, [&](std::string_view k, std::string_view v) {
                    std::string key(k), value(v);
                    if (name == "transfer") {
                      key = key.substr(0, key.rfind('_'));  // drops "_<time>"
                      value.clear();
                    }
                    contents[key] = value;
                    return true;
                  }).ok());
  }
  return out;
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
  // Kills between blocks, after a number of block fetches, and inside a block: a held answer
  // to the output value lookup of a move stops the node after the block's PINs, counters,
  // operations and profiles are written and before its height is recorded.
  struct Kill {
    bool inside_a_block;
    int64_t fetches;  // between blocks: block fetches since the start
  };
  // Each start fetches at most 12 blocks before it is killed, so every start has blocks left.
  const std::vector<Kill> kills = {{false, 8}, {true, 0}, {false, 12}, {true, 0}};
  int64_t stored = 0;  // the sync height the last kill left
  for (const Kill& k : kills) {
    SCOPED_TRACE(k.inside_a_block ? "inside a block" : "between blocks");
    // Block t spends the first PIN of block t - 1; block 1 spends nothing indexed.
    const int64_t held_block = std::max<int64_t>(stored + 1, 2);
    const std::string spent_txid = blocks[held_block - 1].txs[1].txid;
    const int64_t fetches_before = chain.CallCount("getblock");
    const int64_t lookups_before = chain.CallCount("getrawtransaction", spent_txid);
    if (k.inside_a_block) {
      testing::FakeFault hold = testing::FakeFault::Delay(seconds(30));
      hold.first_param = spent_txid;
      chain.InjectFault("getrawtransaction", hold, 1);
    }
    auto kiv = interrupted.Start();
    auto reached = [&] {
      return k.inside_a_block
                 ? chain.CallCount("getrawtransaction", spent_txid) > lookups_before
                 : chain.CallCount("getblock") >= fetches_before + k.fetches;
    };
    const auto deadline = std::chrono::steady_clock::now() + seconds(60);
    while (!reached() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(milliseconds(1));
    kiv->Kill(SIGKILL);
    kiv->Wait(seconds(10));
    ASSERT_TRUE(reached()) << kiv->output();
    chain.ClearFaults();
    chain.InjectFault("getblock", testing::FakeFault::Delay(milliseconds(15)), -1);

    // Every block up to the stored height is there in full; a kill inside a block leaves
    // that block written and counted but its height not recorded.
    auto opened = store::Database::Open(interrupted.stores(), kShards);
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    auto height = (*opened)->MetaDb().Get("btc_sync_height");
    stored = height.ok() ? std::stoll(*height) : 0;
    for (int64_t h = 1; h <= stored; ++h) {
      auto ids = (*opened)->GetlBlocksDB("btc", h);
      ASSERT_TRUE(ids.ok() && ids->has_value()) << "block " << h;
    }
    if (k.inside_a_block) {
      EXPECT_EQ(stored, held_block - 1);
      EXPECT_EQ((*opened)->CountOrZero("blocks"), held_block);
    }
  }
  interrupted.RunToTheEnd(interrupted.Start(), chain.CallCount("getblockchaininfo"));

  const Contents want = ReadAll(reference.stores());
  const Contents got = ReadAll(interrupted.stores());
  ASSERT_EQ(want.size(), got.size());
  EXPECT_EQ(want.at("meta").at("btc_sync_height"), std::to_string(kBlocks - 1));
  EXPECT_EQ(want.at("count").at("blocks"), std::to_string(kBlocks - 1));
  EXPECT_FALSE(want.at("transfer").empty());
  EXPECT_FALSE(want.at("zorbitinfo").empty());
  for (const auto& [name, kv] : want) {
    SCOPED_TRACE(name);
    const auto& other = got.at(name);
    EXPECT_EQ(kv.size(), other.size());
    for (const auto& [k, v] : kv) {
      auto it = other.find(k);
      if (it == other.end()) {
        ADD_FAILURE() << "missing after the crashes: " << k;
      } else if (it->second != v) {
        ADD_FAILURE() << "differs after the crashes: " << k << "\n  want " << v << "\n  got  "
                      << it->second;
      }
    }
  }
}

}  // namespace
}  // namespace kiv
