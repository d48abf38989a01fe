// The block-file routes over a real server, real stores and a fake chain node: building,
// counting and downloading block files, and what the builders refuse.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "api/respond/respond.h"
#include "api_fixture.h"
#include "chain/network.h"
#include "common/config.h"
#include "common/files.h"
#include "kiv/block_file.h"
#include "kiv/runtime.h"
#include "support/chain_builder.h"
#include "support/chain_feed.h"
#include "support/fake_chain_node.h"
#include "support/indexing_config.h"

namespace kiv::api::testing {
namespace {

namespace t = kiv::testing;

// Two regtest blocks are indexed before the server starts: an empty one, and one holding the
// reveals "a" and "b" that the id-list test reads at height 1. The admin token "s3cret" and a
// limit of five heights per build come from the config.
class BlockFileRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    node_.AddBlock(t::FakeBlockFrom(builder_.AddBlock({}), chain::BitcoinRegtest()));
    node_.AddBlock(t::FakeBlockFrom(builder_.AddBlock({t::BuzzRevealTx("a"), t::BuzzRevealTx("b")}),
                                    chain::BitcoinRegtest()));
    loaded_ = t::IndexingConfig(node_, dir_.str());
    loaded_.Config.AdminToken = "s3cret";
    loaded_.Config.Web.MaxBuildHeights = 5;
    SetConfigForTesting(loaded_);
    Status s = rt_.InitRuntime("btc", "mongo", "2", "0", true);
    ASSERT_TRUE(s.ok()) << s.message();
    rt_.IndexerRun("2");
    server_ = ServeApi(ApiContext{&rt_.pebble(), &rt_, kHost});
  }
  void TearDown() override {
    // Stop the server before clearing the config, so no handler still running sees the emptied
    // config.
    server_.reset();
    SetConfigForTesting(LoadedConfig{});
  }

  HttpReply Get(const std::string& target, const std::vector<std::string>& headers = {}) {
    return Fetch(server_->port(), "GET", target, headers);
  }

  // Read from the runtime's database on each call, so it follows whatever root the indexer set.
  std::string Root() { return indexer::BlockFileRoot(*rt_.db()); }
  // The names in the directory of the parts of heights below 1000.
  std::vector<std::string> PartDirEntries() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Root() + "/0/0"))
      names.push_back(e.path().filename().string());
    // directory_iterator yields entries in no fixed order; sorting lets the result be compared
    // with a fixed vector.
    std::sort(names.begin(), names.end());
    return names;
  }

  t::TempDir dir_;
  LoadedConfig loaded_;
  t::FakeChainNode node_;
  t::ChainBuilder builder_;
  indexer::Runtime rt_;
  std::unique_ptr<TestServer> server_;
};

// Computed from respond itself, so the expected parameter-error body follows whatever that helper
// answers.
const std::string kParameterError = respond::ParameterError().body();

TEST_F(BlockFileRoutesTest, ABuiltBlockFileDownloadsWithItsNameAndBytes) {
  HttpReply built = Get("/api/block/file/create?token=s3cret&chain=btc&from=1&to=1");
  EXPECT_EQ(built.status, 200);
  EXPECT_EQ(built.body, "block file create finish");

  HttpReply file = Get("/api/block/file?chain=btc&height=1");
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.Header("Content-Type"), "application/octet-stream");
  // The download name is chain, height and part joined by underscores: btc, height 1, part 0 gives
  // "btc_1_0.dat.zst".
  EXPECT_EQ(file.Header("Content-Disposition"), "attachment; filename=\"btc_1_0.dat.zst\"");
  const std::string path =
      indexer::GetBlockFilePath(indexer::BlockFileRoot(*rt_.db()), "btc", 1, 0);
  Result<std::string> on_disk = ReadFile(path);
  ASSERT_TRUE(on_disk.ok());
  EXPECT_EQ(file.body, *on_disk);

  // Height 1 fits in one part, so part 1 is absent and answers the 404 JSON body; doge is not
  // indexed here, so it is a parameter error.
  EXPECT_EQ(Get("/api/block/file/partCount?chain=btc&height=1").body,
            R"({"code":1,"message":"ok","data":{"partCount":1,"btcMin":1,"btcMax":1,)"
            R"("oxaMin":0,"oxaMax":0}})");
  EXPECT_EQ(Get("/api/block/file?chain=btc&height=1&part=1").body,
            R"({"code":404,"message":"File does not exist","data":null})");
  EXPECT_EQ(Get("/api/block/file?chain=doge&height=1").body, kParameterError);
}

