// The peer-to-peer routes over a real server, without a peer host (as before the host starts
// or when it failed): the reload and who may call it, the status, the peers and presence.
#include <gtest/gtest.h>

#include <regex>

#include "api/api_fixture.h"
#include "api/api_routes.h"
#include "p2p/presence.h"
#include "p2p/runtime_mode.h"
#include "p2p/storage_limit.h"
#include "p2p/sync_config.h"
#include "support/temp_dir.h"

namespace kiv::api {
namespace {

using testing::Fetch;

// Fixture whose `server_` is built with the admin token "s3cret" when the fixture is constructed,
// which is before SetUp runs; `dir_` holds the config files the tests write.
class P2PRoutesTest : public ::testing::Test {
 protected:
  // Resets the config, runtime mode, presence and storage-limit flag, so each test starts from
  // defaults whatever an earlier test set, then checks that the server started.
  void SetUp() override {
    p2p::ResetForTesting();
    p2p::ResetRuntimeModeForTesting();
    p2p::ResetPresenceForTesting();
    p2p::SetStorageLimitReached(false);
    ASSERT_TRUE(server_->status().ok());
  }
  // Undoes the global config, runtime mode and storage flag a test may have changed, so later
  // suites see the defaults.
  void TearDown() override {
    p2p::ResetForTesting();
    p2p::ResetRuntimeModeForTesting();
    p2p::SetStorageLimitReached(false);
  }
  // Serves an API context with both store pointers null, the test host, the default largest page
  // and the given admin token; an empty token is used below to check that no token then passes.
  static std::unique_ptr<testing::TestServer> Serve(const std::string& token) {
    ApiContext ctx{nullptr, nullptr, testing::kHost, WebConfig::kDefaultMaxPageSize, token};
    return testing::ServeApi(ctx);
  }
  // POSTs with the given headers to `target`, which is the reload route by default; a query-string
  // token travels inside `target`.
  testing::HttpReply Reload(const std::vector<std::string>& headers,
                            const std::string& target = "/api/config/reload") {
    return Fetch(server_->port(), "POST", target, headers);
  }
  // Writes `json` as p2p.json, points the config path at it and loads it, failing the test if the
  // load fails, so the file's settings become the last good ones.
  void UseFile(const std::string& json) {
    p2p::SetConfigPath(dir_.WriteFile("p2p.json", json));
    ASSERT_TRUE(p2p::ReloadConfig().ok());
  }

  kiv::testing::TempDir dir_;
  std::unique_ptr<testing::TestServer> server_ = Serve("s3cret");
};

TEST_F(P2PRoutesTest, ReloadAnswersAndKeepsTheOldSettingsOnFailure) {
  // No config file has been set yet, and the reload still answers the ok envelope.
  auto none = Reload({});
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, R"({"code":1,"message":"ok","data":{"status":"reloaded"}})");

