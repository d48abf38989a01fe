// The node binary indexing a chain served by a fake node over loopback.
#include <gtest/gtest.h>

#include <signal.h>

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

using std::chrono::seconds;
using testing::ChildProcess;

chain::Transaction RevealTx(int n) {
  testing::Envelope env;
  env.path = "/info/name";
  env.body = "name " + std::to_string(n);
  Bytes tapscript = testing::RevealTapscript(env, testing::FakeBytes("key" + std::to_string(n), 32));
  return testing::TxBuilder()
      .AddInput(testing::FakeHash("fund" + std::to_string(n)), 0, {}, testing::RevealWitness(tapscript))
      .AddOutput(546, testing::P2wpkhScript(testing::FakeBytes("owner" + std::to_string(n), 20)))
      .Build();
}

std::string ConfigFor(const testing::FakeChainNode& node, const std::string& dir) {
  ChainConfig c = node.Config();
  return "protocolID = \"7a6f72626974\"\nsyncHost = [\"*\"]\n[btc]\nrpcHost = \"" + c.RpcHost +
         "\"\nrpcUser = \"" + c.RpcUser + "\"\nrpcPass = \"" + c.RpcPass +
         "\"\nrpcDisableTLS = true\n[pebble]\nnum = 2\ndir = \"" + dir + "\"\n";
}

TEST(Indexing, NodeBinaryIndexesTheChainAndKeepsRunning) {
  testing::TempDir dir;
  testing::FakeChainNode node;
  testing::ChainBuilder builder;
  std::vector<chain::Transaction> reveals;
  for (int i = 0; i < 4; ++i) {
    reveals.push_back(RevealTx(i));
    node.AddBlock(testing::FakeBlockFrom(builder.AddBlock({reveals.back()}), chain::BitcoinRegtest()));
  }
  const std::string store_dir = dir.str() + "/stores";
  std::string config = dir.WriteFile("kiv.toml", ConfigFor(node, store_dir));
  {
    ChildProcess kiv(testing::NodeBinary(), {"-config", config, "-test=2", "-server=0"}, dir.str());
    auto deadline = std::chrono::steady_clock::now() + seconds(60);
    // The mempool check right after a pass asks for the best height a second time: by then
    // every block of the pass and its sync height are written.
    while (node.CallCount("getblockchaininfo") < 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GE(node.CallCount("getblockchaininfo"), 2) << kiv.output();
    EXPECT_EQ(node.CallCount("getblock"), 3);
    EXPECT_EQ(kiv.Wait(std::chrono::milliseconds(10)), -1) << "the node must keep running";
    kiv.Kill(SIGKILL);  // the only way the node stops
    kiv.Wait(seconds(10));
  }
  auto db = store::Database::Open(store_dir, 2);
  ASSERT_TRUE(db.ok()) << db.status().message();
  auto height = (*db)->MetaDb().Get("btc_sync_height");
  ASSERT_TRUE(height.ok());
  EXPECT_EQ(*height, "3");
  EXPECT_FALSE((*db)->GetPinByKey(reveals[0].TxidHex() + "i0").ok());  // the genesis block
  for (int i = 1; i < 4; ++i) EXPECT_TRUE((*db)->GetPinByKey(reveals[i].TxidHex() + "i0").ok()) << i;
}

TEST(Indexing, SecondNodeOnTheSameStoresIsRefused) {
  testing::TempDir dir;
  testing::FakeChainNode node;
  const std::string store_dir = dir.str() + "/stores";
  std::string config = dir.WriteFile("kiv.toml", ConfigFor(node, store_dir));
  ChildProcess first(testing::NodeBinary(), {"-config", config, "-test=2", "-server=0"}, dir.str());
  ASSERT_TRUE(first.WaitForOutput("KivIndex,", seconds(60))) << first.output();
  ChildProcess second(testing::NodeBinary(), {"-config", config, "-test=2", "-server=0"}, dir.str());
  EXPECT_EQ(second.Wait(seconds(60)), 1) << second.output();
  EXPECT_NE(second.output().find("already in use"), std::string::npos) << second.output();
  EXPECT_EQ(second.output().find("KivIndex,"), std::string::npos);
}

}  // namespace
}  // namespace kiv