TEST_F(BlockFileRoutesTest, BuildersAnswerErrorTokenWithoutTheAdminToken) {
  // The token is missing, empty, or one character short; each is refused with HTTP 200 and the
  // JSON string "error token", not with an error status.
  for (const std::string route : {"/api/block/file/create", "/api/block/id/create"}) {
    for (const std::string query : {"?chain=btc&from=1&to=1", "?token=&chain=btc&from=1&to=1",
                                    "?token=s3cre&chain=btc&from=1&to=1"}) {
      HttpReply r = Get(route + query);
      EXPECT_EQ(r.status, 200) << route << query;
      EXPECT_EQ(r.body, "\"error token\"") << route << query;
    }
  }
  // The token is also accepted in the X-Admin-Token header. Building the id list writes no
  // block-file part, so the part count stays 0.
  HttpReply by_header =
      Get("/api/block/id/create?chain=btc&from=1&to=1", {"X-Admin-Token: s3cret"});
  EXPECT_EQ(by_header.body, "block file pin id list create finish");
  EXPECT_EQ(indexer::CountBlockFileParts(indexer::BlockFileRoot(*rt_.db()), "btc", 1), 0);

  // A node without an admin token takes none, the empty one included.
  loaded_.Config.AdminToken = "";
  // With the configured token empty, an empty token in the query or the header must still be
  // refused, so an unset token never matches.
  SetConfigForTesting(loaded_);
  for (const std::string route : {"/api/block/file/create", "/api/block/id/create",
                                  "/api/block/id/list"}) {
    for (const std::string query : {"?chain=btc&from=1&to=1&height=1",
                                    "?token=&chain=btc&from=1&to=1&height=1"}) {
      EXPECT_EQ(Get(route + query).body, "\"error token\"") << route << query;
      EXPECT_EQ(Get(route + query, {"X-Admin-Token: "}).body, "\"error token\"") << route << query;
    }
  }
  EXPECT_EQ(indexer::CountBlockFileParts(indexer::BlockFileRoot(*rt_.db()), "btc", 1), 0);
}

TEST_F(BlockFileRoutesTest, TheIdListOfABlockNeedsTheTokenAndAChain) {
  const std::string ids = t::BuzzRevealTx("a").TxidHex() + "i0," + t::BuzzRevealTx("b").TxidHex() + "i0";
  EXPECT_EQ(Get("/api/block/id/list?token=s3cret&chain=btc&height=1").body,
            R"({"code":1,"message":"ok","data":{"data":")" + ids + R"("}})");
  EXPECT_EQ(Get("/api/block/id/list?chain=btc&height=1", {"X-Admin-Token: s3cret"}).body,
            R"({"code":1,"message":"ok","data":{"data":")" + ids + R"("}})");
  EXPECT_EQ(Get("/api/block/id/list?token=s3cret&chain=btc&height=99").body,
            R"({"code":1,"message":"ok","data":{"data":""}})");
  EXPECT_EQ(Get("/api/block/id/list?token=s3cret&height=1").body, kParameterError);
  EXPECT_EQ(Get("/api/block/id/list?token=wrong&chain=btc&height=1").body, "\"error token\"");
}

TEST_F(BlockFileRoutesTest, BuildersRefuseUnindexedChainsNegativeHeightsAndLongRanges) {
  struct Case {
    std::string query;
    std::string body;
  };
  // Missing chain, unindexed chain and negative from are parameter errors. 1..6 is six heights,
  // one above MaxBuildHeights 5. 2..1 is an empty range: it answers finish but builds nothing,
  // which the meta check below confirms.
  const std::vector<Case> cases = {
      {"&from=1&to=1", kParameterError},
      {"&chain=doge&from=1&to=1", kParameterError},
      {"&chain=btc&from=-1&to=1", kParameterError},
      {"&chain=btc&from=1&to=6",
       R"({"code":400,"message":"height range above 5 heights","data":null})"},
      {"&chain=btc&from=2&to=1", "block file create finish"},
  };
  for (const Case& c : cases) {
    HttpReply r = Get("/api/block/file/create?token=s3cret" + c.query);
    EXPECT_EQ(r.status, 200) << c.query;
    EXPECT_EQ(r.body, c.body) << c.query;
  }
  EXPECT_EQ(indexer::GetFileMetaHeight(*rt_.db(), "btc").max, 0);  // nothing was built
}

