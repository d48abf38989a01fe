/*
 * Tests the process-wide P2P sync configuration: a JSON file at the path given to SetConfigPath is
 * decoded by ReloadConfig into one P2PSyncConfig record, which GetConfig returns as a copy. The
 * tests also cover how the decoder treats single keys: absent values, defaults for the fetch
 * bounds, and values of the wrong type. A successful reload replaces the whole record, clears
 * LastReloadError and calls every hook registered beforehand with the new record. A failed reload
 * keeps the previous record and stores the returned message in LastReloadError. The order these
 * tests follow is set the path, register hooks, reload, then read.
 */
#include "p2p/sync_config.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kiv::p2p {
namespace {

class SyncConfigTest : public ::testing::Test {
 protected:
  // The configuration, path and hooks live outside the fixture, so they are reset both before and
  // after each test; otherwise a path or hook left by one test would act in the next.
  void SetUp() override { ResetForTesting(); }
  void TearDown() override { ResetForTesting(); }
  // Config files are written here; rewriting p2p.json at the same path lets a later ReloadConfig
  // read new contents without another SetConfigPath.
  kiv::testing::TempDir dir_;
};

TEST_F(SyncConfigTest, NoFileMeansAbsentValues) {
  EXPECT_TRUE(ReloadConfig().ok());
  P2PSyncConfig c = GetConfig();
  EXPECT_EQ(c.SyncMode, "");
  // With no file, EnableChainSource stays unset, and ChainSourceEnabled treats an unset value as
  // on; a failure-free reload also leaves the error text empty.
  EXPECT_TRUE(ChainSourceEnabled(c));
  EXPECT_EQ(LastReloadError(), "");
}

// Only an explicit false turns the chain source off; a missing key and a JSON null both leave it
// on.
TEST_F(SyncConfigTest, ChainSourceFlag) {
  struct Case {
    const char* json;
    bool want;
  } cases[] = {
      {R"({"p2p_enable_chain_source": false})", false},
      {R"({"p2p_enable_chain_source": true})", true},
      {R"({"p2p_sync_mode": "full"})", true},
      {R"({"p2p_enable_chain_source": null})", true},
  };
  for (const auto& c : cases) {
    auto r = DecodeP2PSyncConfig(c.json);
    ASSERT_TRUE(r.ok()) << c.json;
    EXPECT_EQ(ChainSourceEnabled(*r), c.want) << c.json;
  }
}

// A fetch bound keeps its default of 30 s, 16384 KB or 10 s unless the file gives a positive
// number; for example, a timeout of 0 and a size of -1 both fall back, and an absent serve timeout
// gives 10.
TEST_F(SyncConfigTest, FetchBoundsTakeTheirDefaultsUnlessPositive) {
  struct Case {
    const char* json;
    int64_t timeout, max_kb, serve;
  } cases[] = {
      {"{}", 30, 16384, 10},
      {R"({"p2p_fetch_timeout_seconds": 5, "p2p_fetch_max_response_kb": 64,
           "p2p_serve_request_timeout_seconds": 2})",
       5, 64, 2},
      {R"({"p2p_fetch_timeout_seconds": 0, "p2p_fetch_max_response_kb": -1})", 30, 16384, 10},
  };
  for (const auto& c : cases) {
    auto r = DecodeP2PSyncConfig(c.json);
    ASSERT_TRUE(r.ok()) << c.json;
    EXPECT_EQ(r->FetchTimeoutSeconds, c.timeout) << c.json;
    EXPECT_EQ(r->FetchMaxResponseKB, c.max_kb) << c.json;
    EXPECT_EQ(r->ServeRequestTimeoutSeconds, c.serve) << c.json;
  }
  // A number written as a string is refused rather than converted, so the whole decode fails.
  EXPECT_FALSE(DecodeP2PSyncConfig(R"({"p2p_fetch_timeout_seconds": "30"})").ok());
}

TEST_F(SyncConfigTest, TheExampleFileLoads) {
  // The shipped example file must decode and reload without error; on failure the stored reload
  // error is printed.
  SetConfigPath(std::string(KIV_SOURCE_DIR) + "/config/p2p.example.json");
  ASSERT_TRUE(ReloadConfig().ok()) << LastReloadError();
  EXPECT_EQ(GetConfig().SyncMode, "selective");
}

