// The node binary following its chain node onto a heavier branch: whatever the old branch had
// written (PINs, moves, modifies, profiles, counters) is undone down to the fork, and the node
// ends with the stores of a node that only ever indexed the winning branch and answers every
// PIN, list, profile and counter route as that node does, also when it is killed in the middle
// of the rollback. A fork deeper than reorgDepth stops that chain's
// indexing with an error and leaves the stores as they were.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include "chain/network.h"
#include "store/database.h"
#include "store_contents.h"
#include "support/chain_builder.h"
#include "support/chain_feed.h"
#include "support/fake_chain_node.h"
#include "support/loopback_http.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kiv {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::ChildProcess;

constexpr int kShards = 2;
constexpr char kRunDoneLine[] = "statistics run done";

chain::Transaction Reveal(const std::string& seed, const testing::Envelope& env,
                          const std::string& owner) {
  Bytes tapscript = testing::RevealTapscript(env, testing::FakeBytes(seed + "k", 32));
  return testing::TxBuilder()
      .AddInput(testing::FakeHash(seed), 0, {}, testing::RevealWitness(tapscript))
      .AddOutput(546, testing::P2wpkhScript(testing::FakeBytes("owner" + owner, 20)))
      .Build();
}

chain::Transaction Pin(const std::string& seed, const std::string& path = "/protocols/buzz",
                       const std::string& body = "") {
  testing::Envelope env;
  env.path = path;
  env.body = body.empty() ? "body of " + seed : body;
  return Reveal(seed, env, seed);
}

chain::Transaction Move(const chain::Transaction& pin, const std::string& buyer) {
  return testing::TxBuilder()
      .AddInput(pin.Txid(), 0, {}, {testing::FakeBytes("sig" + buyer, 64)})
      .AddOutput(500, testing::P2wpkhScript(testing::FakeBytes("buyer" + buyer, 20)))
      .Build();
}

// The chain as the test builds it: a shared start of five blocks, then branches.
class Chains {
 public:
  Chains() {
    testing::ChainBuilder builder;
    name_ = [] {
      testing::Envelope env;
      env.path = "/info/name";
      env.body = "first name";
      return Reveal("name0", env, "identity");
    }();
    target_ = Pin("target");
    moved_ = Pin("moved");
    builder.AddBlock({Pin("genesis0")});
    builder.AddBlock({name_, target_, Pin("start1")});
    builder.AddBlock({moved_, Pin("start2")});
    builder.AddBlock({Pin("start3"), Pin("start3b", "/info/bio")});
    builder.AddBlock({Pin("start4")});
    blocks_ = builder.blocks();
    for (const auto& b : blocks_) Remember(b);
  }

  // A branch of `count` blocks on top of height `fork` of the current blocks, which it
  // replaces above the fork; `label` makes its PINs its own. Its first block moves the moved
  // PIN (when it is still in its first output there), its second changes the identity's name,
  // and the old branch "a" also modifies the target PIN.
  std::vector<testing::FakeBlock> Branch(int64_t fork, const std::string& label, int count) {
    blocks_.resize(static_cast<size_t>(fork) + 1);
    testing::ChainBuilder builder(blocks_.back().Hash(), blocks_.back().header.time + 7 + label[0],
                                  fork + 1);
    std::vector<testing::FakeBlock> out;
    for (int i = 0; i < count; ++i) {
      std::vector<chain::Transaction> txs = {Pin(label + std::to_string(i)),
                                             Pin(label + std::to_string(i) + "x", "/info/bio")};
      if (i == 0 && fork < 2 + 1 + 2) txs.push_back(Move(moved_, label));
      if (i == 1) {
        testing::Envelope env;
        env.path = "/info/name";
        env.body = "name on " + label;
        txs.push_back(Reveal("name" + label, env, "identity"));
      }
      if (i == 1 && label == "a") {
        testing::Envelope env;
        env.operation = "modify";
        env.path = "@" + target_.TxidHex() + "i0";
        env.body = "modified on a";
        txs.push_back(Reveal("modify" + label, env, "target"));
      }
      blocks_.push_back(builder.AddBlock(txs));
      Remember(blocks_.back());
      out.push_back(testing::FakeBlockFrom(blocks_.back(), chain::BitcoinRegtest()));
    }
    return out;
  }

