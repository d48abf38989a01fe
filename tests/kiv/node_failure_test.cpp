// A chain node that fails for a while (connections reset, HTTP 503, still starting) while the
// block loop reads a block, an owner or a move: the stores end as those of a run that met no
// failure, and the sync height never passes a block that was not read whole.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chain/network.h"
#include "common/config.h"
#include "common/json_codec.h"
#include "common/log.h"
#include "kiv/runtime.h"
#include "support/chain_builder.h"
#include "support/chain_feed.h"
#include "support/fake_chain_node.h"
#include "support/indexing_config.h"
#include "support/temp_dir.h"

namespace kiv::indexer {
namespace {

using kiv::testing::FakeFault;
using kiv::testing::TxBuilder;
using Contents = std::map<std::string, std::map<std::string, std::string>>;  // store -> kv

Bytes Script(const std::string& owner) {
  return kiv::testing::P2wpkhScript(kiv::testing::FakeBytes(owner, 20));
}

chain::Transaction Reveal(const std::string& seed, std::vector<chain::OutPoint> before = {},
                          std::vector<int64_t> outputs = {546}) {
  kiv::testing::Envelope env;
  env.path = "/protocols/buzz";
  env.body = "hello " + seed;
  Bytes tapscript = kiv::testing::RevealTapscript(env, kiv::testing::FakeBytes(seed + "k", 32));
  TxBuilder b;
  for (const auto& p : before) b.AddInput(p);
  b.AddInput(kiv::testing::FakeHash(seed), 0, {}, kiv::testing::RevealWitness(tapscript));
  for (size_t i = 0; i < outputs.size(); ++i)
    b.AddOutput(outputs[i], Script(seed + std::to_string(i)));
  return b.Build();
}

// Every key and value of every store. A transfer history is keyed and stamped with the time
// it was recorded, which two runs cannot share: that time is left out.
Contents ReadAll(const store::Database& db) {
  Contents out;
  for (const auto& [name, kv] : db.Stores()) {
    auto& contents = out[name];
    const bool transfer = name == "transfer";
    EXPECT_TRUE(
        kv->Scan({}, store::Direction::kForward, [&](std::string_view k, std::string_view v) {
            std::string key(k), value(v);
            if (transfer) {
              key = key.substr(0, key.rfind('_'));
              auto h = json::Decode<pin::PinTransferHistory>(value);
              EXPECT_TRUE(h.ok()) << value;
              if (h.ok()) {
                h->TransferTime = 0;
                value = json::Encode(*h);
              }
            }
            contents[key] = value;
            return true;
          }).ok());
  }
  return out;
}

// What differs between two store contents, a few keys at most; empty when they are equal.
std::string Differences(const Contents& got, const Contents& want) {
  std::string out;
  int shown = 0;
  for (const auto& [store, kv] : want) {
    const auto& other = got.count(store) ? got.at(store) : std::map<std::string, std::string>{};
    for (const auto& [k, v] : kv) {
      auto it = other.find(k);
      if (it != other.end() && it->second == v) continue;
      if (shown++ < 5) out += store + " " + k + (it == other.end() ? ": missing\n" : ": differs\n");
    }
    for (const auto& [k, v] : other) {
      if (!kv.count(k) && shown++ < 5) out += store + " " + k + ": extra\n";
    }
  }
  return out;
}

class NodeFailureLoopTest : public ::testing::Test {
 protected:
  // Block 1: a plain PIN P and two funding transactions F and G. Block 2: a PIN whose owner
  // needs the value of F:0 (it rides on input 1), and a plain PIN. Block 3: a spend of P's
  // output after G:0 (the move needs G:0's value), and a plain PIN.
  void SetUp() override {
    kiv::testing::ChainBuilder builder;
    auto add = [&](const std::vector<chain::Transaction>& txs) {
      node_.AddBlock(kiv::testing::FakeBlockFrom(builder.AddBlock(txs), chain::BitcoinRegtest()));
      hashes_.push_back(builder.tip().HashHex());
    };
    auto funding = [](const std::string& seed) {
      return TxBuilder()
          .AddInput(kiv::testing::FakeHash(seed), 0)
          .AddOutput(1000, Script("payer"))
          .Build();
    };
    add({});
    const chain::Transaction plain = Reveal("plain");
    owner_funding_ = funding("f");
    move_funding_ = funding("g");
    add({plain, owner_funding_, move_funding_});
    add({Reveal("owned", {{owner_funding_.Txid(), 0}}, {546, 10000}), Reveal("second")});
    moved_id_ = plain.TxidHex() + "i0";
    add({TxBuilder()
             .AddInput(chain::OutPoint{move_funding_.Txid(), 0})
             .AddInput(chain::OutPoint{plain.Txid(), 0})
             .AddOutput(800, Script("buyer"))
             .AddOutput(700, Script("change"))
             .Build(),
         Reveal("third")});
  }

