/*
 * Tests configuration loading end to end. Each case writes TOML into a temporary file, registers
 * the configuration flags on a FlagSet, parses arguments and hands both to LoadConfig, so flags
 * must be parsed before loading. The tests pin down how options override file values and how test
 * presets replace per-chain settings. They also cover case-insensitive key matching, which
 * defaults apply when a value is zero or absent, and what error messages contain, including the
 * file and key but never a secret value.
 */
#include "common/config.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kiv {
namespace {

// Shared base file with one value per section read by the tests, including a file-level isFullNode
// = true that the full-node test expects to be discarded.
constexpr char kBase[] = R"(
protocolID = "6d6574616964"
module = ["vyn20"]
adminToken = "admin-secret-token"
[sync]
isFullNode = true
[btc]
initialHeight = 800000
rpcHost = "127.0.0.1:8332"
rpcPass = "hunter2-password"
popCutNum = 21
[pebble]
dir = "./data"
num = 4
[quenda]
notifcationBlackedHost = ["spam.example", "bad.example"]
)";

struct Loaded {
  Result<LoadedConfig> result;
};

// Builds a fresh FlagSet per call so options from one case never carry into the next; the TempDir
// stays in scope until LoadConfig has returned. A failed flag parse is recorded by EXPECT_EQ but
// loading still goes ahead.
Result<LoadedConfig> Load(const std::string& toml, std::vector<std::string> args) {
  testing::TempDir dir;
  std::string path = dir.WriteFile("config.toml", toml);
  FlagSet flags;
  RegisterConfigFlags(flags);
  EXPECT_EQ(flags.Parse(args).outcome, FlagSet::Outcome::kOk);
  return LoadConfig(flags, path);
}

// The full-node setting comes only from the is_full_node option and only when its value is exactly
// 1, given after = or as the next word; the file's true and the word true both give false.
TEST(Config, FullNodeOnlyFromOption) {
  struct Case {
    std::vector<std::string> args;
    bool want;
  } cases[] = {
      {{}, false},  // the file says true: never survives
      {{"-is_full_node=1"}, true},
      {{"-is_full_node", "1"}, true},
      {{"--is_full_node=1"}, true},
      {{"-is_full_node=true"}, false},
      {{"-is_full_node=0"}, false},
  };
  for (const auto& c : cases) {
    auto r = Load(kBase, c.args);
    ASSERT_TRUE(r.ok()) << r.status().message();
    EXPECT_EQ(r->Config.Sync.IsFullNode, c.want) << (c.args.empty() ? "" : c.args[0]);
  }
}

// A height option replaces the file's initialHeight, but text that is not a number, or one past
// int64 such as 99999999999999999999, yields 0 instead of an error. An empty rpc host option
// leaves the file's value in place.
TEST(Config, OverridesAndHeights) {
  struct Case {
    std::vector<std::string> args;
    int64_t height;
    std::string rpc_host;
  } cases[] = {
      {{}, 800000, "127.0.0.1:8332"},
      {{"-btc_height=844450"}, 844450, "127.0.0.1:8332"},
      {{"-btc_height=abc"}, 0, "127.0.0.1:8332"},
      {{"-btc_height=99999999999999999999"}, 0, "127.0.0.1:8332"},
      {{"-btc_rpc_host="}, 800000, "127.0.0.1:8332"},  // empty keeps the file's value
      {{"-btc_rpc_host", "10.0.0.1:8332"}, 800000, "10.0.0.1:8332"},
  };
  for (const auto& c : cases) {
    auto r = Load(kBase, c.args);
    ASSERT_TRUE(r.ok()) << r.status().message();
    EXPECT_EQ(r->Config.Btc.InitialHeight, c.height);
    EXPECT_EQ(r->Config.Btc.RpcHost, c.rpc_host);
  }
  // Options for other sections land in their own fields; server_port is kept as text in Web.Port.
  auto r = Load(kBase, {"-server_port=7777", "-doge_height=5", "-oxa_rpc_user=u", "-sulvar=s"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Config.Web.Port, "7777");
  EXPECT_EQ(r->Config.Doge.InitialHeight, 5);
  EXPECT_EQ(r->Config.Oxa.RpcUser, "u");
  EXPECT_EQ(r->Config.Statistics.SulvarHost, "s");
}

// The test option selects a preset: empty or unrecognised text such as true keeps the file's
// protocol ID with a btc popCutNum of 21 and 0 elsewhere. The values 0, 1 and 2 each switch the
// protocol ID and set their own per-chain cut numbers; Options.Test keeps the text as given.
TEST(Config, TestPresets) {
  struct Case {
    std::string test;
    int64_t btc, oxa, doge;
    std::string protocol;
  } cases[] = {
      {"", 21, 0, 0, "6d6574616964"},
      {"0", 21, 21, 21, "7a6f72626974"},
      {"1", 17, 8, 17, "7a6f72626974"},
      {"2", 0, 0, 0, "7a6f72626974"},
      {"true", 21, 0, 0, "6d6574616964"},
  };
  for (const auto& c : cases) {
    auto r = Load(kBase, {"-test=" + c.test});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->Options.Test, c.test);
    EXPECT_EQ(r->Config.Btc.PopCutNum, c.btc) << c.test;
    EXPECT_EQ(r->Config.Oxa.PopCutNum, c.oxa) << c.test;
    EXPECT_EQ(r->Config.Doge.PopCutNum, c.doge) << c.test;
    EXPECT_EQ(r->Config.ProtocolID, c.protocol) << c.test;
  }
}