  std::vector<testing::FakeBlock> All() const {
    std::vector<testing::FakeBlock> out;
    for (const auto& b : blocks_) out.push_back(testing::FakeBlockFrom(b, chain::BitcoinRegtest()));
    return out;
  }
  // The id every transaction of every branch built so far would give its PIN.
  const std::set<std::string>& EveryPinId() const { return ids_; }
  std::vector<testing::FakeBlock> Start() const {
    std::vector<testing::FakeBlock> out = All();
    out.resize(5);
    return out;
  }

 private:
  void Remember(const chain::Block& block) {
    for (const auto& tx : block.transactions) ids_.insert(tx.TxidHex() + "i0");
  }

  chain::Transaction name_, target_, moved_;
  std::vector<chain::Block> blocks_;
  std::set<std::string> ids_;
};

class Node {
 public:
  Node(testing::FakeChainNode& chain, const testing::TempDir& dir, const std::string& name,
       int64_t reorg_depth = 100)
      : chain_(chain), dir_(dir.str()), stores_(dir.str() + "/" + name) {
    ChainConfig c = chain.Config();
    config_ = dir.WriteFile(
        name + ".toml", "protocolID = \"7a6f72626974\"\nsyncHost = [\"*\"]\n[sync]\nreorgDepth = " +
                            std::to_string(reorg_depth) + "\n[btc]\nrpcHost = \"" + c.RpcHost +
                            "\"\nrpcUser = \"" + c.RpcUser + "\"\nrpcPass = \"" + c.RpcPass +
                            "\"\nrpcDisableTLS = true\n[pebble]\nnum = " + std::to_string(kShards) +
                            "\ndir = \"" + stores_ + "\"\n");
  }
  const std::string& stores() const { return stores_; }
  // The HTTP API of the last start.
  const std::string& http() const { return http_; }

  // Started with its first answers held back, so that the statistics run of the start has read
  // the stores before the first block is written.
  std::unique_ptr<ChildProcess> Start(milliseconds rollback_pause = {}) {
    chain_.InjectFault("*", testing::FakeFault::Delay(milliseconds(300)), 2);
    if (rollback_pause.count() > 0)
      setenv("KIV_ROLLBACK_PAUSE_MS", std::to_string(rollback_pause.count()).c_str(), 1);
    const int port = testing::FreePort();
    http_ = "http://127.0.0.1:" + std::to_string(port);
    auto kiv = std::make_unique<ChildProcess>(
        testing::NodeBinary(),
        std::vector<std::string>{"-config", config_, "-test=2", "-server=1",
                                 "-server_port=" + std::to_string(port), "-is_full_node=1"},
        dir_);
    unsetenv("KIV_ROLLBACK_PAUSE_MS");
    return kiv;
  }

  // Waits until the started node has recorded `height` for the chain.
  bool ReachesHeight(int64_t height) const {
    const std::string recorded = "\"btc_sync_height\":\"" + std::to_string(height) + "\"";
    const auto deadline = std::chrono::steady_clock::now() + seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (testing::Curl(http_ + "/debug/sync").find(recorded) != std::string::npos) return true;
      std::this_thread::sleep_for(milliseconds(50));
    }
    return false;
  }

  // Runs one start until its first pass (and a rollback it makes) is over, then stops it.
  // Returns what it logged.
  std::string RunOnePass() {
    auto kiv = RunPass();
    kiv->Kill(SIGKILL);
    kiv->Wait(seconds(10));
    return kiv->output();
  }

  // One start, left running once its first pass (and a rollback it makes) and its start-up
  // statistics are over.
  std::unique_ptr<ChildProcess> RunPass() {
    const int64_t before = chain_.CallCount("getblockchaininfo");
    auto kiv = Start();
    const auto deadline = std::chrono::steady_clock::now() + seconds(60);
    // A pass asks for the best height once per chain run and once more after the pass.
    while (chain_.CallCount("getblockchaininfo") < before + 2 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(milliseconds(20));
    // A rollback runs the chain again within the pass: one more ask.
    if (kiv->WaitForOutput("reorg: btc fork", milliseconds(200))) {
      while (chain_.CallCount("getblockchaininfo") < before + 3 &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(20));
    }
    kiv->WaitForOutput(kRunDoneLine, seconds(30));
    kiv->WaitForOutput("profiles counted", seconds(30));
    return kiv;
  }

 private:
  testing::FakeChainNode& chain_;
  std::string dir_, stores_, config_, http_;
};