  UseFile(R"({"p2p_sync_mode": "full"})");
  // The rewritten file lacks its closing brace, so the next reload must fail to parse.
  dir_.WriteFile("p2p.json", R"({"p2p_sync_mode": "self")");
  auto bad = Reload({});
  // A parse failure answers HTTP 500 with code 500 and the parser's message; the regex accepts any
  // byte offset and any message text.
  EXPECT_EQ(bad.status, 500);
  EXPECT_TRUE(std::regex_match(
      bad.body,
      std::regex(R"(\{"code":500,"message":"invalid JSON at offset \d+: [^"]+","data":null\})")))
      << bad.body;
  // The settings from the good file stay in force after the failed reload.
  EXPECT_EQ(p2p::GetConfig().SyncMode, "full");

  // A valid file again: the reload succeeds and replaces the settings, so one failure does not
  // block later reloads.
  dir_.WriteFile("p2p.json", R"({"p2p_sync_mode": "selective"})");
  EXPECT_EQ(Reload({}).status, 200);
  EXPECT_EQ(p2p::GetConfig().SyncMode, "selective");
}

TEST_F(P2PRoutesTest, WebPagesNeedTheTokenToReload) {
  UseFile(R"({"p2p_sync_mode": "full"})");
  // An Origin header marks the request as coming from a web page; the case without it stands for a
  // local tool, which needs no token.
  const std::string page = "Origin: http://evil.example";
  const struct {
    std::vector<std::string> headers;
    std::string target;
    int status;
  } cases[] = {
      {{}, "/api/config/reload", 200},  // a local tool
      {{page}, "/api/config/reload", 403},
      {{page, "X-Admin-Token: "}, "/api/config/reload", 403},
      {{page, "X-Admin-Token: wrong"}, "/api/config/reload", 403},
      {{page, "X-Admin-Token: s3cret"}, "/api/config/reload", 200},
      {{page}, "/api/config/reload?token=wrong", 403},
      {{page}, "/api/config/reload?token=", 403},
      {{page}, "/api/config/reload?token=s3cret", 200},
  };
  // Each case checks the status and the fixed refusal body on 403; the CORS header must be present
  // on refusals and successes alike.
  for (const auto& c : cases) {
    auto reply = Reload(c.headers, c.target);
    EXPECT_EQ(reply.status, c.status) << c.target << " " << c.headers.size();
    if (c.status == 403) {
      EXPECT_EQ(reply.body, R"("error token")");
    }
    EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*");
  }
  // Without a configured token no token passes.
  server_ = Serve("");
  // An empty token, in the header or in the query, must not match an empty configured token.
  EXPECT_EQ(Reload({page, "X-Admin-Token: "}).status, 403);
  EXPECT_EQ(Reload({page}, "/api/config/reload?token=").status, 403);
  // A browser cannot send the token header across origins: the preflight does not allow it.
  auto preflight = Fetch(server_->port(), "OPTIONS", "/api/config/reload",
                         {page, "Access-Control-Request-Method: POST",
                          "Access-Control-Request-Headers: x-admin-token"});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.Header("Access-Control-Allow-Headers").find("X-Admin-Token"),
            std::string::npos);
}

TEST_F(P2PRoutesTest, StatusWithoutAHost) {
  UseFile(R"({"p2p_sync_mode": "selective", "p2p_enable_chain_source": false})");
  auto reply = Fetch(server_->port(), "GET", "/api/p2p/status");
  EXPECT_EQ(reply.status, 200);
  // Without a host every count is 0, `peerId` is empty and `listenAddrs` is an empty array; the
  // key order is fixed, so the whole body is compared.
  EXPECT_EQ(reply.body,
            R"({"code":1,"message":"ok","data":{"peerCount":0,"syncProgress":0,"dataSource":"p2p",)"
            R"("storageLimitReached":false,"storageUsedBytes":0,"syncMode":"selective",)"
            R"("runtimeMode":"p2p-only","peerId":"","listenAddrs":[]}})");
  EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*");

  // The mode is the one the node started with, whatever a later reload says.
  p2p::FixRuntimeMode(true);
  // The storage flag is changed after the first status call and must show in the next one.
  p2p::SetStorageLimitReached(true);
  reply = Fetch(server_->port(), "GET", "/api/p2p/status");
  EXPECT_NE(reply.body.find(R"("storageLimitReached":true,)"), std::string::npos) << reply.body;
  EXPECT_NE(reply.body.find(R"("runtimeMode":"chain-enabled",)"), std::string::npos) << reply.body;

  // Without a host the peer list is an empty array inside the ok envelope.
  EXPECT_EQ(Fetch(server_->port(), "GET", "/api/p2p/peers").body,
            R"({"code":1,"message":"ok","data":[]})");
}

TEST_F(P2PRoutesTest, PresenceBeforeItStartedSaysSoAndShowsTheReloadError) {
  // Before presence starts the answer is still HTTP 200, with healthy false and reason
  // presence_not_initialized; `nowSec` is matched as any ten-digit number.
  auto reply = Fetch(server_->port(), "GET", "/api/p2p/presence");
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(std::regex_match(
      reply.body, std::regex(R"(\{"code":1,"message":"ok","data":\{"healthy":false,"peerCount":0,)"
                             R"("unhealthyReason":"presence_not_initialized","nowSec":\d{10},)"
                             R"("onlineBots":\{\}\}\})")))
      << reply.body;

  // Pointing the config path at a file that does not exist makes the next reload answer 500.
  p2p::SetConfigPath((dir_.path() / "missing.json").string());
  EXPECT_EQ(Reload({}).status, 500);
  reply = Fetch(server_->port(), "GET", "/api/p2p/presence");
  // Presence then reports that failure in `lastConfigReloadError`.
  EXPECT_NE(reply.body.find(R"("lastConfigReloadError":")"), std::string::npos) << reply.body;
}

}  // namespace
}  // namespace kiv::api
