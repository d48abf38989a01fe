// The node binary with PINs in its chain node's mempool: they are served unconfirmed, notify
// whom they name, and move to their block once it is mined; notifications of every kind read
// back through their list, bounded to the newest sources.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <signal.h>

#include <thread>

#include "chain/address.h"
#include "chain/network.h"
#include "common/zorbit_hash.h"
#include "store/database.h"
#include "support/chain_builder.h"
#include "support/chain_feed.h"
#include "support/fake_chain_node.h"
#include "support/loopback_http.h"
#include "support/pin_nodes.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;
namespace t = kiv::testing;

chain::Transaction RevealTx(const std::string& seed, const std::string& owner,
                            const std::string& path, const std::string& body) {
  t::Envelope env;
  env.path = path;
  env.body = body;
  Bytes tapscript = t::RevealTapscript(env, t::FakeBytes("key" + seed, 32));
  return t::TxBuilder()
      .AddInput(t::FakeHash("fund" + seed), 0, {}, t::RevealWitness(tapscript))
      .AddOutput(546, t::P2wpkhScript(t::FakeBytes(owner, 20)))
      .Build();
}

// The `data` object of an envelope answer; a null value when there is none.
rapidjson::Document Data(const std::string& body) {
  rapidjson::Document doc;
  doc.Parse(body.c_str());
  rapidjson::Document data;
  if (!doc.HasParseError() && doc.IsObject() && doc.HasMember("data"))
    data.CopyFrom(doc["data"], data.GetAllocator());
  return data;
}

// Asks `url` until `done` holds for its answer, for at most `timeout`; the last answer.
template <typename F>
std::string AskUntil(const std::string& url, std::chrono::seconds timeout, F done) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  std::string body;
  do {
    body = t::Curl(url);
    if (done(body)) break;
    std::this_thread::sleep_for(200ms);
  } while (std::chrono::steady_clock::now() < until);
  return body;
}

int64_t GenesisHeight(const std::string& pin_answer) {
  rapidjson::Document d = Data(pin_answer);
  return d.IsObject() && d.HasMember("genesisHeight") ? d["genesisHeight"].GetInt64() : 0;
}

// The node binary over `node`'s chain with notifications on, serving HTTP at `http`.
std::unique_ptr<t::ChildProcess> StartNode(const t::TempDir& dir, const t::FakeChainNode& node,
                                           std::string& http) {
  const ChainConfig c = node.Config();
  const int http_port = t::FreePort();
  http = "http://127.0.0.1:" + std::to_string(http_port);
  const std::string toml =
      "protocolID = \"7a6f72626974\"\nsyncHost = [\"*\"]\nmodule = [\"quenda_notifcation\"]\n"
      "[btc]\nrpcHost = \"" +
      c.RpcHost + "\"\nrpcUser = \"" + c.RpcUser + "\"\nrpcPass = \"" + c.RpcPass +
      "\"\nrpcDisableTLS = true\n[pebble]\nnum = 2\ndir = \"" + dir.str() + "/stores\"\n";
  const std::string json = "{\"p2p_listen_port\": " + std::to_string(t::FreePort()) + "}";
  return std::make_unique<t::ChildProcess>(
      t::NodeBinary(),
      std::vector<std::string>{"-config", dir.WriteFile("kiv.toml", toml), "-test=2", "-server=1",
                               "-server_port=" + std::to_string(http_port), "-p2p-config",
                               dir.WriteFile("p2p.json", json), "-data-dir", dir.str() + "/p2p"},
      dir.str());
}

TEST(MempoolEndToEnd, MempoolPinsAreServedUnconfirmedThenMoveToTheirBlock) {
  t::TempDir dir;
  t::FakeChainNode node;
  t::ChainBuilder builder;
  node.AddBlock(t::FakeBlockFrom(builder.AddBlock({}), chain::BitcoinRegtest()));
  const chain::Transaction liked = RevealTx("t", "owner", "/info/name", "owner's name");
  node.AddBlock(t::FakeBlockFrom(builder.AddBlock({liked}), chain::BitcoinRegtest()));
  const std::string liked_id = liked.TxidHex() + "i0";
  const chain::Transaction like = RevealTx("l", "fan", "/protocols/paylike",
                                           R"({"likeTo":")" + liked_id + R"(","isLike":"1"})");
  const std::string like_id = like.TxidHex() + "i0";
  node.AddMempoolTx(t::FakeTxFrom(like));

  std::string http;
  auto started = StartNode(dir, node, http);
  t::ChildProcess& kiv = *started;
  ASSERT_TRUE(kiv.WaitForOutput("[Mempool] startup sync for btc: 1 txs, 1 pins", 60s))
      << kiv.output();

  const std::string unconfirmed = AskUntil(http + "/api/pin/" + like_id, 20s,
                                           [](const auto& b) { return GenesisHeight(b) == -1; });
  ASSERT_EQ(GenesisHeight(unconfirmed), -1) << unconfirmed;
  const int64_t seen = Data(unconfirmed)["seenTime"].GetInt64();
  const std::string listed = t::Curl(http + "/api/mempool/list?page=1&size=20");
  EXPECT_NE(listed.find(like_id), std::string::npos) << listed;
  node.AddBlock(t::FakeBlockFrom(builder.AddBlock({like}), chain::BitcoinRegtest()));
  const std::string confirmed = AskUntil(http + "/api/pin/" + like_id, 30s,
                                         [](const auto& b) { return GenesisHeight(b) == 2; });
  EXPECT_EQ(GenesisHeight(confirmed), 2) << confirmed << kiv.output();
  EXPECT_EQ(Data(confirmed)["seenTime"].GetInt64(), seen);
  const std::string after = t::Curl(http + "/api/mempool/list?page=1&size=20");
  EXPECT_EQ(after.find(like_id), std::string::npos) << after;
  // The like reached the owner of the PIN it names: from the mempool when that PIN was already
  // indexed, and from its block in any case.
  const std::string owner = Data(t::Curl(http + "/api/pin/" + liked_id))["address"].GetString();
  const std::string notes = t::Curl(http + "/api/notifcation/list?address=" + owner);
  EXPECT_NE(notes.find("\"fromPinId\":\"" + like_id + "\""), std::string::npos) << notes;
  EXPECT_EQ(kiv.Wait(10ms), -1) << "the node must keep running";
  kiv.Kill(SIGKILL);
  kiv.Wait(10s);
}

