// Drives the real node binary: options, configuration errors, start-up lines.
#include <gtest/gtest.h>

#include <filesystem>

#include <signal.h>

#include <thread>

#include "support/loopback_http.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kiv {
namespace {

using std::chrono::seconds;
using testing::ChildProcess;
using testing::Curl;
using testing::FreePort;
using testing::NodeBinary;

// Shared configuration for the start-up tests: two store shards, web port "0", and marker values
// for the admin token and the RPC password. StartsAndPrintsBannerAndSummary checks that these
// markers never appear in the output. The statistics host set here is the value that test waits
// for at the end of the summary line.
constexpr char kConfig[] = R"(
protocolID = "7a6f72626974"
adminToken = "admin-secret-value"
[btc]
rpcHost = "127.0.0.1:1"
rpcPass = "rpc-secret-value"
[pebble]
num = 2
[web]
port = "0"
[statistics]
sulvarHost = "stats.example"
)";

// `-h` must exit 0 and print every option in the flag package's layout: "-name string", a newline,
// four spaces and a tab, then the usage text.
TEST(EntryPoint, HelpListsEveryOption) {
  ChildProcess p(NodeBinary(), {"-h"});
  ASSERT_EQ(p.Wait(seconds(20)), 0) << p.output();
  // Each row is an option name and its exact usage text. A renamed option or a reworded usage
  // fails only that row.
  const char* options[][2] = {
      {"chain", "Which chain to perform indexing"},
      {"database", "Which database to use"},
      {"test", "Connect to testnet"},
      {"server", "Run the explorer service"},
      {"config", "Config file"},
      {"btc_height", "btc starting block height"},
      {"btc_rpc_host", "btc rpc host"},
      {"btc_rpc_user", "btc rpcuser"},
      {"btc_rpc_password", "btc rpc password"},
      {"btc_zmqpubrawtx", "btc zmqpubrawtx"},
      {"oxa_height", "oxa starting block height"},
      {"oxa_rpc_host", "oxa rpc host"},
      {"oxa_rpc_user", "oxa rpcuser"},
      {"oxa_rpc_password", "oxa rpc password"},
      {"oxa_zmqpubrawtx", "oxa zmqpubrawtx"},
      {"doge_height", "doge starting block height"},
      {"doge_rpc_host", "doge rpc host"},
      {"doge_rpc_user", "doge rpcuser"},
      {"doge_rpc_password", "doge rpc password"},
      {"doge_zmqpubrawtx", "doge zmqpubrawtx"},
      {"server_port", "server port"},
      {"https_pem_file", "http pem file"},
      {"https_key_file", "https key file"},
      {"domain_name", "domain name"},
      {"mongo_uri", "mongodb uri"},
      {"mongo_db_name", "mongodb database name"},
      {"sync_mode", "quenda sync mode"},
      {"mongo_node_uri", "mongo node uri"},
      {"only_host", "quenda only_host"},
      {"sulvar", "sulvar host"},
      {"is_full_node", "is full node"},
      {"p2p-config", "path to p2p sync config JSON file"},
      {"data-dir", "data directory"},
  };
  for (const auto& o : options) {
    // Builds the whole help line for the option, so a usage text printed under the wrong option
    // does not match.
    EXPECT_NE(p.output().find(std::string("-") + o[0] + " string\n    \t" + o[1]),
              std::string::npos)
        << o[0];
  }
}

// An unknown option and an option without its value must both exit with status 2 and print the
// parser's message.
TEST(EntryPoint, BadCommandLineExitsWithTwo) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"-no_such_option=1"}, "flag provided but not defined: -no_such_option"},
      {{"-chain"}, "flag needs an argument: -chain"},
  };
  for (const auto& c : cases) {
    ChildProcess p(NodeBinary(), c.args);
    EXPECT_EQ(p.Wait(seconds(20)), 2) << p.output();
    EXPECT_NE(p.output().find(c.message), std::string::npos) << p.output();
    // After the error the usage listing follows; one of its lines is enough to show it was
    // printed.
    EXPECT_NE(p.output().find("-btc_height string"), std::string::npos);
  }
}

// A value of the wrong type must name its key, a shard count of zero must be refused, and a broken
// TOML header must name its line. Each case exits with 1.
TEST(EntryPoint, ConfigurationErrorsStopTheProcess) {
  testing::TempDir dir;
  struct Case {
    std::string toml;
    const char* message;
  } cases[] = {
      {"[btc]\ninitialHeight = \"x\"\n[pebble]\nnum = 1\n", "key btc.initialHeight"},
      {"[pebble]\nnum = 0\n", "[pebble] num must be at least 1"},
      {"[pebble\n", "line 1"},
  };
  for (const auto& c : cases) {
    // Every case rewrites the same bad.toml, so each run reads only its own text.
    std::string path = dir.WriteFile("bad.toml", c.toml);
    ChildProcess p(NodeBinary(), {"-config", path}, dir.str());
    EXPECT_EQ(p.Wait(seconds(20)), 1) << p.output();
    EXPECT_NE(p.output().find(c.message), std::string::npos) << p.output();
  }
  // With no -config the node reads config.toml from its working directory. The directory has none,
  // so the node exits 1 and names that path.
  ChildProcess missing(NodeBinary(), {}, dir.str());
  EXPECT_EQ(missing.Wait(seconds(20)), 1);
  EXPECT_NE(missing.output().find("./config.toml"), std::string::npos) << missing.output();
}