// What a user reads from a node's HTTP API: the answer to each route.
using Answers = std::map<std::string, std::string>;

// The node's server is up (answered /health) before the first route is read; some routes
// answer an empty body.
std::string Get(const std::string& http, const std::string& route) {
  return testing::Curl(http + route);
}

void WaitForTheServer(const std::string& http) {
  for (int i = 0; i < 200 && testing::Curl(http + "/health").empty(); ++i)
    std::this_thread::sleep_for(milliseconds(50));
}

// The texts of `"<key>":"..."` members anywhere in the answers.
void CollectTexts(const Answers& answers, const std::string& key, std::set<std::string>& out) {
  const std::string member = "\"" + key + "\":\"";
  for (const auto& [route, body] : answers) {
    for (size_t at = body.find(member); at != std::string::npos; at = body.find(member, at)) {
      at += member.size();
      const size_t end = body.find('"', at);
      if (end == std::string::npos) break;
      if (end > at) out.insert(body.substr(at, end - at));
    }
  }
}

const char* const kPaths[] = {"/protocols/buzz", "/info/name", "/info/bio"};

// Every PIN by id (also as versions, its content and its explorer page); with `counted`, also
// the PIN, profile and mempool lists, the counters and the explorer's list pages.
Answers PinAnswers(const std::string& http, const std::set<std::string>& ids, bool counted) {
  WaitForTheServer(http);
  Answers out;
  std::vector<std::string> routes;
  if (counted) {
    routes = {"/api/pin/list?page=1&size=100",
              "/api/pin/list?page=1&size=3",
              "/api/pin/list?page=2&size=3&sortBy=number&order=asc",
              "/api/zorbit/list?page=1&size=100",
              "/api/mempool/list?page=1&size=100",
              "/debug/count",
              "/debug/sync",
              "/pin/list/1",
              "/blocks/1",
              "/zorbit/1"};
    for (const char* path : kPaths)
      routes.push_back(std::string("/api/pin/path/list?size=100&path=") + path);
  }
  for (const std::string& id : ids) {
    for (const char* route : {"/api/pin/", "/content/", "/pin/"}) routes.push_back(route + id);
    routes.push_back("/api/pin/ver/" + id + "/0");
    routes.push_back("/api/pin/ver/" + id + "/1");
  }
  for (const std::string& r : routes) out[r] = Get(http, r);
  return out;
}

// The profiles of every address and identity; with `counted`, also their notification and PIN
// lists.
Answers OwnerAnswers(const std::string& http, const std::set<std::string>& addresses,
                     const std::set<std::string>& zorbits, bool counted) {
  Answers out;
  for (const std::string& a : addresses) {
    for (const char* route : {"/api/info/address/", "/api/v1/users/info/address/"})
      out[route + a] = Get(http, route + a);
    if (!counted) continue;
    out["/api/notifcation/list?address=" + a] = Get(http, "/api/notifcation/list?address=" + a);
    for (const char* path : kPaths) {
      const std::string r = "/api/address/pin/list/" + a + "?size=100&path=" + path;
      out[r] = Get(http, r);
    }
  }
  for (const std::string& z : zorbits) {
    for (const char* route : {"/api/info/zorbit/", "/api/v1/users/info/zorbit/"})
      out[route + z] = Get(http, route + z);
    if (!counted) continue;
    for (const char* path : kPaths) {
      const std::string r = "/api/zorbit/pin/list/" + z + "?cursor=0&size=100&path=" + path;
      out[r] = Get(http, r);
    }
  }
  return out;
}

