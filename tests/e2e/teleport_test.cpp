// Tokens teleported between Bitcoin and Dogecoin by the node binary indexing both chains from
// two fake chain nodes: an arrival first and a transfer first, a transfer first seen in the
// mempool, an arrival kept in the mempool across restarts, refusals and the way back from
// Dogecoin to Bitcoin, all read back through the token routes, with the ledger's invariants
// (supply across both chains included) checked after every pass; and the same there and back
// between Bitcoin and Oxala, whose PINs are named by Oxala's own transaction ids.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "chain/address.h"
#include "chain/network.h"
#include "chain/oxala_script.h"
#include "chain/oxala_tx.h"
#include "store/database.h"
#include "support/chain_builder.h"
#include "support/chain_feed.h"
#include "support/fake_chain_node.h"
#include "support/loopback_http.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "token_pins.h"
#include "vyn20/invariants.h"
#include "vyn20/teleport_records.h"

namespace kiv {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::ChildProcess;

constexpr auto BtcAddress = testing::TokenOwnerAddress;
constexpr auto BtcPay = testing::PayTokenOwner;
constexpr auto Witness = testing::TokenPinWitness;

// Under -test=2 Dogecoin keeps its main network.
Bytes DogePay(const std::string& owner) {
  return testing::P2pkhScript(testing::FakeBytes(owner, 20));
}

std::string DogeAddress(const std::string& owner) {
  return chain::PubKeyHashAddress(testing::FakeBytes(owner, 20), chain::DogecoinMainnet().address)
      .text;
}

// A Dogecoin PIN: the signature script pushes the envelope's fields, a signature and a key.
Bytes DogeScriptSig(const std::string& seed, const std::string& path, const std::string& body) {
  Bytes sig = testing::FakeBytes("doge sig" + seed, 71);
  sig[0] = 0x30;
  return testing::ScriptBuilder()
      .Push("zorbit")
      .Push("create")
      .Push("application/json")
      .Push("0")
      .Push("1.0.0")
      .Push(path)
      .Push(body)
      .Push(sig)
      .Push(testing::FakePublicKey("doge key" + seed))
      .Build();
}

std::string ArrivalBody(const std::string& asset, const std::string& token, int location = 0) {
  return R"({"assetOutpoint":")" + asset + R"(","amount":"100","tickId":")" + token +
         R"(","locationIndex":)" + std::to_string(location) + "}";
}

std::string TeleportBody(const std::string& token, const std::string& coord,
                         const std::string& chain, const std::string& amount = "100") {
  return R"([{"type":"teleport","id":")" + token + R"(","amount":")" + amount +
         R"(","coord":")" + coord + R"(","chain":")" + chain + R"(","vout":0}])";
}

// A token on btc: its deploy with the funding outputs of its mints (one block), and `count`
// mints of 100 to the minter (the next block).
struct MintedToken {
  std::string id;
  std::vector<chain::Transaction> funds, mints;
};

MintedToken Minted(const std::string& tick, int count) {
  MintedToken t;
  chain::Transaction deploy =
      testing::TxBuilder()
          .AddInput(testing::FakeHash("deploy-fund"), 0, {},
                    Witness("deploy", "/ft/vyn20/deploy",
                            R"({"tick":")" + tick + R"(","amtPerMint":"100","mintCount":"10"})"))
          .AddOutput(546, BtcPay("deployer"))
          .Build();
  t.id = deploy.TxidHex() + "i0";
  t.funds.push_back(deploy);
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    t.funds.push_back(
        testing::TxBuilder()
            .AddInput(testing::FakeHash("fund" + n), 0, {}, {testing::FakeBytes("s", 64)})
            .AddOutput(546, BtcPay("funder"))
            .Build());
    t.mints.push_back(
        testing::TxBuilder()
            .AddInput(t.funds.back().Txid(), 0, {},
                      Witness("mint" + n, "/ft/vyn20/mint", R"({"id":")" + t.id + R"("})"))
            .AddOutput(546, BtcPay("minter"))
            .Build());
  }
  return t;
}

