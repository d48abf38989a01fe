// The token-only mode of the block loop against a fake chain node and real stores: the token
// ledger runs on every block while nothing of the PIN indexing does.
#include <gtest/gtest.h>

#include "chain/network.h"
#include "common/config.h"
#include "kiv/runtime.h"
#include "kiv/token_ledger.h"
#include "support/chain_builder.h"
#include "support/chain_feed.h"
#include "support/fake_chain_node.h"
#include "support/indexing_config.h"
#include "support/temp_dir.h"

namespace kiv::indexer {
namespace {

namespace t = kiv::testing;

// Builds a transaction whose single input's witness reveals an inscription envelope at the deploy
// path, with a JSON deploy body and one output to a P2WPKH script.
chain::Transaction DeployTx() {
  t::Envelope env;
  env.path = "/ft/vyn20/deploy";
  env.body = R"({"tick":"only","amtPerMint":"5","mintCount":"10"})";
  env.content_type = "application/json";
  return t::TxBuilder()
      .AddInput(t::FakeHash("deploy-fund"), 0, {},
                t::RevealWitness(t::RevealTapscript(env, t::FakeBytes("deploy", 32))))
      .AddOutput(546, t::P2wpkhScript(t::FakeBytes("deployer", 20)))
      .Build();
}

class TokenOnlyTest : public ::testing::Test {
 protected:
  // Config is global, so resetting it keeps the token-only settings from reaching later tests.
  void TearDown() override { SetConfigForTesting(LoadedConfig{}); }

  // Indexes the chain (genesis, then a block with one deploy) in token-only mode.
  void Run(std::vector<std::string> modules) {
    // Genesis is height 0 and the deploy sits in block 1, which is why both sync heights read "1".
    node_.AddBlock(t::FakeBlockFrom(builder_.AddBlock({}), chain::BitcoinRegtest()));
    node_.AddBlock(t::FakeBlockFrom(builder_.AddBlock({deploy_}), chain::BitcoinRegtest()));
    LoadedConfig loaded = t::IndexingConfig(node_, dir_.str());
    // Vyn20Only selects the token-only loop, and the module list decides whether the ledger does
    // anything in it.
    loaded.Config.Sync.Vyn20Only = true;
    loaded.Config.Module = std::move(modules);
    // The config is installed before the runtime is initialised and the ledger is installed;
    // IndexerRun then walks the fake node's blocks.
    SetConfigForTesting(loaded);
    ASSERT_TRUE(rt_.InitRuntime("btc", "mongo", "2", "0", true).ok());
    InstallTokenLedger(rt_);
    rt_.IndexerRun("2");
  }
  std::string Meta(const std::string& key) {
    auto v = rt_.db()->MetaDb().Get(key);
    // A failed read returns "absent", so a key that was never written is told apart from a stored
    // height.
    return v.ok() ? *v : "absent";
  }

  t::TempDir dir_;
  t::FakeChainNode node_;
  t::ChainBuilder builder_;
  chain::Transaction deploy_ = DeployTx();
  Runtime rt_;
};

TEST_F(TokenOnlyTest, TheLedgerRunsWhileNoPinIsStored) {
  Run({"vyn20"});
  const std::string id = deploy_.TxidHex() + "i0";
  pin::PinInscription stored;
  // Passes if the lookup fails or comes back with an empty record.
  EXPECT_FALSE(rt_.db()->GetPinInscriptionByKey(id, stored).ok() && !stored.Id.empty());
  size_t path_keys = 0;
  // Counts every key in the path index; zero means PIN indexing wrote no path entries.
  ASSERT_TRUE(rt_.db()
                  ->PathPinDB()
                  .Scan({}, store::Direction::kForward,
                        [&](std::string_view, std::string_view) { return ++path_keys, true; })
                  .ok());
  EXPECT_EQ(path_keys, 0u);
  // The tick "only" from the deploy body is looked up upper-cased.
  auto tick = rt_.db()->VynDb().Get("vyn20_tick_name_ONLY");
  ASSERT_TRUE(tick.ok());
  EXPECT_EQ(*tick, id);
  EXPECT_EQ(Meta("btc_sync_height"), "1");
  EXPECT_EQ(Meta("btc_vyn20_sync_height"), "1");
}

TEST_F(TokenOnlyTest, WithoutTheTokenModuleOnlyTheHeightsAdvance) {
  Run({});
  EXPECT_FALSE(rt_.db()->VynDb().Get("vyn20_tick_name_ONLY").ok());
  EXPECT_EQ(Meta("btc_sync_height"), "1");
  // Without the module the token height key is never written, while the main height still reaches
  // 1.
  EXPECT_EQ(Meta("btc_vyn20_sync_height"), "absent");
}

}  // namespace
}  // namespace kiv::indexer
