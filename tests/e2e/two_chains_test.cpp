// The node binary indexing Bitcoin and Dogecoin side by side, each from its own fake node, and
// what a user then reads over the HTTP API.
#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

#include "chain/network.h"
#include "support/chain_builder.h"
#include "support/chain_feed.h"
#include "support/fake_chain_node.h"
#include "support/loopback_http.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kiv {
namespace {

using std::chrono::seconds;
using testing::ChildProcess;

constexpr int kDogePinsPerBlock = 8;

chain::Transaction BitcoinPin(int n) {
  testing::Envelope env;
  env.path = "/info/name";
  env.body = "btc name " + std::to_string(n);
  const Bytes tapscript =
      testing::RevealTapscript(env, testing::FakeBytes("key" + std::to_string(n), 32));
  return testing::TxBuilder()
      .AddInput(testing::FakeHash("btc fund" + std::to_string(n)), 0, {},
                testing::RevealWitness(tapscript))
      .AddOutput(546,
                 testing::P2wpkhScript(testing::FakeBytes("btc owner" + std::to_string(n), 20)))
      .Build();
}

// A key-hash spend whose signature script carries the PIN's pushes ahead of signature and key.
chain::Transaction DogePin(int n) {
  return testing::ScriptSigNamePinTx(std::to_string(n), "doge name " + std::to_string(n));
}

std::string Section(const char* name, const testing::FakeChainNode& node) {
  const ChainConfig c = node.Config();
  return std::string("[") + name + "]\nrpcHost = \"" + c.RpcHost + "\"\nrpcUser = \"" + c.RpcUser +
         "\"\nrpcPass = \"" + c.RpcPass + "\"\nrpcDisableTLS = true\n";
}

TEST(TwoChains, BitcoinAndDogecoinPinsSideBySide) {
  testing::TempDir dir;
  testing::FakeChainNode btc_node;
  testing::FakeChainNode doge_node;
  testing::ChainBuilder btc;
  testing::ChainBuilder doge;
  std::vector<chain::Transaction> btc_pins, doge_pins;
  for (int i = 0; i < 3; ++i) {
    btc_pins.push_back(BitcoinPin(i));
    btc_node.AddBlock(
        testing::FakeBlockFrom(btc.AddBlock({btc_pins.back()}), chain::BitcoinRegtest()));
  }
  // Merge-mined and plain Dogecoin blocks in turn, several PINs each, so that some of their
  // proofs of position start with zeros.
  for (int i = 0; i < 4; ++i) {
    doge.SetVersion(i % 2 == 0 ? testing::kDogeMergeMinedVersion : 0x00620004);
    std::vector<chain::Transaction> txs;
    for (int k = 0; k < kDogePinsPerBlock; ++k) txs.push_back(DogePin(i * kDogePinsPerBlock + k));
    doge_pins.insert(doge_pins.end(), txs.begin(), txs.end());
    doge_node.AddBlock(
        testing::FakeDogeBlockFrom(doge.AddBlock(txs), chain::DogecoinMainnet().address));
  }
  const std::string port = std::to_string(testing::FreePort());
  const std::string config =
      dir.WriteFile("kiv.toml", "protocolID = \"7a6f72626974\"\nsyncHost = [\"*\"]\n" +
                                    Section("btc", btc_node) + Section("doge", doge_node) +
                                    "[pebble]\nnum = 2\ndir = \"" + dir.str() + "/stores\"\n");
  ChildProcess kiv(testing::NodeBinary(),
                   {"-config", config, "-chain", "btc,doge", "-test=2", "-server=1",
                    "-server_port=" + port, "-data-dir", dir.str() + "/p2p"},
                   dir.str());
  // A pass ends with the mempool check asking each node for its best height a second time.
  const auto deadline = std::chrono::steady_clock::now() + seconds(60);
  while ((btc_node.CallCount("getblockchaininfo") < 2 ||
          doge_node.CallCount("getblockchaininfo") < 2) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_GE(doge_node.CallCount("getblockchaininfo"), 2) << kiv.output();
  EXPECT_TRUE(kiv.WaitForOutput("Dogecoin RPC client initialized: " + doge_node.host(), seconds(5)))
      << kiv.output();

  const std::string api = "http://127.0.0.1:" + port;
  std::string sync;
  for (int i = 0; i < 50 && sync.find("doge_sync_height") == std::string::npos; ++i) {
    sync = testing::Curl(api + "/debug/sync");
    if (sync.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Heights 1 and up of each chain; -test=2 leaves no built-in start height.
  EXPECT_NE(sync.find("\"btc_sync_height\":\"2\""), std::string::npos) << sync;
  EXPECT_NE(sync.find("\"doge_sync_height\":\"3\""), std::string::npos) << sync;
  EXPECT_NE(sync.find("\"oxa_sync_height\":null"), std::string::npos) << sync;

  struct Want {
    const chain::Transaction* tx;
    std::string chain;
    std::string body;
  };
  std::vector<Want> wants;
  for (int i = 1; i < 3; ++i)
    wants.push_back({&btc_pins[i], "btc", "btc name " + std::to_string(i)});
  for (int i = kDogePinsPerBlock; i < 4 * kDogePinsPerBlock; ++i)
    wants.push_back({&doge_pins[i], "doge", "doge name " + std::to_string(i)});
  int doge_pops_with_zeros = 0;
  for (const Want& w : wants) {
    SCOPED_TRACE(w.body);
    const std::string pin = testing::Curl(api + "/api/pin/" + w.tx->TxidHex() + "i0");
    EXPECT_NE(pin.find("\"chainName\":\"" + w.chain + "\""), std::string::npos) << pin;
    EXPECT_NE(pin.find("\"contentSummary\":\"" + w.body + "\""), std::string::npos) << pin;
    // The level is the number of leading zeros of the proof of position past the chain's cut:
    // 0 for Bitcoin under -test=2, 1000 for Dogecoin, so a Dogecoin level is always -1.
    const size_t at = pin.find("\"pop\":\"");
    ASSERT_NE(at, std::string::npos) << pin;
    const size_t first = at + 7;
    const size_t zeros = pin.find_first_not_of('0', first) - first;
    if (w.chain == "doge" && zeros > 0) ++doge_pops_with_zeros;
    const long long level = w.chain == "btc" && zeros > 0 ? static_cast<long long>(zeros) : -1;
    EXPECT_NE(pin.find("\"popLv\":" + std::to_string(level) + ","), std::string::npos) << pin;
  }
  EXPECT_GT(doge_pops_with_zeros, 0) << "no Dogecoin PIN shows the cut";
  // The genesis blocks stay unindexed.
  EXPECT_EQ(testing::Curl(api + "/api/pin/" + doge_pins[0].TxidHex() + "i0").find("\"chainName\""),
            std::string::npos);
  EXPECT_EQ(kiv.Wait(std::chrono::milliseconds(10)), -1) << "the node must keep running";
  kiv.Kill(SIGKILL);
  kiv.Wait(seconds(10));
}

}  // namespace
}  // namespace kiv
