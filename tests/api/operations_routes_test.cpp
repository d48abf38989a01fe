// The routes for operators over a real server, real stores and a fake chain node: /metrics
// moving with indexing and requests, and /api/admin/checkpoint making copies that serve the
// same answers, and what it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <vector>

#include "api_fixture.h"
#include "common/config.h"
#include "kiv/runtime.h"
#include "store/pebble_data.h"
#include "support/demo_chain.h"
#include "support/fake_chain_node.h"
#include "support/indexing_config.h"

namespace kiv::api::testing {
namespace {

namespace t = kiv::testing;
using Samples = std::map<std::string, double>;  // "name{labels}" -> value

// SetUp configures the server with this admin token. kTokenHeader carries the same value, and
// Checkpoint sends it by default.
constexpr char kToken[] = "s3cret";
constexpr char kTokenHeader[] = "X-Admin-Token: s3cret";

// The samples of an exposition text. Fails the test on a sample whose family has no TYPE line
// before it, or whose value is not a number.
Samples Parse(const std::string& text) {
  // Maps each sample key (the text before the last space, labels included) to its value. TYPE
  // lines are collected in types so each sample's family can be checked.
  Samples out;
  std::map<std::string, std::string> types;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("# TYPE ", 0) == 0) {
      // "# TYPE " is 7 characters long, so the rest splits into the name and the type.
      std::istringstream f(line.substr(7));
      std::string name, type;
      f >> name >> type;
      types[name] = type;
      continue;
    }
    // Skips blank lines and other comment lines such as HELP.
    if (line.empty() || line[0] == '#') continue;
    // The value follows the last space, so a space inside a label value does not split the key.
    const size_t space = line.rfind(' ');
    const std::string key = line.substr(0, space);
    std::string family = key.substr(0, key.find('{'));
    // Histogram samples end in _bucket, _sum or _count. A suffix is stripped only when the full
    // name has no TYPE of its own, so kiv_block_fetch_seconds_count maps to
    // kiv_block_fetch_seconds, while a TYPE name that itself ends in _count is kept.
    for (const char* suffix : {"_bucket", "_sum", "_count"}) {
      const std::string s = suffix;
      if (!types.count(family) && family.size() > s.size() &&
          family.compare(family.size() - s.size(), s.size(), s) == 0)
        family.resize(family.size() - s.size());
    }
    EXPECT_TRUE(types.count(family)) << "no TYPE for " << line;
    char* end = nullptr;
    const std::string value = line.substr(space + 1);
    // strtod leaves end at the first unparsed character. "+Inf" parses fully, but trailing text
    // stops end before the terminator and fails the check below.
    out[key] = std::strtod(value.c_str(), &end);
    EXPECT_TRUE(end != nullptr && *end == '\0') << line;
  }
  return out;
}

// A missing sample reads as 0, so a counter that first appears after an action still yields a
// delta counted from zero.
double Value(const Samples& s, const std::string& key) {
  auto it = s.find(key);
  return it == s.end() ? 0 : it->second;
}

class OperationsRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Adds four blocks, 600 seconds apart, after the chain's base time, so indexing reaches height
    // 4.
    for (int b = 1; b <= 4; ++b) chain_.AddBlock(1700000000 + b * 600);
    LoadedConfig loaded = t::IndexingConfig(node_, dir_.str() + "/stores");
    loaded.Config.AdminToken = kToken;
    // The config, including the admin token, must be set before InitRuntime reads it. TearDown
    // clears it again.
    SetConfigForTesting(loaded);
    Status s = rt_.InitRuntime("btc", "mongo", "2", "0", true);
    ASSERT_TRUE(s.ok()) << s.message();
    // One indexing pass runs to completion here, and the ASSERT confirms height 4 before the
    // server starts.
    rt_.IndexerRun("2");
    ASSERT_EQ(rt_.StoredSyncHeight("btc"), 4);
    // The server reads rt_'s live store, so indexing done later in a test shows up in its answers
    // and metrics.
    server_ = ServeApi(ApiContext{&rt_.pebble(), &rt_, kHost, 1000, kToken});
  }
  void TearDown() override {
    // Stops the server before the config is cleared.
    server_.reset();
    SetConfigForTesting(LoadedConfig{});
  }

  // Sends the token header by default; the refusal cases pass no header or a wrong token instead.
  HttpReply Checkpoint(const std::string& body,
                       const std::vector<std::string>& headers = {kTokenHeader}) {
    return Fetch(server_->port(), "POST", "/api/admin/checkpoint", headers, body);
  }
  // Each scrape also checks the exposition content type.
  Samples Scrape() {
    HttpReply r = Fetch(server_->port(), "GET", "/metrics");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    return Parse(r.body);
  }

  // Members are built in this order, so node_ exists before chain_ uses it and dir_ before SetUp
  // places the stores under it.
  t::TempDir dir_;
  t::FakeChainNode node_;
  t::DemoChain chain_{node_, 1700000000};
  indexer::Runtime rt_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(OperationsRoutesTest, MetricsMoveWithIndexingAndRequests) {
  const std::string btc = "{chain=\"btc\"}";
  const Samples before = Scrape();
  EXPECT_EQ(Value(before, "kiv_indexed_height" + btc), 4);
  EXPECT_EQ(Value(before, "kiv_chain_best_height" + btc), 4);
  EXPECT_GT(Value(before, "kiv_store_size_bytes{store=\"pins_0\"}"), 0);
  const std::string pin_list = "kiv_http_requests_total{route=\"/api/pin/list\",status=\"200\"}";
  const std::string getblock = "kiv_rpc_calls_total{chain=\"btc\",method=\"getblock\"}";

  // The fake chain's count of new pins over the two added blocks must equal the growth of the
  // indexed-pins counter.
  const int64_t pins_before = chain_.confirmed_pins();
  chain_.AddBlock(1700010000);
  chain_.AddBlock(1700010600);
  rt_.IndexerRun("2");
  EXPECT_EQ(Fetch(server_->port(), "GET", "/api/pin/list?page=1&size=5").status, 200);
  const Samples after = Scrape();
  // Two more blocks take the height from 4 to 6, so blocks indexed and block fetches each grow by
  // 2.
  EXPECT_EQ(Value(after, "kiv_indexed_height" + btc), 6);
  EXPECT_EQ(Value(after, "kiv_blocks_indexed_total" + btc) -
                Value(before, "kiv_blocks_indexed_total" + btc),
            2);
  EXPECT_EQ(
      Value(after, "kiv_pins_indexed_total" + btc) - Value(before, "kiv_pins_indexed_total" + btc),
      chain_.confirmed_pins() - pins_before);
  EXPECT_EQ(Value(after, pin_list) - Value(before, pin_list), 1);
  // Expects at least one getblock call per new block; other calls may add more.
  EXPECT_GE(Value(after, getblock) - Value(before, getblock), 2);
  // Every fetch and write of a block lands in one bucket of its histogram.
  EXPECT_EQ(Value(after, "kiv_block_fetch_seconds_count" + btc) -
                Value(before, "kiv_block_fetch_seconds_count" + btc),
            2);
  // The +Inf bucket counts every observation, so it equals the histogram's _count.
  EXPECT_EQ(Value(after, "kiv_block_index_seconds_bucket{chain=\"btc\",le=\"+Inf\"}"),
            Value(after, "kiv_block_index_seconds_count" + btc));
  // The scrape before this one counted under the route pattern, not under its own path.
  EXPECT_GE(Value(after, "kiv_http_requests_total{route=\"/metrics\",status=\"200\"}"), 1);
  // No request in between hit the pin-by-id pattern, so its duration count is unchanged even
  // though the pin list request was counted.
  EXPECT_EQ(
      Value(after, "kiv_http_request_duration_seconds_count{route=\"/api/pin/:numberOrId\"}"),
      Value(before, "kiv_http_request_duration_seconds_count{route=\"/api/pin/:numberOrId\"}"));
}