TEST(EntryPoint, StartsAndPrintsBannerAndSummary) {
  testing::TempDir dir;
  // Written under the default name, so the node finds it without -config.
  dir.WriteFile("config.toml", kConfig);
  // The chain source of the p2p layer is off, so starting needs no peers.
  std::string p2p = dir.WriteFile("p2p.json", R"({"p2p_enable_chain_source": false})");
  ChildProcess p(NodeBinary(),
                 {"-chain=btc", "-server=0", "-test=2", "-is_full_node=1", "-p2p-config", p2p,
                  "-btc_rpc_password=override-secret"},
                 dir.str());
  // The summary line ends with the statistics host, so its arrival means the whole line was
  // printed.
  ASSERT_TRUE(p.WaitForOutput(",sulvar=stats.example\n", seconds(30))) << p.output();
  EXPECT_NE(p.output().find("v2.0.1"), std::string::npos);
  // No -config was passed, so the summary must name the default path. The test expects db=mongo
  // even though the file configures pebble stores.
  EXPECT_NE(p.output().find("KivIndex,chain=btc,fullnode=true,test=2,db=mongo,server=0,"
                            "config=./config.toml,sulvar=stats.example"),
            std::string::npos)
      << p.output();
  // A wait of 500 ms that returns -1 means the process is still alive; an early exit would return
  // its status instead.
  EXPECT_EQ(p.Wait(std::chrono::milliseconds(500)), -1) << "the node must keep running";
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "kiv_p2p_data"));
  auto perms = std::filesystem::status(dir.path() / "kiv_p2p_data").permissions();
  // Masking with perms::all drops the special bits, so the directory must be exactly owner read,
  // write and execute, with nothing for group or others.
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  // Neither the secrets from the file nor the password given on the command line may be echoed in
  // the banner or the summary.
  for (const char* secret : {"admin-secret-value", "rpc-secret-value", "override-secret"})
    EXPECT_EQ(p.output().find(secret), std::string::npos) << secret;
}

TEST(EntryPoint, ServerStartsOnlyWhenTheOptionIsExactlyOne) {
  testing::TempDir dir;
  dir.WriteFile("config.toml", kConfig);
  std::string p2p = dir.WriteFile("p2p.json", R"({"p2p_enable_chain_source": false})");
  // Only "1" may start the HTTP server. "true" must leave the port silent, even though many
  // parsers would take it as true.
  for (const char* server : {"1", "true"}) {
    // Each iteration takes a fresh port, so the second process never meets a listener left by the
    // first.
    const std::string port = std::to_string(FreePort());
    ChildProcess p(NodeBinary(),
                   {std::string("-server=") + server, "-server_port=" + port, "-p2p-config", p2p},
                   dir.str());
    ASSERT_TRUE(p.WaitForOutput("KivIndex,", seconds(30))) << p.output();
    const std::string url = "http://127.0.0.1:" + port + "/health";
    std::string body;
    // The server may bind after the summary line, so the health check is retried up to 50 times
    // with 100 ms pauses, about five seconds in all.
    for (int i = 0; i < 50 && body.empty(); ++i) {
      body = Curl(url);
      if (body.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (std::string(server) == "1") {
      EXPECT_NE(body.find("\"version\":\"2.0.1\""), std::string::npos) << body << p.output();
    } else {
      // For "true" the loop above runs all 50 tries; an empty body means nothing answered on the
      // port.
      EXPECT_EQ(body, "") << p.output();
    }
    // Killed before the next iteration starts a node in the same working directory and with the
    // same stores.
    p.Kill(SIGKILL);
    p.Wait(seconds(10));
  }
}

// Unparseable p2p JSON only produces a warning. Start-up still reaches the summary, and the given
// -data-dir is still created.
TEST(EntryPoint, BadP2PConfigWarnsAndGoesOn) {
  testing::TempDir dir;
  dir.WriteFile("config.toml", kConfig);
  std::string p2p = dir.WriteFile("p2p.json", "{not json");
  ChildProcess p(NodeBinary(), {"-server=0", "-p2p-config", p2p, "-data-dir", dir.str() + "/p2p"},
                 dir.str());
  ASSERT_TRUE(p.WaitForOutput("KivIndex,", seconds(30))) << p.output();
  EXPECT_NE(p.output().find("warn: failed to load p2p config: invalid JSON"), std::string::npos)
      << p.output();
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "p2p"));
}