  void Configure(const kiv::testing::TempDir& dir) {
    LoadedConfig loaded = kiv::testing::IndexingConfig(node_, dir.str());
    loaded.Config.Sync.IsFullNode = true;
    SetConfigForTesting(loaded);
  }

  std::unique_ptr<Runtime> Start(const kiv::testing::TempDir& dir) {
    Configure(dir);
    auto rt = std::make_unique<Runtime>();
    Status s = rt->InitRuntime("btc", "mongo", "2", "0", true);
    EXPECT_TRUE(s.ok()) << s.message();
    return rt;
  }

  static std::string SyncHeight(Runtime& rt) {
    auto v = rt.db()->MetaDb().Get("btc_sync_height");
    return v.ok() ? *v : "<absent>";
  }

  // The stores of a run that meets no failure.
  Contents CleanRun() {
    kiv::testing::TempDir dir;
    auto rt = Start(dir);
    rt->IndexerRun("2");
    EXPECT_EQ(SyncHeight(*rt), "3");
    pin::PinInscription moved;
    EXPECT_TRUE(rt->db()->GetPinInscriptionByKey(moved_id_, moved).ok());
    EXPECT_TRUE(moved.IsTransfered);  // the chain does exercise the move
    return ReadAll(*rt->db());
  }

  void TearDown() override {
    log::SetSinkForTesting(nullptr);
    SetConfigForTesting(LoadedConfig{});
  }

  kiv::testing::FakeChainNode node_;
  std::vector<std::string> hashes_;  // by height
  chain::Transaction owner_funding_, move_funding_;
  std::string moved_id_;
};

TEST_F(NodeFailureLoopTest, PassesStopBeforeTheFailingBlockAndEndAsACleanRun) {
  const Contents want = CleanRun();
  struct Case {
    std::string name;
    std::string method;
    std::string first_param;
    FakeFault fault;
    int64_t failing_height;
  } cases[] = {
      {"block_fetch_reset", "getblock", hashes_[2], FakeFault::Drop(), 2},
      {"block_fetch_503", "getblock", hashes_[2], FakeFault::Http(503, "Work queue depth exceeded"),
       2},
      {"block_fetch_node_starting", "getblock", hashes_[3],
       FakeFault::RpcError(-28, "Loading block index..."), 3},
      {"owner_lookup_reset", "getrawtransaction", owner_funding_.TxidHex(), FakeFault::Drop(), 2},
      {"move_lookup_503", "getrawtransaction", move_funding_.TxidHex(),
       FakeFault::Http(503, "Service Unavailable"), 3},
  };
  constexpr int kFailures = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kiv::testing::TempDir dir;
    auto rt = Start(dir);
    FakeFault fault = c.fault;
    fault.first_param = c.first_param;
    node_.InjectFault(c.method, fault, kFailures);
    std::string logged;
    log::SetSinkForTesting([&](std::string_view line) { logged.append(line); });
    // The fetch-ahead may meet some of the failures before the block loop does, so a pass
    // fails at least once and at most once per injected failure.
    int failed_passes = 0;
    for (int pass = 0; pass <= kFailures && SyncHeight(*rt) != "3"; ++pass) {
      rt->IndexerRun("2");
      if (SyncHeight(*rt) == "3") break;
      ++failed_passes;
      EXPECT_EQ(SyncHeight(*rt), std::to_string(c.failing_height - 1)) << "pass " << pass;
      EXPECT_EQ(rt->syncHeight("btc"), c.failing_height - 1) << "pass " << pass;
    }
    log::SetSinkForTesting(nullptr);
    EXPECT_GE(failed_passes, 1);
    EXPECT_LE(failed_passes, kFailures);
    EXPECT_EQ(SyncHeight(*rt), "3");
    EXPECT_EQ(Differences(ReadAll(*rt->db()), want), "");
    const std::string line = "btc: block " + std::to_string(c.failing_height) + " not indexed";
    size_t lines = 0;
    for (size_t at = logged.find(line); at != std::string::npos; at = logged.find(line, at + 1))
      ++lines;
    EXPECT_EQ(lines, static_cast<size_t>(failed_passes)) << logged;
    node_.ClearFaults();
  }
}

// The node's answer that a transaction does not exist is the chain's truth: the block is
// indexed with what the owner rule makes of it, and the pass goes on.
TEST_F(NodeFailureLoopTest, AnAnswerThatTheTransactionIsUnknownIsNotRetried) {
  kiv::testing::TempDir dir;
  auto rt = Start(dir);
  FakeFault fault = FakeFault::RpcError(-5, "No such mempool or blockchain transaction");
  fault.first_param = owner_funding_.TxidHex();
  node_.InjectFault("getrawtransaction", fault);
  rt->IndexerRun("2");
  EXPECT_EQ(SyncHeight(*rt), "3");
  EXPECT_EQ(node_.CallCount("getblock"), 3);
}

}  // namespace
}  // namespace kiv::indexer