class Chains {
 public:
  Chains() {
    btc_node.AddBlock(testing::FakeBlockFrom(btc_.AddBlock({}), chain::BitcoinRegtest()));
    doge_node.AddBlock(
        testing::FakeDogeBlockFrom(doge_.AddBlock({}), chain::DogecoinMainnet().address));
    oxa_node.AddBlock(testing::OxalaFakeBlockFrom(oxa_.AddBlock({}), chain::OxalaMainnet()));
  }
  void Btc(const std::vector<chain::Transaction>& txs) {
    btc_node.AddBlock(testing::FakeBlockFrom(btc_.AddBlock(txs), chain::BitcoinRegtest()));
  }
  void Doge(const std::vector<chain::Transaction>& txs) {
    doge_node.AddBlock(
        testing::FakeDogeBlockFrom(doge_.AddBlock(txs), chain::DogecoinMainnet().address));
  }
  void Oxa(const std::vector<chain::Transaction>& txs) {
    oxa_node.AddBlock(testing::OxalaFakeBlockFrom(oxa_.AddBlock(txs), chain::OxalaMainnet()));
  }
  // The doge blocks above the fork give way to `count` empty ones.
  void DogeBranch(int64_t fork, int count) {
    const chain::Block& base = doge_.blocks()[static_cast<size_t>(fork)];
    testing::ChainBuilder branch(base.Hash(), base.header.time + 7, fork + 1);
    std::vector<testing::FakeBlock> blocks;
    for (int i = 0; i < count; ++i)
      blocks.push_back(
          testing::FakeDogeBlockFrom(branch.AddBlock({}), chain::DogecoinMainnet().address));
    doge_node.SwitchBranch(fork, blocks);
  }
  testing::FakeChainNode btc_node, doge_node, oxa_node;

 private:
  testing::ChainBuilder btc_, doge_, oxa_;
};

std::string Section(const char* name, const testing::FakeChainNode& node) {
  const ChainConfig c = node.Config();
  return std::string("[") + name + "]\nrpcHost = \"" + c.RpcHost + "\"\nrpcUser = \"" +
         c.RpcUser + "\"\nrpcPass = \"" + c.RpcPass + "\"\nrpcDisableTLS = true\nvyn20Height = 0\n";
}

class TwoChainNode {
 public:
  // The node indexing btc and `second` ("doge" or "oxa").
  TwoChainNode(Chains& chains, const testing::TempDir& dir, const std::string& name = "node",
               const std::string& second = "doge")
      : chains_(chains), dir_(dir.str() + "/" + name), second_(second) {
    std::filesystem::create_directories(dir_);
    stores_ = dir_ + "/stores";
    config_ = dir.WriteFile(
        name + ".toml", "protocolID = \"7a6f72626974\"\nsyncHost = [\"*\"]\nmodule = [\"vyn20\"]\n" +
                        Section("btc", chains.btc_node) +
                        Section(second.c_str(),
                                second == "oxa" ? chains.oxa_node : chains.doge_node) +
                        "[pebble]\nnum = 2\ndir = \"" + stores_ + "\"\n");
    p2p_ = dir.WriteFile(name + "-p2p.json",
                         "{\"p2p_listen_port\": " + std::to_string(testing::FreePort()) + "}");
  }