TEST_F(OperationsRoutesTest, ANodeOnACheckpointServesTheSameAnswers) {
  const std::string copy = dir_.str() + "/backup-1";
  // The reply reports the directory and the number of stores copied, which must equal the
  // runtime's store count.
  HttpReply made = Checkpoint("{\"dir\":\"" + copy + "\"}");
  EXPECT_EQ(made.status, 200);
  EXPECT_EQ(made.body, "{\"code\":1,\"message\":\"ok\",\"data\":{\"dir\":\"" + copy +
                           "\",\"stores\":" + std::to_string(rt_.db()->Stores().size()) + "}}");

  store::PebbleData restored;
  // Opens the copy as a separate store with the live store's number, then builds a second server
  // over it with the same runtime.
  ASSERT_TRUE(restored.InitAt(copy, rt_.db()->num()).ok());
  auto copy_server = ServeApi(ApiContext{&restored, &rt_, kHost, 1000, kToken});
  rapidjson::Document page;
  // Takes one pin id from the live list, so the pin-by-id route is compared with a real id.
  page.Parse(Fetch(server_->port(), "GET", "/api/pin/list?page=1&size=1").body.c_str());
  ASSERT_TRUE(page.IsObject() && page["data"]["Pins"].Size() == 1);
  const std::string some_pin = page["data"]["Pins"][0]["id"].GetString();
  for (const std::string& route :
       std::vector<std::string>{"/api/pin/list?page=1&size=200", "/api/mempool/list?page=1&size=20",
                                "/api/block/list?page=1&size=10", "/api/zorbit/list?page=1&size=20",
                                "/api/pin/path/list?path=/info/name&size=20",
                                "/api/pin/" + some_pin, "/debug/count", "/"}) {
    // No indexing runs between the checkpoint and these fetches, so live and copy must agree byte
    // for byte on every route.
    const HttpReply live = Fetch(server_->port(), "GET", route);
    const HttpReply copied = Fetch(copy_server->port(), "GET", route);
    EXPECT_EQ(live.status, 200) << route;
    EXPECT_EQ(copied.status, live.status) << route;
    EXPECT_EQ(copied.body, live.body) << route;
  }
}

TEST_F(OperationsRoutesTest, CheckpointsAreRefusedWithoutTheHeaderTokenOrANewDirectory) {
  const std::string existing = dir_.str() + "/existing";
  std::filesystem::create_directory(existing);
  const std::string refused = "{\"code\":400,\"message\":\"";
  struct Case {
    std::string what, body;
    std::vector<std::string> headers;
    std::string answer;  // the start of the body
  };
  // Each case gives what is wrong and the start of the expected body. Matching by prefix leaves
  // the rest of each message free.
  const std::vector<Case> cases = {
      {"no token", "{\"dir\":\"" + dir_.str() + "/a\"}", {}, "\"error token\""},
      {"a wrong token",
       "{\"dir\":\"" + dir_.str() + "/a\"}",
       {"X-Admin-Token: s3cre"},
       "\"error token\""},
      {"no body", "", {kTokenHeader}, refused + "the body must be"},
      {"no dir", "{\"path\":\"/tmp/x\"}", {kTokenHeader}, refused + "the body must be"},
      {"a relative dir", "{\"dir\":\"backup\"}", {kTokenHeader}, refused + "dir must be"},
      {"an existing dir",
       "{\"dir\":\"" + existing + "\"}",
       {kTokenHeader},
       refused + "dir " + existing + " exists"},
      {"no parent",
       "{\"dir\":\"" + dir_.str() + "/none/b\"}",
       {kTokenHeader},
       refused + "the parent of dir"},
      {"inside the stores",
       "{\"dir\":\"" + dir_.str() + "/stores/b\"}",
       {kTokenHeader},
       refused + "dir " + dir_.str() + "/stores/b is inside the stores"},
  };
  for (const Case& c : cases) {
    HttpReply r = Checkpoint(c.body, c.headers);
    // Refusals still answer HTTP 200. The refusal sits in the body: a bare JSON string for token
    // errors, or an envelope with code 400 otherwise.
    EXPECT_EQ(r.status, 200) << c.what;
    EXPECT_EQ(r.body.substr(0, c.answer.size()), c.answer) << c.what << ": " << r.body;
  }
  // The token counts only in its header.
  HttpReply by_query =
      Fetch(server_->port(), "POST", std::string("/api/admin/checkpoint?token=") + kToken, {},
            "{\"dir\":\"" + dir_.str() + "/a\"}");
  // A token in the query string does not count, so this request is refused as having no token.
  EXPECT_EQ(by_query.body, "\"error token\"");
  // The refused requests created no "/a" directory and left the existing one empty.
  EXPECT_FALSE(std::filesystem::exists(dir_.str() + "/a"));
  EXPECT_TRUE(std::filesystem::is_empty(existing));
}

}  // namespace
}  // namespace kiv::api::testing
