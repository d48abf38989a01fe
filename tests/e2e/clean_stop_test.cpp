// How the node binary ends: start-up errors exit 1 without a crash; SIGTERM and SIGINT stop it
// in order with exit 0 within 10 s, also when a block hangs on its chain node (the block is
// then left unrecorded); a second signal ends it at once.
#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

#include "store/database.h"
#include "support/demo_chain.h"
#include "support/fake_chain_node.h"
#include "support/loopback_http.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kiv {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::ChildProcess;
using Clock = std::chrono::steady_clock;

// Used both in the node's [pebble] config and when the test reopens the stores; the two counts
// must match.
constexpr int kShards = 2;

// Points btc at rpc_host and puts kShards stores under `stores`, which the test reopens after
// exit.
std::string ConfigFor(const std::string& rpc_host, const std::string& stores) {
  return "protocolID = \"7a6f72626974\"\nsyncHost = [\"*\"]\n[btc]\nrpcHost = \"" + rpc_host +
         "\"\nrpcUser = \"kivuser\"\nrpcPass = \"kivpass\"\nrpcDisableTLS = true\n[pebble]\nnum "
         "= " +
         std::to_string(kShards) + "\ndir = \"" + stores + "\"\n";
}

std::unique_ptr<ChildProcess> StartNode(const testing::TempDir& dir, const std::string& rpc_host,
                                        std::vector<std::string> more = {}) {
  // The config, stores and p2p data all live in the temp directory, so each case starts with no
  // state.
  std::vector<std::string> args = {
      "-config",   dir.WriteFile("kiv.toml", ConfigFor(rpc_host, dir.str() + "/stores")),
      "-test=2",   "-is_full_node=1",
      "-data-dir", dir.str() + "/p2p"};
  args.insert(args.end(), more.begin(), more.end());
  return std::make_unique<ChildProcess>(testing::NodeBinary(), args, dir.str());
}

TEST(CleanStop, StartUpErrorsExitOneWithoutACrash) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      // No chain node for doge: its client connects at start-up and cannot.
      {{"-chain=btc,doge"}, "[ERROR] start-up failed: chain doge"},
      {{"-chain=eth"}, "[ERROR] start-up failed: unknown chain name \"eth\""},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    auto kiv = StartNode(dir, "127.0.0.1:1", c.args);
    EXPECT_EQ(kiv->Wait(seconds(30)), 1) << kiv->output();
    EXPECT_NE(kiv->output().find(c.message), std::string::npos) << kiv->output();
  }
}

TEST(CleanStop, ASignalStopsAnIdleNodeWithExitZero) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    testing::TempDir dir;
    testing::FakeChainNode node;
    testing::DemoChain chain(node, 1700000000);
    // Three blocks 600 s apart after the start time, so a finished sync records height 3.
    for (int b = 1; b <= 3; ++b) chain.AddBlock(1700000000 + b * 600);
    const std::string port = std::to_string(testing::FreePort());
    auto kiv = StartNode(dir, node.host(), {"-server=1", "-server_port=" + port});
    const std::string health = "http://127.0.0.1:" + port + "/health";
    const auto deadline = Clock::now() + seconds(60);
    // Waits, up to 60 s, until the node has polled getblockchaininfo twice and /health answers, so
    // the signal reaches an idle node.
    while ((node.CallCount("getblockchaininfo") < 2 || testing::Curl(health).empty()) &&
           Clock::now() < deadline)
      std::this_thread::sleep_for(milliseconds(50));
    ASSERT_FALSE(testing::Curl(health).empty()) << kiv->output();

    const auto signalled = Clock::now();
    kiv->Kill(sig);
    EXPECT_EQ(kiv->Wait(seconds(10)), 0) << kiv->output();
    // With no block in flight, stopping should take far less than the 10 s limit.
    EXPECT_LT(Clock::now() - signalled, seconds(5)) << "nothing to wait for";
    EXPECT_NE(kiv->output().find("stopping (a second signal stops at once)"), std::string::npos);
    EXPECT_NE(kiv->output().find("[INFO] exit 0"), std::string::npos) << kiv->output();
    // An empty reply means the HTTP server no longer answers.
    EXPECT_EQ(testing::Curl(health), "");
    // Reopening the stores with the same shard count shows the height was written before exit.
    auto opened = store::Database::Open(dir.str() + "/stores", kShards);
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    EXPECT_EQ(*(*opened)->MetaDb().Get("btc_sync_height"), "3");
  }
}

// A block whose fetch hangs: one signal ends the process at the deadline, the block's height
// unrecorded; a second signal ends it at once.
TEST(CleanStop, AHangingBlockIsAbandonedAtTheDeadlineOrAtASecondSignal) {
  struct Case {
    int signals;
    int status;
    seconds within;
  } cases[] = {{1, 0, seconds(10)}, {2, 128 + SIGTERM, seconds(2)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signals);
    testing::TempDir dir;
    testing::FakeChainNode node;
    testing::DemoChain chain(node, 1700000000);
    for (int b = 1; b <= 3; ++b) chain.AddBlock(1700000000 + b * 600);
    // 40 s is longer than both the 10 s stop deadline and the 12 s wait below, so the fetch is
    // still hanging when the process has to end.
    node.InjectFault("getblock", testing::FakeFault::Delay(seconds(40)), -1);
    auto kiv = StartNode(dir, node.host(), {"-server=0"});
    const auto deadline = Clock::now() + seconds(60);
    while (node.CallCount("getblock") < 1 && Clock::now() < deadline)
      std::this_thread::sleep_for(milliseconds(20));
    ASSERT_GE(node.CallCount("getblock"), 1) << kiv->output();

    kiv->Kill(SIGTERM);
    const auto signalled = Clock::now();
    if (c.signals == 2) {
      // The second signal is sent only once the first has been logged, so it reaches a process
      // that is already stopping.
      ASSERT_TRUE(kiv->WaitForOutput("stopping (a second signal", seconds(5))) << kiv->output();
      kiv->Kill(SIGTERM);
    }
    EXPECT_EQ(kiv->Wait(seconds(12)), c.status) << kiv->output();
    EXPECT_LT(Clock::now() - signalled, c.within) << kiv->output();
    node.ClearFaults();
    auto opened = store::Database::Open(dir.str() + "/stores", kShards);
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    // Get fails because the key was never written: the hanging block left no height.
    EXPECT_FALSE((*opened)->MetaDb().Get("btc_sync_height").ok()) << "no height recorded";
  }
}

}  // namespace
}  // namespace kiv