  // Starts the node process, serving its API on `port`.
  void Launch(int port) {
    kiv_ = std::make_unique<ChildProcess>(
        testing::NodeBinary(),
        std::vector<std::string>{"-config", config_, "-chain", "btc," + second_, "-test=2",
                                 "-server=1", "-server_port=" + std::to_string(port),
                                 "-p2p-config", p2p_, "-data-dir", dir_ + "/p2p"},
        dir_);
  }
  // Starts the node, waits for the end of its first pass over both chains, leaves it running.
  void Start() {
    // Oxala's node is asked for its best block hash where the others give the chain info.
    testing::FakeChainNode& other = second_ == "oxa" ? chains_.oxa_node : chains_.doge_node;
    const char* best = second_ == "oxa" ? "getbestblockhash" : "getblockchaininfo";
    const int64_t btc_before = chains_.btc_node.CallCount("getblockchaininfo");
    const int64_t other_before = other.CallCount(best);
    const int port = testing::FreePort();
    http_ = "http://127.0.0.1:" + std::to_string(port);
    Launch(port);
    const auto deadline = std::chrono::steady_clock::now() + seconds(60);
    while ((chains_.btc_node.CallCount("getblockchaininfo") < btc_before + 2 ||
            other.CallCount(best) < other_before + 2) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(milliseconds(20));
    ASSERT_GE(other.CallCount(best), other_before + 2) << kiv_->output();
  }
  // Starts the node and kills it after `delay`, wherever it is.
  void KillAfter(milliseconds delay) {
    const int port = testing::FreePort();
    Launch(port);
    std::this_thread::sleep_for(delay);
    kiv_->Kill(SIGKILL);
    kiv_->Wait(seconds(10));
  }
  const std::string& stores() const { return stores_; }
  // Stops the node and checks the ledger's invariants on what it left.
  void Stop() {
    kiv_->Kill(SIGKILL);
    kiv_->Wait(seconds(10));
    auto opened = store::Database::Open(stores_, 2);
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    for (const std::string& v : vyn20::CheckLedgerInvariants((*opened)->VynDb()))
      ADD_FAILURE() << v;
  }
  // A pass over what the chains hold now.
  void Pass() {
    Start();
    Stop();
  }
  std::string Get(const std::string& route) const {
    std::string body;
    for (int i = 0; i < 100 && (body = testing::Curl(http_ + route)).empty(); ++i)
      std::this_thread::sleep_for(milliseconds(50));
    return body;
  }
  std::string output() const { return kiv_ ? kiv_->output() : ""; }
  bool WaitForOutput(const std::string& needle, milliseconds timeout) {
    return kiv_->WaitForOutput(needle, timeout);
  }

 private:
  Chains& chains_;
  std::string dir_, second_, stores_, config_, p2p_, http_;
  std::unique_ptr<ChildProcess> kiv_;
};

bool Has(const std::string& body, const std::string& part) {
  return body.find(part) != std::string::npos;
}

// The way back landed on btc: the arrival there completed by the transfer on `from`, and
// carol, whom it pays, holds the 100.
void ExpectBackOnBitcoin(const TwoChainNode& node, const std::string& arrival_id,
                         const std::string& from, const std::string& token) {
  const std::string back = node.Get("/api/vyn20/arrival/" + arrival_id);
  EXPECT_TRUE(Has(back, R"("status":1)")) << back << node.output();
  EXPECT_TRUE(Has(back, R"("teleportChain":")" + from + "\"")) << back;
  const std::string carol = node.Get("/api/vyn20/balance?chain=btc&address=" +
                                     BtcAddress("carol") + "&tickId=" + token);
  EXPECT_TRUE(Has(carol, R"("balance":"100")")) << carol;
}