// The followed node's answers against the fresh one's, both running: every PIN of every branch
// by id (the vanished ones not found), then the routes of every owner and identity either node
// names. The lists' totals and the counters come from the statistics runs (at a node's start
// and hourly), so `counted` asks for them only once both nodes have counted what they hold.
void ExpectTheAnswersOfAFreshNode(const Node& fresh, const Node& followed, const Chains& chains,
                                  bool counted) {
  const Answers want = PinAnswers(fresh.http(), chains.EveryPinId(), counted);
  const Answers got = PinAnswers(followed.http(), chains.EveryPinId(), counted);
  std::set<std::string> addresses, zorbits;
  for (const Answers* a : {&want, &got}) {
    for (const char* key : {"address", "creator", "initialOwner"}) CollectTexts(*a, key, addresses);
    CollectTexts(*a, "zorbit", zorbits);
  }
  ASSERT_GT(addresses.size(), 5u);
  ASSERT_GT(zorbits.size(), 5u);
  Answers want_owners = OwnerAnswers(fresh.http(), addresses, zorbits, counted);
  Answers got_owners = OwnerAnswers(followed.http(), addresses, zorbits, counted);
  size_t found = 0;
  for (const auto& [route, body] : want) {
    SCOPED_TRACE(route);
    EXPECT_FALSE(body.empty());
    EXPECT_EQ(got.at(route), body);
    if (route.starts_with("/api/pin/") && body.find("\"code\":1,") != std::string::npos) ++found;
  }
  EXPECT_GT(found, 10u) << "the fresh node serves the winning branch's PINs";
  for (const auto& [route, body] : want_owners) {
    SCOPED_TRACE(route);
    EXPECT_EQ(got_owners.at(route), body);
  }
}

// The followed node's stores and answers against a fresh node's over the same final chain,
// once both have run their start-up statistics over everything they indexed. With
// `reorg_line`, the followed node has yet to follow the last switch: it does so beside the
// running fresh node, and the process that rolled back answers the PINs and profiles first.
void ExpectStoresOfAFreshNode(testing::FakeChainNode& chain, const testing::TempDir& dir,
                              Node& followed, const Chains& chains,
                              const std::string& reorg_line = "") {
  Node fresh(chain, dir, "fresh");
  fresh.RunOnePass();
  {
    auto fresh_kiv = fresh.RunPass();
    if (!reorg_line.empty()) {
      auto kiv = followed.Start();
      ASSERT_TRUE(kiv->WaitForOutput(reorg_line, seconds(60))) << kiv->output();
      ASSERT_TRUE(followed.ReachesHeight(chain.TipHeight())) << kiv->output();
      ExpectTheAnswersOfAFreshNode(fresh, followed, chains, /*counted=*/false);
      kiv->Kill(SIGKILL);
      kiv->Wait(seconds(10));
    }
    auto followed_kiv = followed.RunPass();
    ExpectTheAnswersOfAFreshNode(fresh, followed, chains, /*counted=*/true);
    for (ChildProcess* kiv : {fresh_kiv.get(), followed_kiv.get()}) {
      kiv->Kill(SIGKILL);
      kiv->Wait(seconds(10));
    }
  }
  const testing::StoreContents want = testing::ReadStores(fresh.stores(), kShards);
  const testing::StoreContents got = testing::ReadStores(followed.stores(), kShards);
  EXPECT_EQ(want.at("meta").at("btc_sync_height"), std::to_string(chain.TipHeight()));
  EXPECT_FALSE(want.at("transfer").empty());
  testing::ExpectSameStores(want, got);
}

// A followed node that has indexed the start and the old branch "a" (heights 5..7), with the
// chain node already switched to branch "b" (heights 5..8) when `switched`.
struct Followed {
  explicit Followed(int64_t reorg_depth = 100) : node(chain, dir, "followed", reorg_depth) {
    for (const auto& b : chains.Start()) chain.AddBlock(b);
    chain.SwitchBranch(4, chains.Branch(4, "a", 3));
    node.RunOnePass();
  }
  void SwitchToB() { chain.SwitchBranch(4, chains.Branch(4, "b", 4)); }

  testing::TempDir dir;
  testing::FakeChainNode chain;
  Chains chains;
  Node node;
};

struct Switch {
  int64_t fork;
  std::string label;
  int blocks;
};

struct Case {
  const char* name;
  std::vector<Switch> switches;  // after the first, each made once the node has followed
};