TEST_F(SyncConfigTest, ReloadReplacesWholeRecordAndRunsHooks) {
  // Every known key is set, plus an unknown nested key, which must be ignored rather than fail the
  // decode.
  std::string path = dir_.WriteFile("p2p.json", R"({
    "p2p_sync_mode": "selective",
    "p2p_selective_addresses": ["a1"], "p2p_selective_paths": ["/info/*"],
    "p2p_block_addresses": ["bad"], "p2p_block_paths": ["/x"],
    "p2p_max_content_size_kb": 512, "p2p_bootstrap_nodes": ["/ip4/127.0.0.1/tcp/4001/p2p/Qm"],
    "p2p_enable_relay": true, "p2p_listen_port": 4001, "p2p_announce_addrs": ["/ip4/1.2.3.4/tcp/4001"],
    "p2p_storage_limit_gb": 1.5, "p2p_own_addresses": ["me"], "p2p_enable_chain_source": false,
    "p2p_presence_global_zorbits": ["idq1abc"], "unknown_key": {"nested": 1}
  })");
  SetConfigPath(path);
  int presence_calls = 0, bootstrap_calls = 0;
  // The hook must already see the new record when it runs; both files set a non-empty sync mode,
  // so this holds on each reload.
  SetPresenceRebuildHook([&](const P2PSyncConfig& c) {
    ++presence_calls;
    EXPECT_FALSE(c.SyncMode.empty());
  });
  SetBootstrapReconnectHook([&](const P2PSyncConfig&) { ++bootstrap_calls; });

  ASSERT_TRUE(ReloadConfig().ok());
  P2PSyncConfig c = GetConfig();
  EXPECT_EQ(c.SyncMode, "selective");
  EXPECT_EQ(c.MaxContentSizeKB, 512);
  EXPECT_EQ(c.ListenPort, 4001);
  EXPECT_DOUBLE_EQ(c.StorageLimitGB, 1.5);
  EXPECT_TRUE(c.EnableRelay);
  EXPECT_FALSE(ChainSourceEnabled(c));
  EXPECT_EQ(c.PresenceGlobalZorbits, std::vector<std::string>{"idq1abc"});

  // The second file sets only the sync mode, so every other field must return to zero, empty or
  // unset, which shows a reload replaces the record instead of merging into it.
  dir_.WriteFile("p2p.json", R"({"p2p_sync_mode": "full"})");
  ASSERT_TRUE(ReloadConfig().ok());
  c = GetConfig();
  EXPECT_EQ(c.SyncMode, "full");
  EXPECT_TRUE(c.SelectiveAddresses.empty());
  EXPECT_TRUE(c.BlockAddresses.empty());
  EXPECT_TRUE(c.BootstrapNodes.empty());
  EXPECT_EQ(c.ListenPort, 0);
  EXPECT_EQ(c.StorageLimitGB, 0);
  EXPECT_FALSE(c.EnableRelay);
  EXPECT_TRUE(c.PresenceGlobalZorbits.empty());
  EXPECT_FALSE(c.EnableChainSource.has_value());
  // Each hook runs once per successful reload, so two reloads give two calls.
  EXPECT_EQ(presence_calls, 2);
  EXPECT_EQ(bootstrap_calls, 2);
}

// The first good record ("self", port 9) is the marker that every failed reload below must leave
// untouched.
TEST_F(SyncConfigTest, BadFileKeepsOldRecordAndReportsError) {
  std::string path =
      dir_.WriteFile("p2p.json", R"({"p2p_sync_mode": "self", "p2p_listen_port": 9})");
  SetConfigPath(path);
  ASSERT_TRUE(ReloadConfig().ok());

  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {R"({"p2p_sync_mode": "full",)", "invalid JSON"},
      {R"({"p2p_listen_port": "4001"})", "p2p_listen_port"},
      {R"({"p2p_block_paths": [1]})", "p2p_block_paths"},
      {R"(["p2p_sync_mode"])", "JSON object"},
  };
  for (const auto& c : cases) {
    dir_.WriteFile("p2p.json", c.json);
    Status s = ReloadConfig();
    ASSERT_FALSE(s.ok()) << c.json;
    EXPECT_NE(s.message().find(c.want), std::string::npos) << s.message();
    // The stored error is the same text the failed reload returned.
    EXPECT_EQ(LastReloadError(), s.message());
    EXPECT_EQ(GetConfig().SyncMode, "self");
    EXPECT_EQ(GetConfig().ListenPort, 9);
  }

  // An unreadable path also fails the reload, and the stored error names the file.
  SetConfigPath((dir_.path() / "missing.json").string());
  Status s = ReloadConfig();
  ASSERT_FALSE(s.ok());
  EXPECT_NE(LastReloadError().find("missing.json"), std::string::npos);

  SetConfigPath(path);
  dir_.WriteFile("p2p.json", R"({"p2p_sync_mode": "full"})");
  ASSERT_TRUE(ReloadConfig().ok());
  // A successful reload after failures clears the stored error.
  EXPECT_EQ(LastReloadError(), "");
}

}  // namespace
}  // namespace kiv::p2p