TEST(EntryPoint, PeerHostFailureWarnsAndTheApiStillRuns) {
  testing::TempDir dir;
  dir.WriteFile("config.toml", kConfig);
  // Announce addresses are given without a listen port, a combination the p2p host refuses when it
  // starts.
  std::string p2p = dir.WriteFile(
      "p2p.json",
      R"({"p2p_enable_chain_source": false, "p2p_announce_addrs": ["/ip4/1.2.3.4/tcp/4001"]})");
  const std::string port = std::to_string(FreePort());
  ChildProcess p(
      NodeBinary(),
      {"-server=1", "-server_port=" + port, "-p2p-config", p2p, "-data-dir", dir.str() + "/p2p"},
      dir.str());
  ASSERT_TRUE(p.WaitForOutput("KivIndex,", seconds(30))) << p.output();
  EXPECT_NE(p.output().find("warn: p2p host init failed: announce addrs: p2p_announce_addrs "
                            "requires p2p_listen_port > 0\n"),
            std::string::npos)
      << p.output();
  // The host failed, so its start line must never appear.
  EXPECT_EQ(p.output().find("P2P node started"), std::string::npos) << p.output();
  // The identity key is written into the data directory even though the host then fails to start.
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "p2p" / "identity.key"));
  std::string body;
  for (int i = 0; i < 50 && body.empty(); ++i) {
    body = Curl("http://127.0.0.1:" + port + "/health");
    if (body.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(body.find("\"version\":\"2.0.1\""), std::string::npos) << body << p.output();
  // Without a host: no storage monitor, no presence, an empty status.
  const std::string status = Curl("http://127.0.0.1:" + port + "/api/p2p/status");
  // The status still answers, with zero storage use and an empty peer id and address list.
  EXPECT_NE(status.find(R"("storageUsedBytes":0,)"), std::string::npos) << status;
  EXPECT_NE(status.find(R"("peerId":"","listenAddrs":[])"), std::string::npos) << status;
  EXPECT_NE(Curl("http://127.0.0.1:" + port + "/api/p2p/presence")
                .find(R"("unhealthyReason":"presence_not_initialized")"),
            std::string::npos);
  p.Kill(SIGKILL);
  p.Wait(seconds(10));
}

TEST(EntryPoint, TheStorageLimitCountsTheStoresAndPresenceRunsWithoutPeers) {
  testing::TempDir dir;
  dir.WriteFile("config.toml", kConfig);  // the stores in the working directory
  // A limit of about a kilobyte: the stores alone are far larger, the peer directory is not.
  std::string p2p = dir.WriteFile(
      "p2p.json", R"({"p2p_enable_chain_source": false, "p2p_storage_limit_gb": 0.000001})");
  const std::string port = std::to_string(FreePort());
  ChildProcess p(
      NodeBinary(),
      {"-server=1", "-server_port=" + port, "-p2p-config", p2p, "-data-dir", dir.str() + "/p2p"},
      dir.str());
  ASSERT_TRUE(p.WaitForOutput("KivIndex,", seconds(30))) << p.output();
  EXPECT_TRUE(p.WaitForOutput("P2P sync paused", seconds(10))) << p.output();
  // find equals rfind only when the message occurs at most once; the wait just above shows it
  // occurs. So the message appears once, not on every check.
  const std::string at = "storage: limit reached (";
  EXPECT_EQ(p.output().find(at), p.output().rfind(at)) << "said once";
  // The limit is printed with two decimals, so 0.000001 GB shows as 0.00.
  EXPECT_NE(p.output().find(", limit 0.00 GB) — P2P sync paused"), std::string::npos) << p.output();
  std::string status;
  for (int i = 0; i < 50 && status.empty(); ++i) {
    status = Curl("http://127.0.0.1:" + port + "/api/p2p/status");
    if (status.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(status.find(R"("storageLimitReached":true,)"), std::string::npos) << status;
  // The chain source is off in p2p.json, and the test expects the status to report the p2p-only
  // mode.
  EXPECT_NE(status.find(R"("runtimeMode":"p2p-only",)"), std::string::npos) << status;
  // Presence starts without peers and reports itself unhealthy, with the reason no_active_peers
  // instead of a failed start.
  EXPECT_NE(Curl("http://127.0.0.1:" + port + "/api/p2p/presence")
                .find(R"("healthy":false,"peerCount":0,"unhealthyReason":"no_active_peers")"),
            std::string::npos)
      << p.output();
  EXPECT_EQ(p.output().find("warn: p2p presence init failed"), std::string::npos) << p.output();
  p.Kill(SIGKILL);
  p.Wait(seconds(10));
}

}  // namespace
}  // namespace kiv