TEST(Reorg, AfterAForkTheStoresAreThoseOfANodeThatIndexedOnlyTheWinningBranch) {
  const std::vector<Case> cases = {
      // Heights 5..7 of the old branch (a move, a name change, a modify, PINs) give way to
      // four blocks with another move, another name and other PINs.
      {"three blocks replaced by four", {{4, "a", 3}, {4, "b", 4}}},
      {"the tip replaced by two blocks", {{4, "a", 3}, {6, "b", 2}}},
      {"two reorganisations in a row", {{4, "a", 3}, {4, "b", 4}, {6, "c", 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::FakeChainNode chain;
    Chains chains;
    for (const auto& b : chains.Start()) chain.AddBlock(b);
    Node followed(chain, dir, "followed");
    std::string reorg_line;
    for (size_t i = 0; i < c.switches.size(); ++i) {
      const Switch& s = c.switches[i];
      const int64_t old_tip = chain.TipHeight();
      chain.SwitchBranch(s.fork, chains.Branch(s.fork, s.label, s.blocks));
      reorg_line = "reorg: btc fork at " + std::to_string(s.fork) + ", rolled back " +
                   std::to_string(old_tip - s.fork) + " blocks (";
      if (i + 1 == c.switches.size()) break;  // followed beside the fresh node
      const std::string log = followed.RunOnePass();
      if (i > 0) EXPECT_NE(log.find(reorg_line), std::string::npos) << log;
    }
    ExpectStoresOfAFreshNode(chain, dir, followed, chains, reorg_line);
  }
}

TEST(Reorg, AKillInsideTheRollbackResumesItAtTheNextStart) {
  Followed f;
  f.SwitchToB();

  // Killed after a few of the stores have undone their part, twice.
  for (int kill = 0; kill < 2; ++kill) {
    auto kiv = f.node.Start(milliseconds(100));
    // The first start stops in the second PIN shard, the second (which resumes after both
    // shards) in the path store.
    ASSERT_TRUE(kiv->WaitForOutput(kill == 0 ? "rollback step: pins_1" : "rollback step: path",
                                   seconds(30)))
        << kiv->output();
    kiv->Kill(SIGKILL);
    kiv->Wait(seconds(10));
    EXPECT_EQ(kiv->output().find("reorg: btc fork"), std::string::npos) << kiv->output();
  }
  const std::string log = f.node.RunOnePass();
  EXPECT_NE(log.find("reorg: btc resumes the rollback to height 4"), std::string::npos) << log;
  EXPECT_NE(log.find("reorg: btc fork at 4, rolled back 3 blocks ("), std::string::npos) << log;
  ExpectStoresOfAFreshNode(f.chain, f.dir, f.node, f.chains);
}

TEST(Reorg, AForkDeeperThanReorgDepthStopsTheChainAndKeepsItsStores) {
  Followed f(/*reorg_depth=*/2);
  const testing::StoreContents before = testing::ReadStores(f.node.stores(), kShards);

  f.SwitchToB();
  auto kiv = f.node.Start();
  ASSERT_TRUE(kiv->WaitForOutput("indexing of btc stops", seconds(30))) << kiv->output();
  EXPECT_NE(kiv->output().find("more than [sync] reorgDepth 2 blocks below the indexed height 7"),
            std::string::npos)
      << kiv->output();
  EXPECT_NE(kiv->output().find("re-index it from height"), std::string::npos);
  // The node keeps running; its next passes leave the chain alone.
  std::this_thread::sleep_for(seconds(11));
  EXPECT_EQ(kiv->Wait(milliseconds(1)), -1) << "the node stopped";
  EXPECT_EQ(kiv->output().find("reorg: btc fork"), std::string::npos);
  kiv->Kill(SIGKILL);
  kiv->Wait(seconds(10));
  const testing::StoreContents after = testing::ReadStores(f.node.stores(), kShards);
  EXPECT_EQ(after.at("meta").at("btc_sync_height"), "7");
  for (const char* store : {"pins_0", "pins_1", "pinsort", "blocks", "transfer", "zorbitinfo"})
    EXPECT_EQ(before.at(store), after.at(store)) << store;
}

}  // namespace
}  // namespace kiv
