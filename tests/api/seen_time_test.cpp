// First-seen times of PINs the block loop writes, as the API shows them: a time stored before
// the block (an unconfirmed copy, say) is kept, a new PIN is first seen at its time stamp, and
// a restart that writes the blocks again changes neither.
#include <gtest/gtest.h>

#include "api/api_routes.h"
#include "api_fixture.h"
#include "chain/network.h"
#include "common/config.h"
#include "kiv/runtime.h"
#include "support/chain_builder.h"
#include "support/chain_feed.h"
#include "support/fake_chain_node.h"
#include "support/indexing_config.h"

namespace kiv::api::testing {
namespace {

using kiv::testing::TxBuilder;

constexpr int64_t kStoredSeen = 1700000000;
constexpr uint32_t kChainStart = 1710000000;  // block times differ from kStoredSeen

chain::Transaction Reveal(const std::string& seed) {
  kiv::testing::Envelope env;
  env.path = "/protocols/buzz";
  env.body = "hello " + seed;
  Bytes tapscript = kiv::testing::RevealTapscript(env, kiv::testing::FakeBytes(seed + "k", 32));
  return TxBuilder()
      .AddInput(kiv::testing::FakeHash(seed), 0, {}, kiv::testing::RevealWitness(tapscript))
      .AddOutput(546, kiv::testing::P2wpkhScript(kiv::testing::FakeBytes("owner", 20)))
      .Build();
}

class SeenTimeApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetConfigForTesting(kiv::testing::IndexingConfig(node_, dir_.str()));
    AddBlock({});  // height 0 is below the first indexed height
  }
  void TearDown() override { SetConfigForTesting(LoadedConfig{}); }

  // Adds a block with the transactions; returns its time.
  int64_t AddBlock(const std::vector<chain::Transaction>& txs) {
    node_.AddBlock(kiv::testing::FakeBlockFrom(builder_.AddBlock(txs), chain::BitcoinRegtest()));
    return builder_.tip().header.time;
  }

  std::unique_ptr<indexer::Runtime> Start() {
    auto rt = std::make_unique<indexer::Runtime>();
    Status s = rt->InitRuntime("btc", "mongo", "2", "0", true);
    EXPECT_TRUE(s.ok()) << s.message();
    return rt;
  }

  // seenTime of every PIN as /api/pin/:id answers it, and as the index list and the path
  // list show it (-1: absent from that answer).
  std::map<std::string, std::vector<int64_t>> SeenTimes(indexer::Runtime& rt,
                                                        const std::vector<std::string>& ids) {
    auto server = ServeApi(ApiContext{&rt.pebble(), &rt, kHost});
    EXPECT_TRUE(server->status().ok());
    auto json = [&](const std::string& target) {
      HttpReply reply = Fetch(server->port(), "GET", target);
      rapidjson::Document doc;
      doc.Parse(reply.body.c_str());
      EXPECT_FALSE(doc.HasParseError()) << target << ": " << reply.body;
      return doc;
    };
    auto seen = [](const rapidjson::Value& v) -> int64_t {
      return v.IsObject() && v.HasMember("seenTime") ? v["seenTime"].GetInt64() : -1;
    };
    std::map<std::string, std::vector<int64_t>> out;
    for (const std::string& id : ids) out[id].push_back(seen(json("/api/pin/" + id)["data"]));
    for (const char* list :
         {"/api/pin/list?page=1&size=100", "/api/pin/path/list?path=/protocols/buzz&size=100"}) {
      rapidjson::Document doc = json(list);
      const rapidjson::Value& items =
          doc["data"].HasMember("Pins") ? doc["data"]["Pins"] : doc["data"]["list"];
      std::map<std::string, int64_t> listed;
      for (const auto& item : items.GetArray()) listed[item["id"].GetString()] = seen(item);
      for (const std::string& id : ids) out[id].push_back(listed.count(id) ? listed[id] : -1);
    }
    return out;
  }

  kiv::testing::TempDir dir_;
  kiv::testing::FakeChainNode node_;
  kiv::testing::ChainBuilder builder_{Hash256{}, kChainStart};
};

TEST_F(SeenTimeApiTest, StoredTimesSurviveBlockWritesAndRestarts) {
  const chain::Transaction seen_before = Reveal("seen"), fresh = Reveal("fresh"),
                           later = Reveal("later");
  const int64_t t1 = AddBlock({seen_before, fresh});
  const std::string seen_id = seen_before.TxidHex() + "i0", fresh_id = fresh.TxidHex() + "i0",
                    later_id = later.TxidHex() + "i0";
  {
    auto rt = Start();
    // The PIN was stored with its first-seen time before its block came.
    pin::PinInscription copy;
    copy.Id = seen_id;
    copy.GenesisHeight = -1;
    copy.SeenTime = kStoredSeen;
    ASSERT_TRUE(rt->db()->BatchInsertPins(std::vector<pin::PinInscription>{copy}).ok());
    rt->IndexerRun("2");
    auto got = SeenTimes(*rt, {seen_id, fresh_id});
    EXPECT_EQ(got[seen_id], (std::vector<int64_t>{kStoredSeen, kStoredSeen, kStoredSeen}));
    EXPECT_EQ(got[fresh_id], (std::vector<int64_t>{t1, t1, t1}));
  }
  // A restart that writes block 1 again, and then a new block.
  const int64_t t2 = AddBlock({later});
  auto rt = Start();
  ASSERT_TRUE(rt->db()->MetaDb().Put("btc_sync_height", "0").ok());
  rt->IndexerRun("2");
  ASSERT_EQ(*rt->db()->MetaDb().Get("btc_sync_height"), "2");
  EXPECT_EQ(node_.CallCount("getblock"), 3);  // block 1 twice, block 2 once
  auto got = SeenTimes(*rt, {seen_id, fresh_id, later_id});
  EXPECT_EQ(got[seen_id], (std::vector<int64_t>{kStoredSeen, kStoredSeen, kStoredSeen}));
  EXPECT_EQ(got[fresh_id], (std::vector<int64_t>{t1, t1, t1}));
  EXPECT_EQ(got[later_id], (std::vector<int64_t>{t2, t2, t2}));
}

}  // namespace
}  // namespace kiv::api::testing