TEST(TeleportNode, TokensMoveBetweenBitcoinAndDogecoinInEitherOrderAndBack) {
  testing::TempDir dir;
  Chains chains;
  TwoChainNode node(chains, dir);

  // btc block 1: the deploy and four funding outputs; block 2: four mints of 100 to the minter.
  const MintedToken minted = Minted("tel", 4);
  const std::string& token = minted.id;
  const std::vector<chain::Transaction>& mints = minted.mints;
  chains.Btc(minted.funds);
  chains.Btc(mints);
  auto source = [&](int i) { return mints[i].TxidHex() + ":0"; };
  auto arrival = [&](const std::string& seed, const std::string& asset) {
    return testing::TxBuilder()
        .AddInput(testing::FakeHash("arrival fund" + seed), 1,
                  DogeScriptSig(seed, "/ft/vyn20/arrival", ArrivalBody(asset, token)))
        .AddOutput(100000, DogePay("bob"))
        .Build();
  };
  auto teleport = [&](const std::string& seed, int mint, const std::string& coord,
                      const std::string& owner = "minter", const std::string& amount = "100") {
    return testing::TxBuilder()
        .AddInput(mints[mint].Txid(), 0, {},
                  Witness(seed, "/ft/vyn20/transfer", TeleportBody(token, coord, "doge", amount)))
        .AddOutput(546, BtcPay(owner))
        .Build();
  };
  const std::string minter_balance =
      "/api/vyn20/balance?chain=btc&address=" + BtcAddress("minter") + "&tickId=" + token;
  const std::string bob_balance =
      "/api/vyn20/balance?chain=doge&address=" + DogeAddress("bob") + "&tickId=" + token;

  // Arrival first: doge block 1 holds R1, then btc block 3 holds T1.
  chain::Transaction r1 = arrival("r1", source(0));
  const std::string r1_id = r1.TxidHex() + "i0";
  chains.Doge({r1});
  node.Pass();
  chain::Transaction t1 = teleport("t1", 0, r1_id);
  // Transfer first: T2 in the same btc block names R2, which no block holds yet.
  chain::Transaction r2 = arrival("r2", source(1));
  const std::string r2_id = r2.TxidHex() + "i0";
  chain::Transaction t2 = teleport("t2", 1, r2_id);
  chains.Btc({t1, t2});
  node.Start();
  const std::string done = node.Get("/api/vyn20/arrival/" + r1_id);
  EXPECT_TRUE(Has(done, R"("status":1)")) << done << node.output();
  EXPECT_TRUE(Has(done, R"("teleportTxId":")" + t1.TxidHex() + "\"")) << done;
  const std::string record = node.Get("/api/vyn20/teleport/" + t1.TxidHex() + "i0");
  EXPECT_TRUE(Has(record, R"("spentUtxoPoint":")" + source(0) + "\"")) << record;
  const std::string spent = node.Get("/api/vyn20/utxo?txPoint=" + source(0));
  EXPECT_TRUE(Has(spent, R"("status":-1)")) << spent;
  const std::string target = node.Get("/api/vyn20/utxo?txPoint=" + r1.TxidHex() + ":0");
  EXPECT_TRUE(Has(target, R"("status":0)")) << target;
  EXPECT_TRUE(Has(target, R"("chain":"doge")")) << target;
  EXPECT_TRUE(Has(node.Get(bob_balance), R"("balance":"100")")) << node.Get(bob_balance);
  const std::string history = node.Get("/api/vyn20/history/tx/" + t1.TxidHex());
  EXPECT_TRUE(Has(history, R"("txType":"teleport_out")")) << history;
  const std::string queued = node.Get("/api/vyn20/pending-teleport/" + r2_id);
  EXPECT_TRUE(Has(queued, R"("sourceTxId":")" + t2.TxidHex() + "\"")) << queued;
  const std::string locked = node.Get("/api/vyn20/utxo?txPoint=" + source(1));
  EXPECT_TRUE(Has(locked, R"("status":1)")) << locked;
  node.Stop();

  // R2 in doge block 2 pairs with the waiting T2.
  chains.Doge({r2});
  node.Start();
  EXPECT_TRUE(Has(node.Get("/api/vyn20/arrival/" + r2_id), R"("status":1)"));
  EXPECT_TRUE(Has(node.Get("/api/vyn20/pending-teleport/" + r2_id), R"("code":100)"));
  EXPECT_TRUE(Has(node.Get(bob_balance), R"("balance":"200")")) << node.Get(bob_balance);
  EXPECT_TRUE(Has(node.Get(minter_balance), R"("balance":"200")")) << node.Get(minter_balance);
  node.Stop();

  // T3 in the btc mempool, its arrival R3 in doge block 3: the node started with the mempool
  // filled rests in state 2 with the source locked; the block then completes it.
  chain::Transaction r3 = arrival("r3", source(2));
  const std::string r3_id = r3.TxidHex() + "i0";
  chains.Doge({r3});
  node.Pass();
  chain::Transaction t3 = teleport("t3", 2, r3_id);
  chains.btc_node.AddMempoolTx(testing::FakeTxFrom(t3));
  // An arrival kept in the mempool across two restarts stays pending.
  chain::Transaction r4 = arrival("r4", source(3));
  const std::string r4_id = r4.TxidHex() + "i0";
  chains.doge_node.AddMempoolTx(testing::FakeTxFrom(r4, chain::DogecoinMainnet().address));
  const std::string tx3 = "/api/vyn20/teleport-tx/";
  for (int restart = 0; restart < 2; ++restart) {
    node.Start();
    // The start-up mempool sync of each chain runs beside the first pass: wait for it.
    EXPECT_TRUE(node.WaitForOutput("startup sync for btc", seconds(30))) << node.output();
    EXPECT_TRUE(node.WaitForOutput("startup sync for doge", seconds(30))) << node.output();
    std::string resting, waiting;
    for (int i = 0; i < 200; ++i) {
      resting = node.Get("/api/vyn20/utxo?txPoint=" + source(2));
      waiting = node.Get("/api/vyn20/arrival/" + r4_id);
      if (Has(resting, R"("status":1)") && Has(waiting, R"("code":1)")) break;
      std::this_thread::sleep_for(milliseconds(50));
    }
    EXPECT_TRUE(Has(resting, R"("status":1)")) << resting << node.output();
    EXPECT_TRUE(Has(waiting, R"("status":0)")) << waiting;
    EXPECT_TRUE(Has(waiting, R"("blockHeight":-1)")) << waiting;
    node.Stop();
  }
  chains.btc_node.RemoveMempoolTx(t3.TxidHex());
  chains.Btc({t3});
  node.Start();
  EXPECT_TRUE(Has(node.Get("/api/vyn20/arrival/" + r3_id), R"("status":1)"))
      << node.Get("/api/vyn20/arrival/" + r3_id);
  EXPECT_TRUE(Has(node.Get(bob_balance), R"("balance":"300")")) << node.Get(bob_balance);
  node.Stop();

  // Refused: a transfer naming the completed R1, and one by someone who does not own the
  // output; R4 confirmed meanwhile.
  chains.doge_node.RemoveMempoolTx(r4.TxidHex());
  chains.Doge({r4});
  chain::Transaction again = teleport("again", 3, r1_id);
  chains.Btc({again});
  node.Start();
  EXPECT_TRUE(Has(node.Get("/api/vyn20/arrival/" + r1_id),
                  R"("teleportTxId":")" + t1.TxidHex() + "\""));
  EXPECT_TRUE(Has(node.Get("/api/vyn20/arrival/" + r4_id), R"("status":0)"));
  EXPECT_TRUE(Has(node.Get(bob_balance), R"("balance":"300")")) << node.Get(bob_balance);
  node.Stop();

  // The way back: R5 on btc announces bob's Dogecoin output from R1, T5 in a doge block
  // spends it.
  const std::string r1_out = r1.TxidHex() + ":0";
  chain::Transaction r5 =
      testing::TxBuilder()
          .AddInput(testing::FakeHash("r5 fund"), 0, {},
                    Witness("r5", "/ft/vyn20/arrival", ArrivalBody(r1_out, token)))
          .AddOutput(546, BtcPay("carol"))
          .Build();
  const std::string r5_id = r5.TxidHex() + "i0";
  chain::Transaction t5 =
      testing::TxBuilder()
          .AddInput(r1.Txid(), 0,
                    DogeScriptSig("t5", "/ft/vyn20/transfer", TeleportBody(token, r5_id, "btc")))
          .AddOutput(100000, DogePay("bob"))
          .Build();
  chains.Btc({r5});
  chains.Doge({t5});
  node.Start();
  ExpectBackOnBitcoin(node, r5_id, "doge", token);
  EXPECT_TRUE(Has(node.Get(bob_balance), R"("balance":"200")")) << node.Get(bob_balance);
  node.Stop();
}