// Table and key names match ignoring case, unknown keys and tables are skipped, and fields absent
// from the file keep zero values while chain, database and server keep their registered defaults.
TEST(Config, CaseInsensitiveNamesAndDefaults) {
  auto r = Load(R"(
PROTOCOLID = "ab"
[BTC]
InitialHeight = 12
RPCPASS = "x"
[Pebble]
NUM = 2
unknownKey = "ignored"
[unknownTable]
a = 1
)",
                {});
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(r->Config.ProtocolID, "ab");
  EXPECT_EQ(r->Config.Btc.InitialHeight, 12);
  EXPECT_EQ(r->Config.Btc.RpcPass, "x");
  EXPECT_EQ(r->Config.Pebble.Num, 2);
  EXPECT_EQ(r->Config.Pebble.Dir, "");
  EXPECT_TRUE(r->Config.Module.empty());
  EXPECT_EQ(r->Options.Chain, "btc");
  EXPECT_EQ(r->Options.Database, "mongo");
  EXPECT_EQ(r->Options.Server, "1");
}

TEST(Config, ExactCaseKeyWins) {
  // With Num = 3 and num = 5 in one table, the exactly spelled num gives 5.
  auto r = Load("[pebble]\nNum = 3\nnum = 5\n", {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Config.Pebble.Num, 5);
}

// A wrong value type is reported by the table-qualified key, a TOML syntax error by its line, and
// a bad array element by both; every message also contains the file name.
TEST(Config, DecodeErrorsNameFileKeyOrLine) {
  struct Case {
    std::string toml;
    std::string want;  // part of the message
  } cases[] = {
      {"[btc]\ninitialHeight = \"800000\"\n[pebble]\nnum=1\n", "key btc.initialHeight"},
      {"[pebble]\nnum = 1\n[btc]\nrpcDisableTLS = 1\n", "btc.rpcDisableTLS"},
      {"module = \"vyn20\"\n[pebble]\nnum=1\n", "key module"},
      {"[pebble]\nnum = 1\n[btc\n", "line 3"},
      {"syncHost = [\"a\", 1]\n[pebble]\nnum = 1\n", "line 1: key syncHost"},
  };
  for (const auto& c : cases) {
    auto r = Load(c.toml, {});
    ASSERT_FALSE(r.ok()) << c.toml;
    EXPECT_NE(r.status().message().find(c.want), std::string::npos) << r.status().message();
    EXPECT_NE(r.status().message().find("config.toml"), std::string::npos) << r.status().message();
  }
}

// A type error on a secret field must name the key without quoting the offending value, whether
// that value is a string inside an array or a number.
TEST(Config, SecretsNeverInErrors) {
  auto r = Load("[btc]\nrpcPass = [\"hunter2-password\"]\n", {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message().find("hunter2"), std::string::npos);
  auto r2 = Load("adminToken = 12345678\n", {});
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.status().message().find("12345678"), std::string::npos);
}

// A missing file is an error naming its path; a pebble shard count of 0 is refused, and so is an
// empty file.
TEST(Config, MissingFileAndShardCount) {
  FlagSet flags;
  RegisterConfigFlags(flags);
  ASSERT_EQ(flags.Parse({}).outcome, FlagSet::Outcome::kOk);
  auto missing = LoadConfig(flags, "/nonexistent/kiv/config.toml");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.status().message().find("/nonexistent/kiv/config.toml"), std::string::npos);

  auto zero = Load("[pebble]\nnum = 0\n", {});
  ASSERT_FALSE(zero.ok());
  EXPECT_NE(zero.status().message().find("[pebble] num must be at least 1"), std::string::npos);
  EXPECT_FALSE(Load("", {}).ok());
}