// The source PIN ids of an address's notification list, newest first, and its total.
std::pair<std::vector<std::string>, int64_t> Notifications(const std::string& http,
                                                           const std::string& address) {
  rapidjson::Document doc;
  doc.Parse(t::Curl(http + "/api/notifcation/list?size=100&address=" + address).c_str());
  std::vector<std::string> ids;
  if (doc.HasParseError() || !doc.IsObject() || !doc["data"].IsArray()) return {ids, -1};
  for (const auto& n : doc["data"].GetArray()) ids.emplace_back(n["fromPinId"].GetString());
  return {ids, doc["total"].GetInt64()};
}

TEST(MempoolEndToEnd, NotificationsOfEveryKindAreListedNewestFirstAndTheOldestSourceGoes) {
  t::TempDir dir;
  t::FakeChainNode node;
  t::ChainBuilder builder;
  auto mine = [&](const std::vector<chain::Transaction>& txs) {
    node.AddBlock(t::FakeBlockFrom(builder.AddBlock(txs), chain::BitcoinRegtest()));
  };
  mine({});
  // The owner's profile and a PIN of theirs, then one like, comment, follow and donation a block.
  const chain::Transaction post = RevealTx("post", "owner", "/protocols/simplebuzz", "hello");
  mine({RevealTx("name", "owner", "/info/name", "owner"), post});
  const std::string post_id = post.TxidHex() + "i0";
  const std::string owner =
      chain::WitnessAddress(0, t::FakeBytes("owner", 20), chain::BitcoinRegtest()).text;
  const std::vector<std::pair<std::string, std::string>> sources = {
      {"/protocols/paylike", R"({"likeTo":")" + post_id + R"(","isLike":"1"})"},
      {"/protocols/paycomment", R"({"commentTo":")" + post_id + R"("})"},
      {"/follow", GetZorbitByAddress(owner)},
      {"/protocols/simpledonate", R"({"toPin":")" + post_id + R"("})"},
  };
  // A notification is timed when the node writes it, so each block is mined once the one before
  // is listed: blocks of a catch-up can be indexed within one millisecond, and notifications of
  // one millisecond list in the order of their source ids.
  std::string http;
  auto kiv = StartNode(dir, node, http);
  std::pair<std::vector<std::string>, int64_t> listed;
  std::vector<std::string> ids;
  for (const auto& [path, body] : sources) {
    const chain::Transaction tx = RevealTx(path, "fan", path, body);
    ids.insert(ids.begin(), tx.TxidHex() + "i0");  // newest first
    mine({tx});
    const auto until = std::chrono::steady_clock::now() + 60s;
    while ((listed = Notifications(http, owner)).first.size() < ids.size() &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(listed.first, ids) << kiv->output();

  // 297 likes more make 301 sources: the list counts 300, and the oldest, the first like, is
  // gone from the store (the route pages only towards newer notifications, 100 at a time).
  std::vector<chain::Transaction> likes;
  for (int i = 0; i < 297; ++i)
    likes.push_back(RevealTx("like" + std::to_string(i), "fan", "/protocols/paylike",
                             R"({"likeTo":")" + post_id + R"(","isLike":"1"})"));
  mine(likes);
  const auto later = std::chrono::steady_clock::now() + 60s;
  while ((listed = Notifications(http, owner)).second != 300 &&
         std::chrono::steady_clock::now() < later)
    std::this_thread::sleep_for(200ms);
  EXPECT_EQ(listed.second, 300) << kiv->output();
  EXPECT_EQ(listed.first.size(), 100u);
  kiv->Kill(SIGKILL);
  kiv->Wait(10s);

  auto stores = store::Database::Open(dir.str() + "/stores", 2);
  ASSERT_TRUE(stores.ok()) << stores.status().message();
  auto kept = (*stores)->GetNotifcationListV2(owner, 0, 1000);
  ASSERT_TRUE(kept.ok());
  ASSERT_EQ(kept->list.size(), 300u);
  std::vector<std::string> oldest;
  for (auto it = kept->list.end() - 3; it != kept->list.end(); ++it)
    oldest.push_back(it->FromPinId);
  EXPECT_EQ(oldest, std::vector<std::string>(ids.begin(), ids.begin() + 3));
}

}  // namespace
}  // namespace kiv