// An Oxala PIN: a version-10 transaction with the envelope in an OP_FALSE OP_RETURN output 0
// and the owner paid at output 1, where the PIN sits. Oxala names it by its own id.
Bytes OxaPay(const std::string& owner) {
  return testing::P2pkhScript(testing::FakeBytes("oxa " + owner, 20));
}

chain::Transaction OxaPin(const std::string& seed, const chain::OutPoint& spends,
                          const std::string& path, const std::string& body,
                          const std::string& owner) {
  testing::Envelope env;
  env.path = path;
  env.content_type = "application/json";
  env.body = body;
  return testing::TxBuilder()
      .Version(10)
      .AddInput(spends, testing::FakeBytes("oxa sig" + seed, 71))
      .AddOutput(0, testing::ScriptBuilder()
                        .Op(chain::OP_0)
                        .Raw(chain::View(testing::OpReturnEnvelopeScript(env)))
                        .Build())
      .AddOutput(546, OxaPay(owner))
      .Build();
}

TEST(TeleportNode, TokensMoveBetweenBitcoinAndOxalaAndBack) {
  testing::TempDir dir;
  Chains chains;
  TwoChainNode node(chains, dir, "node", "oxa");
  const MintedToken minted = Minted("oxt", 1);
  const std::string& token = minted.id;
  const chain::Transaction& mint = minted.mints[0];
  const std::string source = mint.TxidHex() + ":0";
  chains.Btc(minted.funds);
  chains.Btc({mint});

  // The arrival on oxa first, then the teleport in a btc block.
  const chain::Transaction r1 =
      OxaPin("r1", {testing::FakeHash("oxa arrival fund"), 0}, "/ft/vyn20/arrival",
             ArrivalBody(source, token, 1), "bob");
  const std::string r1_txid = chain::GetNewHash(r1).value();
  ASSERT_NE(r1_txid, r1.TxidHex());
  const std::string r1_id = r1_txid + "i1";
  chains.Oxa({r1});
  node.Pass();
  const chain::Transaction t1 =
      testing::TxBuilder()
          .AddInput(mint.Txid(), 0, {},
                    Witness("t1", "/ft/vyn20/transfer", TeleportBody(token, r1_id, "oxa")))
          .AddOutput(546, BtcPay("minter"))
          .Build();
  chains.Btc({t1});
  node.Start();
  const std::string arrived = node.Get("/api/vyn20/arrival/" + r1_id);
  EXPECT_TRUE(Has(arrived, R"("status":1)")) << arrived << node.output();
  EXPECT_TRUE(Has(arrived, R"("teleportTxId":")" + t1.TxidHex() + "\"")) << arrived;
  const std::string bob = chain::OxalaAddress(OxaPay("bob"), chain::OxalaMainnet());
  EXPECT_TRUE(Has(arrived, R"("toAddress":")" + bob + "\"")) << arrived;
  const std::string target = node.Get("/api/vyn20/utxo?txPoint=" + r1_txid + ":1");
  EXPECT_TRUE(Has(target, R"("status":0)")) << target;
  EXPECT_TRUE(Has(target, R"("chain":"oxa")")) << target;
  EXPECT_TRUE(Has(node.Get("/api/vyn20/utxo?txPoint=" + source), R"("status":-1)"));
  const std::string bob_balance =
      "/api/vyn20/balance?chain=oxa&address=" + bob + "&tickId=" + token;
  EXPECT_TRUE(Has(node.Get(bob_balance), R"("balance":"100")")) << node.Get(bob_balance);
  EXPECT_TRUE(Has(node.Get("/api/vyn20/teleport/" + t1.TxidHex() + "i0"),
                  R"("spentUtxoPoint":")" + source + "\""));
  node.Stop();

  // The way back: R2 on btc announces bob's Oxala output, T2 in an oxa block spends it.
  const chain::Transaction r2 =
      testing::TxBuilder()
          .AddInput(testing::FakeHash("r2 fund"), 0, {},
                    Witness("r2", "/ft/vyn20/arrival", ArrivalBody(r1_txid + ":1", token)))
          .AddOutput(546, BtcPay("carol"))
          .Build();
  const std::string r2_id = r2.TxidHex() + "i0";
  const chain::Transaction t2 =
      OxaPin("t2", {ParseReversedHex(r1_txid).value(), 1}, "/ft/vyn20/transfer",
             TeleportBody(token, r2_id, "btc"), "bob");
  const std::string t2_txid = chain::GetNewHash(t2).value();
  chains.Btc({r2});
  chains.Oxa({t2});
  node.Start();
  ExpectBackOnBitcoin(node, r2_id, "oxa", token);
  EXPECT_TRUE(
      Has(node.Get("/api/vyn20/arrival/" + r2_id), R"("teleportTxId":")" + t2_txid + "\""));
  EXPECT_TRUE(Has(node.Get(bob_balance), R"("balance":"0")")) << node.Get(bob_balance);
  EXPECT_TRUE(Has(node.Get("/api/vyn20/utxo?txPoint=" + r1_txid + ":1"), R"("status":-1)"));
  node.Stop();
}