// prefetchBlocks defaults to 8 when absent, an explicit 0 is kept, and -1 and 257 are the values
// just outside the accepted 0 to 256.
TEST(Config, PrefetchBlocksDefaultsToEightAndIsBounded) {
  auto absent = Load(std::string(kBase), {});
  ASSERT_TRUE(absent.ok()) << absent.status().message();
  EXPECT_EQ(absent->Config.Btc.PrefetchBlocks, 8);
  auto off = Load(std::string(kBase) + "[doge]\nprefetchBlocks = 0\n", {});
  ASSERT_TRUE(off.ok()) << off.status().message();
  EXPECT_EQ(off->Config.Doge.PrefetchBlocks, 0);
  for (const char* bad : {"-1", "257"}) {
    auto r = Load(std::string(kBase) + "[oxa]\nprefetchBlocks = " + bad + "\n", {});
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_NE(r.status().message().find("[oxa] prefetchBlocks must be between 0 and 256"),
              std::string::npos)
        << r.status().message();
  }
}

// Unlike prefetchBlocks, a maxPageSize of 0 means the default 1000, so 0 and an absent key read
// alike; a negative value is refused with the value quoted, and a string is a type error naming
// the key.
TEST(Config, MaxPageSizeDefaultsToAThousandAndRefusesNegativeValues) {
  struct Case {
    const char* web;
    int64_t want;
  } cases[] = {
      {"", 1000},
      {"[web]\nport = \"7777\"\n", 1000},
      {"[web]\nmaxPageSize = 0\n", 1000},
      {"[web]\nmaxPageSize = 1\n", 1},
      {"[web]\nmaxPageSize = 50000\n", 50000},
  };
  for (const Case& c : cases) {
    auto r = Load(std::string(kBase) + c.web, {});
    ASSERT_TRUE(r.ok()) << c.web << r.status().message();
    EXPECT_EQ(r->Config.Web.MaxPageSize, c.want) << c.web;
  }
  auto negative = Load(std::string(kBase) + "[web]\nmaxPageSize = -1\n", {});
  ASSERT_FALSE(negative.ok());
  EXPECT_NE(negative.status().message().find(
                "[web] maxPageSize must be at least 1, or 0 for the default 1000 (got -1)"),
            std::string::npos)
      << negative.status().message();
  auto text = Load(std::string(kBase) + "[web]\nmaxPageSize = \"10\"\n", {});
  ASSERT_FALSE(text.ok());
  EXPECT_NE(text.status().message().find("key web.maxPageSize"), std::string::npos)
      << text.status().message();
}