TEST_F(BlockFileRoutesTest, APartThatCannotBeWrittenIsAnErrorAnswerAndTheNodeGoesOn) {
  // A file where the directory of the part must go.
  std::filesystem::create_directories(Root());
  // A regular file at Root()/0 blocks the directory Root()/0/0 that holds the parts of heights
  // below 1000, so writing the part must fail.
  std::ofstream(Root() + "/0") << "in the way";
  HttpReply failed = Get("/api/block/file/create?token=s3cret&chain=btc&from=1&to=1");
  // The failure is a 500 whose message names the directory that could not be made, and the file
  // meta stays at 0.
  EXPECT_EQ(failed.status, 500);
  EXPECT_NE(failed.body.find(R"({"code":500,"message":")"), std::string::npos) << failed.body;
  EXPECT_NE(failed.body.find(Root() + "/0/0"), std::string::npos) << failed.body;
  EXPECT_EQ(indexer::GetFileMetaHeight(*rt_.db(), "btc").max, 0);

  // Once the blocker is gone the same build succeeds, so the failed build left the node serving.
  std::filesystem::remove(Root() + "/0");
  EXPECT_EQ(Get("/api/block/file/create?token=s3cret&chain=btc&from=1&to=1").body,
            "block file create finish");
  EXPECT_EQ(Get("/api/block/file?chain=btc&height=1").status, 200);
}

TEST_F(BlockFileRoutesTest, BuildsAtOnceNeverShowAHalfWrittenPart) {
  std::vector<chain::Transaction> txs;
  // 3000 reveals make height 2's file large, over the 10000 bytes checked below, so a download can
  // overlap a rewrite long enough to catch a torn read.
  for (int i = 0; i < 3000; ++i) txs.push_back(t::BuzzRevealTx("c" + std::to_string(i)));
  node_.AddBlock(t::FakeBlockFrom(builder_.AddBlock(txs), chain::BitcoinRegtest()));
  const std::string build = "/api/block/file/create?token=s3cret&chain=btc&from=1&to=2";
  ASSERT_EQ(Get(build).body, "block file create finish");
  const std::string whole = Get("/api/block/file?chain=btc&height=2").body;
  ASSERT_GT(whole.size(), 10000u);

  // Builders rewrite the parts while a client downloads them: each download is a whole part.
  // Builds of one chain wait for each other and hold their server thread, so on a slow build
  // (the sanitizers, a busy machine) an answer may take long: the test is about what comes.
  auto slow_get = [&](const std::string& target) {
    return Fetch(server_->port(), "GET", target, {}, {}, std::chrono::seconds(180));
  };
  // Counts the builder threads still running; the main thread keeps downloading until both are
  // done.
  std::atomic<int> building{2};
  std::vector<std::string> answers;
  std::mutex answers_mu;
  std::vector<std::thread> threads;
  for (int b = 0; b < 2; ++b) {
    threads.emplace_back([&] {
      for (int i = 0; i < 3; ++i) {
        std::string answer = slow_get(build).body;
        std::lock_guard lock(answers_mu);
        answers.push_back(std::move(answer));
      }
      --building;
    });
  }
  int downloads = 0, partial = 0;
  while (building > 0) {
    HttpReply r = slow_get("/api/block/file?chain=btc&height=2");
    // Only 200 answers count as downloads; each must equal the whole file taken before the
    // rebuilds began.
    if (r.status != 200) continue;
    ++downloads;
    partial += r.body != whole;
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(partial, 0) << "of " << downloads << " downloads";
  EXPECT_GT(downloads, 0);
  // Two threads of three builds each: all six must finish.
  EXPECT_EQ(answers, std::vector<std::string>(6, "block file create finish"));
  // After the rebuilds only the two final part names remain in the directory.
  EXPECT_EQ(PartDirEntries(), (std::vector<std::string>{"btc_1_0.dat.zst", "btc_2_0.dat.zst"}))
      << "no temporary file is left";
  const indexer::BlockFileRange range = indexer::GetFileMetaHeight(*rt_.db(), "btc");
  // The file meta spans exactly the built heights 1 to 2.
  EXPECT_EQ(range.min, 1);
  EXPECT_EQ(range.max, 2);
}

}  // namespace
}  // namespace kiv::api::testing