// Every key of the token store with its value, and the token sync heights. A teleport
// transaction's record and a queued transfer are compared without their times of recording
// (creation, updates, history entries, last check), which follow the clock of whichever
// process wrote them; everything else in them is compared as stored.
using Contents = testing::TokenContents;

Contents LedgerContents(const std::string& stores) {
  return testing::ReadTokenStore(stores, {"btc", "doge"}, [](std::string_view k, std::string& v) {
    if (k.rfind("pending_teleport_", 0) == 0) {
      auto p = json::Decode<vyn20::PendingTeleport>(v);
      EXPECT_TRUE(p.ok()) << k;
      if (!p.ok()) return;
      p->CreatedAt = p->LastCheckAt = 0;
      v = json::Encode(*p);
    } else if (k.rfind("teleport_tx_v2_", 0) == 0) {
      auto tx = json::Decode<vyn20::TeleportTransaction>(v);
      EXPECT_TRUE(tx.ok()) << k;
      if (!tx.ok()) return;
      tx->CreatedAt = tx->UpdatedAt = tx->CompletedAt = 0;
      for (auto& c : tx->StateHistory) c.Timestamp = 0;
      v = json::Encode(*tx);
    }
  });
}

constexpr auto ExpectSameContents = testing::ExpectSameTokenStore;