// These two limits follow the same zero-means-default rule with defaults 256 and 10; the negative
// case compares the whole message, not a substring.
TEST(Config, ConnectionLimitsHaveDefaultsAndRefuseNegativeValues) {
  struct Case {
    const char* web;
    int64_t conns, line_seconds;
  } cases[] = {
      {"", 256, 10},
      {"[web]\nmaxConnsPerAddr = 0\nrequestLineTimeoutSeconds = 0\n", 256, 10},
      {"[web]\nmaxConnsPerAddr = 8\nrequestLineTimeoutSeconds = 3\n", 8, 3},
  };
  for (const Case& c : cases) {
    auto r = Load(std::string(kBase) + c.web, {});
    ASSERT_TRUE(r.ok()) << c.web << r.status().message();
    EXPECT_EQ(r->Config.Web.MaxConnsPerAddr, c.conns) << c.web;
    EXPECT_EQ(r->Config.Web.RequestLineTimeoutSeconds, c.line_seconds) << c.web;
  }
  for (const char* key : {"maxConnsPerAddr", "requestLineTimeoutSeconds"}) {
    auto negative = Load(std::string(kBase) + "[web]\n" + key + " = -1\n", {});
    ASSERT_FALSE(negative.ok()) << key;
    EXPECT_EQ(negative.status().message(),
              std::string("[web] ") + key + " must be at least 1, or 0 for the default (got -1)");
  }
}

// maxBuildHeights also treats 0 as its default of 10000 and refuses negatives.
TEST(Config, MaxBuildHeightsDefaultsToTenThousandAndRefusesNegativeValues) {
  struct Case {
    const char* web;
    int64_t want;
  } cases[] = {
      {"", 10000},
      {"[web]\nmaxBuildHeights = 0\n", 10000},
      {"[web]\nmaxBuildHeights = 20\n", 20},
  };
  for (const Case& c : cases) {
    auto r = Load(std::string(kBase) + c.web, {});
    ASSERT_TRUE(r.ok()) << c.web << r.status().message();
    EXPECT_EQ(r->Config.Web.MaxBuildHeights, c.want) << c.web;
  }
  auto negative = Load(std::string(kBase) + "[web]\nmaxBuildHeights = -1\n", {});
  ASSERT_FALSE(negative.ok());
  EXPECT_NE(negative.status().message().find(
                "[web] maxBuildHeights must be at least 1, or 0 for the default 10000 (got -1)"),
            std::string::npos)
      << negative.status().message();
}

// The config option takes precedence over the path passed to LoadConfig, so a nonexistent default
// path does not matter. The blacklist array becomes a set, and Chain returns the section for a
// known chain name or nullptr otherwise.
TEST(Config, ConfigOptionReplacesDefaultPathAndBlacklist) {
  testing::TempDir dir;
  std::string other = dir.WriteFile("other.toml", kBase);
  FlagSet flags;
  RegisterConfigFlags(flags);
  ASSERT_EQ(flags.Parse({"-config", other}).outcome, FlagSet::Outcome::kOk);
  auto r = LoadConfig(flags, "./does-not-exist.toml");
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(r->Options.ConfigPath, other);
  EXPECT_EQ(r->BlacklistedNotificationHosts,
            (std::set<std::string>{"spam.example", "bad.example"}));
  EXPECT_TRUE(r->Config.HasModule("vyn20"));
  EXPECT_EQ(r->Config.Chain("btc"), &r->Config.Btc);
  EXPECT_EQ(r->Config.Chain("eth"), nullptr);
}

// Each [protocols.<name>] table becomes a ProtocolConfig keyed by that name, with arrays of inline
// tables decoded into field and index entries.
TEST(Config, ProtocolsTable) {
  auto r = Load(R"(
[pebble]
num = 1
[protocols.buzz]
key = "pinId"
fields = [{name = "content", class = "string", length = 100}]
indexes = [{fields = ["pinId"], unique = true}]
)",
                {});
  ASSERT_TRUE(r.ok()) << r.status().message();
  const ProtocolConfig& p = r->Config.Protocols.at("buzz");
  EXPECT_EQ(p.Key, "pinId");
  ASSERT_EQ(p.Fields.size(), 1u);
  EXPECT_EQ(p.Fields[0].Length, 100);
  ASSERT_EQ(p.Indexes.size(), 1u);
  EXPECT_TRUE(p.Indexes[0].Unique);
}

}  // namespace
}  // namespace kiv
