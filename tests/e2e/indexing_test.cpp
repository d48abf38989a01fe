// The node binary indexing a chain served by a fake node over loopback.
#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

#include "chain/network.h"
#include "chain/oxala_script.h"
#include "chain/oxala_tx.h"
#include "common/json_codec.h"
#include "pin/records.h"
#include "store/database.h"
#include "support/chain_builder.h"
#include "support/chain_feed.h"
#include "support/fake_chain_node.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kiv {
namespace {

using std::chrono::seconds;
using testing::ChildProcess;

// Builds one reveal transaction whose witness carries a "/info/name" envelope and whose only
// output pays 546 to a P2WPKH owner. Every seed includes `n`, so each call spends a different
// funding hash and yields a distinct txid and PIN id.
chain::Transaction RevealTx(int n) {
  testing::Envelope env;
  env.path = "/info/name";
  env.body = "name " + std::to_string(n);
  Bytes tapscript = testing::RevealTapscript(env, testing::FakeBytes("key" + std::to_string(n), 32));
  return testing::TxBuilder()
      .AddInput(testing::FakeHash("fund" + std::to_string(n)), 0, {}, testing::RevealWitness(tapscript))
      .AddOutput(546, testing::P2wpkhScript(testing::FakeBytes("owner" + std::to_string(n), 20)))
      .Build();
}

// Points a single [btc] section at the fake node's RPC credentials with TLS off. It sets `num = 2`
// stores under `dir`, and that count must match the 2 later passed to `Database::Open`.
std::string ConfigFor(const testing::FakeChainNode& node, const std::string& dir) {
  ChainConfig c = node.Config();
  return "protocolID = \"7a6f72626974\"\nsyncHost = [\"*\"]\n[btc]\nrpcHost = \"" + c.RpcHost +
         "\"\nrpcUser = \"" + c.RpcUser + "\"\nrpcPass = \"" + c.RpcPass +
         "\"\nrpcDisableTLS = true\n[pebble]\nnum = 2\ndir = \"" + dir + "\"\n";
}

// Mines four blocks, one reveal in each, at heights 0 to 3. The node runs one pass and is killed,
// and then the stores are read directly.
TEST(Indexing, NodeBinaryIndexesTheChainAndKeepsRunning) {
  testing::TempDir dir;
  testing::FakeChainNode node;
  testing::ChainBuilder builder;
  std::vector<chain::Transaction> reveals;
  for (int i = 0; i < 4; ++i) {
    reveals.push_back(RevealTx(i));
    node.AddBlock(testing::FakeBlockFrom(builder.AddBlock({reveals.back()}), chain::BitcoinRegtest()));
  }
  const std::string store_dir = dir.str() + "/stores";
  std::string config = dir.WriteFile("kiv.toml", ConfigFor(node, store_dir));
  {
    // The process lives only inside this block: it is killed and reaped before the stores are
    // reopened. A second opener of the same stores is refused while a node holds them, as the last
    // test shows.
    ChildProcess kiv(testing::NodeBinary(), {"-config", config, "-test=2", "-server=0"}, dir.str());
    auto deadline = std::chrono::steady_clock::now() + seconds(60);
    // The mempool check right after a pass asks for the best height a second time: by then
    // every block of the pass and its sync height are written.
    while (node.CallCount("getblockchaininfo") < 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GE(node.CallCount("getblockchaininfo"), 2) << kiv.output();
    // Only heights 1 to 3 are fetched, which gives three calls. The genesis block is not
    // requested.
    EXPECT_EQ(node.CallCount("getblock"), 3);
    // A `Wait` that times out returns -1, so this checks the process has not exited on its own
    // after the pass.
    EXPECT_EQ(kiv.Wait(std::chrono::milliseconds(10)), -1) << "the node must keep running";
    kiv.Kill(SIGKILL);  // the only way the node stops
    kiv.Wait(seconds(10));
  }
  // Opened with the same store count as the config's `num`, so the same stores are read back.
  auto db = store::Database::Open(store_dir, 2);
  ASSERT_TRUE(db.ok()) << db.status().message();
  auto height = (*db)->MetaDb().Get("btc_sync_height");
  ASSERT_TRUE(height.ok());
  // The sync height is kept as a decimal string in the meta store; "3" is the last mined height.
  EXPECT_EQ(*height, "3");
  EXPECT_FALSE((*db)->GetPinByKey(reveals[0].TxidHex() + "i0").ok());  // the genesis block
  // A PIN's key is its transaction's txid in hex plus "i0". Each reveal after genesis must have
  // been indexed.
  for (int i = 1; i < 4; ++i) EXPECT_TRUE((*db)->GetPinByKey(reveals[i].TxidHex() + "i0").ok()) << i;
}

// Builds one chain section in the same layout as `ConfigFor`, so several chains can be
// concatenated into one config.
std::string SectionFor(const std::string& chain, const testing::FakeChainNode& node) {
  ChainConfig c = node.Config();
  return "[" + chain + "]\nrpcHost = \"" + c.RpcHost + "\"\nrpcUser = \"" + c.RpcUser +
         "\"\nrpcPass = \"" + c.RpcPass + "\"\nrpcDisableTLS = true\n";
}

// Waits until the node has been asked for its best height `calls` times with `method`.
bool AskedForBestHeight(const testing::FakeChainNode& node, const std::string& method,
                        int64_t calls) {
  // Polls every 50 ms for up to 60 s. The result re-reads the count, so reaching it on the last
  // poll still counts as success.
  auto deadline = std::chrono::steady_clock::now() + seconds(60);
  while (node.CallCount(method) < calls && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return node.CallCount(method) >= calls;
}

// A Dogecoin transaction whose signature script carries a PIN in the direct form, paying output 0.
chain::Transaction DogePinTx() { return testing::ScriptSigNamePinTx("", "doge name"); }

TEST(Indexing, ThreeChainsAreIndexedSideBySide) {
  testing::TempDir dir;
  testing::FakeChainNode btc, doge, oxa;
  testing::ChainBuilder btc_blocks, doge_blocks, oxa_blocks;
  // Dogecoin blocks carry the merge-mined version, so the indexer must parse them in that form.
  doge_blocks.SetVersion(testing::kDogeMergeMinedVersion);
  const chain::Transaction doge_pin = DogePinTx();
  // Three Dogecoin blocks: an empty genesis, the PIN at height 1, and another empty block, giving
  // a sync height of 2.
  for (const auto& txs : {std::vector<chain::Transaction>{}, {doge_pin}, {}})
    doge.AddBlock(testing::FakeDogeBlockFrom(doge_blocks.AddBlock(txs), chain::DogecoinMainnet().address));
  std::vector<chain::Transaction> reveals;
  for (int i = 0; i < 3; ++i) {
    reveals.push_back(RevealTx(i));
    btc.AddBlock(
        testing::FakeBlockFrom(btc_blocks.AddBlock({reveals.back()}), chain::BitcoinRegtest()));
  }
  // On oxa a version-10 transaction writes a PIN into an OP_FALSE OP_RETURN output and pays its
  // owner at output 1; a later version-10 transaction moves it on.
  const Bytes alice = testing::P2pkhScript(testing::FakeBytes("alice", 20));
  const Bytes bob = testing::P2pkhScript(testing::FakeBytes("bob", 20));
  testing::Envelope env;
  env.body = "oxala name";
  const chain::Transaction create =
      testing::TxBuilder()
          .Version(10)
          .AddInput(testing::FakeHash("oxa fund"), 0, testing::FakeBytes("sig", 71))
          .AddOutput(0, testing::ScriptBuilder()
                            .Op(chain::OP_0)
                            .Raw(chain::View(testing::OpReturnEnvelopeScript(env)))
                            .Build())
          .AddOutput(546, alice)
          .Build();
  // The oxa PIN is keyed by this id, not by `TxidHex`. `ParseReversedHex` turns it back into
  // outpoint bytes, so `move` spends output 1 of `create`, which is alice's 546 output.
  const std::string id = chain::GetNewHash(create).value();
  const chain::Transaction move = testing::TxBuilder()
                                      .Version(10)
                                      .AddInput(chain::OutPoint{ParseReversedHex(id).value(), 1},
                                                testing::FakeBytes("sig2", 71))
                                      .AddOutput(546, bob)
                                      .Build();
  const std::string move_id = chain::GetNewHash(move).value();
  // Oxala blocks: an empty genesis, the creation at height 1, and the move at height 2. The PIN
  // must therefore follow its owner across two blocks.
  for (const auto& txs : {std::vector<chain::Transaction>{}, {create}, {move}})
    oxa.AddBlock(testing::OxalaFakeBlockFrom(oxa_blocks.AddBlock(txs), chain::OxalaMainnet()));

  const std::string store_dir = dir.str() + "/stores";
  // One config with a section per chain, all sharing one set of stores.
  std::string config = dir.WriteFile(
      "kiv.toml", "protocolID = \"7a6f72626974\"\nsyncHost = [\"*\"]\n" + SectionFor("btc", btc) +
                      SectionFor("doge", doge) + SectionFor("oxa", oxa) + "[pebble]\nnum = 2\ndir = \"" + store_dir + "\"\n");
  {
    ChildProcess kiv(
        testing::NodeBinary(),
        {"-config", config, "-chain", "btc,doge,oxa", "-test=2", "-server=0", "-is_full_node=1"},
        dir.str());
    // Each chain's best height is asked once by the pass and once more by the mempool check
    // after it.
    ASSERT_TRUE(AskedForBestHeight(btc, "getblockchaininfo", 2)) << kiv.output();
    ASSERT_TRUE(AskedForBestHeight(doge, "getblockchaininfo", 2)) << kiv.output();
    // The oxa node is polled with "getbestblockhash" rather than "getblockchaininfo", so that is
    // the call counted for it.
    ASSERT_TRUE(AskedForBestHeight(oxa, "getbestblockhash", 2)) << kiv.output();
    EXPECT_TRUE(kiv.WaitForOutput("oxa rpc  connect", seconds(5))) << kiv.output();
    EXPECT_TRUE(kiv.WaitForOutput("indexer.ChainParams: mainnet", seconds(5))) << kiv.output();
    EXPECT_EQ(kiv.Wait(std::chrono::milliseconds(10)), -1) << "the node must keep running";
    kiv.Kill(SIGKILL);
    kiv.Wait(seconds(10));
  }
  auto db = store::Database::Open(store_dir, 2);
  ASSERT_TRUE(db.ok()) << db.status().message();
  // Each chain keeps its own `<chain>_sync_height` key. `value_or("")` turns a missing key into a
  // failed comparison instead of an error.
  EXPECT_EQ((*db)->MetaDb().Get("btc_sync_height").value_or(""), "2");
  EXPECT_EQ((*db)->MetaDb().Get("doge_sync_height").value_or(""), "2");
  EXPECT_EQ((*db)->MetaDb().Get("oxa_sync_height").value_or(""), "2");
  // `reveals[0]` sits in the btc genesis block and is not expected; only heights 1 and 2 are
  // checked.
  for (int i = 1; i < 3; ++i)
    EXPECT_TRUE((*db)->GetPinByKey(reveals[i].TxidHex() + "i0").ok()) << i;

  Result<std::string> doge_stored = (*db)->GetPinByKey(doge_pin.TxidHex() + "i0");
  ASSERT_TRUE(doge_stored.ok());
  // The Dogecoin PIN's record names the chain it came from.
  EXPECT_EQ(json::Decode<pin::PinInscription>(*doge_stored).value().ChainName, "doge");

  // Unlike the btc and Dogecoin PINs, this key is the `GetNewHash` id followed by "i1".
  Result<std::string> stored = (*db)->GetPinByKey(id + "i1");
  ASSERT_TRUE(stored.ok()) << "the PIN is named by the chain's own id";
  auto pin = json::Decode<pin::PinInscription>(*stored);
  ASSERT_TRUE(pin.ok()) << pin.status().message();
  EXPECT_EQ(pin->ChainName, "oxa");
  EXPECT_EQ(pin->GenesisTransaction, id);
  // After `move` the PIN sits at output 0 of the moving transaction, which is that transaction's
  // only output.
  EXPECT_EQ(pin->Output, move_id + ":0") << "moved by the second transaction";
  // The current owner is bob, who was paid by `move`. The initial owner stays alice, who was paid
  // at output 1 of `create`.
  EXPECT_EQ(pin->Address, chain::OxalaAddress(bob, chain::OxalaMainnet()));
  EXPECT_EQ(pin->InitialOwner, chain::OxalaAddress(alice, chain::OxalaMainnet()));
}

// Two nodes share one config and therefore one store directory. The first is waited on until it
// prints "KivIndex,", which shows it got past opening the stores.
TEST(Indexing, SecondNodeOnTheSameStoresIsRefused) {
  testing::TempDir dir;
  testing::FakeChainNode node;
  const std::string store_dir = dir.str() + "/stores";
  std::string config = dir.WriteFile("kiv.toml", ConfigFor(node, store_dir));
  ChildProcess first(testing::NodeBinary(), {"-config", config, "-test=2", "-server=0"}, dir.str());
  ASSERT_TRUE(first.WaitForOutput("KivIndex,", seconds(60))) << first.output();
  ChildProcess second(testing::NodeBinary(), {"-config", config, "-test=2", "-server=0"}, dir.str());
  // The second node must exit with status 1 and report that the stores are in use. It must never
  // print "KivIndex,", so it stops before indexing anything.
  EXPECT_EQ(second.Wait(seconds(60)), 1) << second.output();
  EXPECT_NE(second.output().find("already in use"), std::string::npos) << second.output();
  EXPECT_EQ(second.output().find("KivIndex,"), std::string::npos);
}

}  // namespace
}  // namespace kiv