TEST(TeleportNode, KillsAtRandomMomentsEndInTheStateOfAnUninterruptedRun) {
  testing::TempDir dir;
  Chains chains;
  // btc: the deploy, two mints, two teleports to doge (their arrivals come later, on doge) and
  // an arrival for the way back; doge: the two arrivals, then the way back of the first.
  const MintedToken minted = Minted("cut", 2);
  const std::string& token = minted.id;
  const std::vector<chain::Transaction>& mints = minted.mints;
  std::vector<chain::Transaction> arrivals, teleports;
  for (int i = 0; i < 2; ++i) {
    const std::string n = std::to_string(i);
    arrivals.push_back(
        testing::TxBuilder()
            .AddInput(testing::FakeHash("arrival fund" + n), 1,
                      DogeScriptSig("r" + n, "/ft/vyn20/arrival",
                                    ArrivalBody(mints[i].TxidHex() + ":0", token)))
            .AddOutput(100000, DogePay("bob"))
            .Build());
    teleports.push_back(
        testing::TxBuilder()
            .AddInput(mints[i].Txid(), 0, {},
                      Witness("t" + n, "/ft/vyn20/transfer",
                              TeleportBody(token, arrivals[i].TxidHex() + "i0", "doge")))
            .AddOutput(546, BtcPay("minter"))
            .Build());
  }
  chain::Transaction back_arrival =
      testing::TxBuilder()
          .AddInput(testing::FakeHash("back fund"), 0, {},
                    Witness("back", "/ft/vyn20/arrival",
                            ArrivalBody(arrivals[0].TxidHex() + ":0", token)))
          .AddOutput(546, BtcPay("carol"))
          .Build();
  chain::Transaction back =
      testing::TxBuilder()
          .AddInput(arrivals[0].Txid(), 0,
                    DogeScriptSig("back t", "/ft/vyn20/transfer",
                                  TeleportBody(token, back_arrival.TxidHex() + "i0", "btc")))
          .AddOutput(100000, DogePay("bob"))
          .Build();
  chains.Btc(minted.funds);
  chains.Btc(mints);
  chains.Btc(teleports);
  chains.Btc({back_arrival});
  chains.Doge({arrivals[0]});
  chains.Doge({arrivals[1]});
  chains.Doge({back});

  TwoChainNode reference(chains, dir, "reference");
  const auto started = std::chrono::steady_clock::now();
  reference.Start();
  const auto took =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
  std::vector<std::string> routes;
  for (const auto& r : arrivals) routes.push_back("/api/vyn20/arrival/" + r.TxidHex() + "i0");
  routes.push_back("/api/vyn20/arrival/" + back_arrival.TxidHex() + "i0");
  for (const auto& t : teleports) routes.push_back("/api/vyn20/teleport/" + t.TxidHex() + "i0");
  routes.push_back("/api/vyn20/teleport/" + back.TxidHex() + "i0");
  routes.push_back("/api/vyn20/balance?chain=doge&address=" + DogeAddress("bob") + "&tickId=" +
                   token);
  routes.push_back("/api/vyn20/balance?chain=btc&address=" + BtcAddress("carol") + "&tickId=" +
                   token);
  routes.push_back("/api/vyn20/history/tx/" + back.TxidHex());
  std::map<std::string, std::string> answers;
  for (const std::string& r : routes) answers[r] = reference.Get(r);
  EXPECT_TRUE(Has(answers[routes[2]], R"("status":1)")) << answers[routes[2]];
  EXPECT_TRUE(Has(answers[routes[6]], R"("balance":"100")")) << answers[routes[6]];
  EXPECT_TRUE(Has(answers[routes[7]], R"("balance":"100")")) << answers[routes[7]];
  reference.Stop();
  const Contents want = LedgerContents(reference.stores());

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int64_t> moment(0, took.count());
  TwoChainNode interrupted(chains, dir, "interrupted");
  for (int kill = 0; kill < 3; ++kill) interrupted.KillAfter(milliseconds(moment(random)));
  interrupted.Start();
  for (const std::string& r : routes) EXPECT_EQ(interrupted.Get(r), answers[r]) << r;
  interrupted.Stop();
  ExpectSameContents(want, LedgerContents(interrupted.stores()));
}

TEST(TeleportNode, AnArrivalsBlockUndoneByAReorganisationPutsTheTransferBackInTheQueue) {
  testing::TempDir dir;
  Chains chains;
  const MintedToken minted = Minted("org", 1);
  const std::string& token = minted.id;
  const chain::Transaction& mint = minted.mints[0];
  chain::Transaction arrival =
      testing::TxBuilder()
          .AddInput(testing::FakeHash("arrival fund"), 1,
                    DogeScriptSig("r", "/ft/vyn20/arrival", ArrivalBody(mint.TxidHex() + ":0", token)))
          .AddOutput(100000, DogePay("bob"))
          .Build();
  const std::string coord = arrival.TxidHex() + "i0";
  chain::Transaction teleport =
      testing::TxBuilder()
          .AddInput(mint.Txid(), 0, {},
                    Witness("t", "/ft/vyn20/transfer", TeleportBody(token, coord, "doge")))
          .AddOutput(546, BtcPay("minter"))
          .Build();
  chains.Btc(minted.funds);
  chains.Btc({mint});
  chains.Btc({teleport});
  chains.Doge({});
  chains.Doge({arrival});

  TwoChainNode followed(chains, dir, "followed");
  followed.Start();
  EXPECT_TRUE(Has(followed.Get("/api/vyn20/arrival/" + coord), R"("status":1)"))
      << followed.output();
  followed.Stop();

  // Dogecoin switches to a branch of two empty blocks above its first.
  chains.DogeBranch(1, 2);
  followed.Start();
  EXPECT_TRUE(followed.WaitForOutput("reorg: doge", seconds(20))) << followed.output();
  std::string queued;
  for (int i = 0; i < 200; ++i) {
    queued = followed.Get("/api/vyn20/pending-teleport/" + coord);
    if (Has(queued, R"("code":1)")) break;
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_TRUE(Has(queued, R"("sourceTxId":")" + teleport.TxidHex() + "\"")) << queued
                                                                           << followed.output();
  EXPECT_TRUE(Has(followed.Get("/api/vyn20/arrival/" + coord), R"("code":100)"));
  EXPECT_TRUE(Has(followed.Get("/api/vyn20/utxo?txPoint=" + mint.TxidHex() + ":0"),
                  R"("status":1)"));
  followed.Stop();

  TwoChainNode fresh(chains, dir, "fresh");
  fresh.Pass();
  ExpectSameContents(LedgerContents(fresh.stores()), LedgerContents(followed.stores()));
}

}  // namespace
}  // namespace kiv
