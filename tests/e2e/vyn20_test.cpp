// The node binary running the token ledger on a chain served by a fake node: a deploy, mints
// with shovels and a pay check, read back through the token routes; transfers with change and a
// refund, and a plain spend of a transfer's output in the same block; and nodes killed inside a
// block's token processing that end, once started again, with the ledger of an uninterrupted
// run.
#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <thread>

#include "chain/address.h"
#include "chain/network.h"
#include "store/database.h"
#include "support/chain_builder.h"
#include "support/chain_feed.h"
#include "support/fake_chain_node.h"
#include "support/loopback_http.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "token_pins.h"
#include "vyn20/invariants.h"

namespace kiv {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::ChildProcess;

constexpr auto AddressOf = testing::TokenOwnerAddress;
constexpr auto PayTo = testing::PayTokenOwner;
constexpr auto Witness = testing::TokenPinWitness;

// The token's chain: block 1 deploys it (two premined mints, one shovel and a payment of 1000
// to the treasury per mint) and funds the mints; block 2 has a paying mint and one that does not
// pay; block 3 two more paying mints. Every mint carries its shovel PIN in its second input.
struct TokenChain {
  std::vector<testing::FakeBlock> blocks;
  std::string token_id;
  std::vector<std::string> paying_mints, unpaid_mints;  // txids

  TokenChain() {
    testing::ChainBuilder builder;
    blocks.push_back(testing::FakeBlockFrom(builder.AddBlock({}), chain::BitcoinRegtest()));
    const std::string deploy_body =
        R"({"tick":"kiv","amtPerMint":"100","mintCount":"10","premineCount":"2",)"
        R"("pinCheck":{"count":"1"},"payCheck":{"payTo":")" +
        AddressOf("treasury") + R"(","payAmount":"1000"}})";
    chain::Transaction deploy = testing::TxBuilder()
                                    .AddInput(testing::FakeHash("deploy-fund"), 0, {},
                                              Witness("deploy", "/ft/vyn20/deploy", deploy_body))
                                    .AddOutput(546, PayTo("deployer"))
                                    .AddOutput(546, PayTo("premine"))
                                    .Build();
    token_id = deploy.TxidHex() + "i0";
    std::vector<chain::Transaction> funds;
    for (int i = 0; i < 4; ++i)
      funds.push_back(testing::TxBuilder()
                          .AddInput(testing::FakeHash("fund" + std::to_string(i)), 0, {},
                                    {testing::FakeBytes("sig", 64)})
                          .AddOutput(546, PayTo("funder"))
                          .Build());
    std::vector<chain::Transaction> first{deploy};
    first.insert(first.end(), funds.begin(), funds.end());
    blocks.push_back(testing::FakeBlockFrom(builder.AddBlock(first), chain::BitcoinRegtest()));

    auto mint = [&](int i, bool pays) {
      const std::string n = std::to_string(i);
      testing::TxBuilder b;
      b.AddInput(funds[i].Txid(), 0, {},
                 Witness("mint" + n, "/ft/vyn20/mint", R"({"id":")" + token_id + R"("})"));
      b.AddInput(
          testing::FakeHash("shovel-fund" + n), 0, {},
          Witness("shovel" + n, "/protocols/simplebuzz", R"({"content":"shovel )" + n + R"("})"));
      // The shovel's owner output is the first past the value of the mint's input.
      b.AddOutput(546, PayTo("minter"));
      b.AddOutput(546, PayTo("holder"));
      if (pays) b.AddOutput(1000, PayTo("treasury"));
      chain::Transaction tx = b.Build();
      (pays ? paying_mints : unpaid_mints).push_back(tx.TxidHex());
      return tx;
    };
    blocks.push_back(testing::FakeBlockFrom(builder.AddBlock({mint(0, true), mint(1, false)}),
                                            chain::BitcoinRegtest()));
    blocks.push_back(testing::FakeBlockFrom(builder.AddBlock({mint(2, true), mint(3, true)}),
                                            chain::BitcoinRegtest()));
  }
};

// Tokens on the move: block 1 deploys a token (100 per mint) and funds two mints, block 2 mints
// twice to the minter, block 3 holds a transfer of 30 to bob (70 change to the minter), a
// transfer asking for more than its input holds (refunded to the minter) and a plain spend of
// bob's new output to dave.
struct TransferChain {
  std::vector<testing::FakeBlock> blocks;
  std::string token_id, sent, refused, plain;  // txids of block 3

  TransferChain() {
    testing::ChainBuilder builder;
    blocks.push_back(testing::FakeBlockFrom(builder.AddBlock({}), chain::BitcoinRegtest()));
    chain::Transaction deploy =
        testing::TxBuilder()
            .AddInput(testing::FakeHash("deploy-fund"), 0, {},
                      Witness("deploy", "/ft/vyn20/deploy",
                              R"({"tick":"mov","amtPerMint":"100","mintCount":"10"})"))
            .AddOutput(546, PayTo("deployer"))
            .Build();
    token_id = deploy.TxidHex() + "i0";
    std::vector<chain::Transaction> first{deploy}, mints;
    for (int i = 0; i < 2; ++i) {
      const std::string n = std::to_string(i);
      first.push_back(
          testing::TxBuilder()
              .AddInput(testing::FakeHash("fund" + n), 0, {}, {testing::FakeBytes("sig", 64)})
              .AddOutput(546, PayTo("funder"))
              .Build());
      mints.push_back(
          testing::TxBuilder()
              .AddInput(first.back().Txid(), 0, {},
                        Witness("mint" + n, "/ft/vyn20/mint", R"({"id":")" + token_id + R"("})"))
              .AddOutput(546, PayTo("minter"))
              .Build());
    }
    blocks.push_back(testing::FakeBlockFrom(builder.AddBlock(first), chain::BitcoinRegtest()));
    blocks.push_back(testing::FakeBlockFrom(builder.AddBlock(mints), chain::BitcoinRegtest()));
    auto transfer = [&](const chain::Transaction& from, const std::string& seed,
                        const std::string& amount, const std::string& to) {
      return testing::TxBuilder()
          .AddInput(
              from.Txid(), 0, {},
              Witness(seed, "/ft/vyn20/transfer",
                      R"([{"id":")" + token_id + R"(","amount":")" + amount + R"(","vout":1}])"))
          .AddOutput(546, PayTo("minter"))
          .AddOutput(546, PayTo(to))
          .Build();
    };
    chain::Transaction t1 = transfer(mints[0], "t1", "30", "bob");
    chain::Transaction t2 = transfer(mints[1], "t2", "500", "carol");
    chain::Transaction p = testing::TxBuilder()
                               .AddInput(t1.Txid(), 1, {}, {testing::FakeBytes("sig", 64)})
                               .AddOutput(546, PayTo("dave"))
                               .Build();
    sent = t1.TxidHex();
    refused = t2.TxidHex();
    plain = p.TxidHex();
    blocks.push_back(
        testing::FakeBlockFrom(builder.AddBlock({t1, t2, p}), chain::BitcoinRegtest()));
  }
};

// Token operations on two branches above a shared start. The start: block 1 deploys "mov"
// (100 per mint) and funds three mints, block 2 mints twice to the minter. Branch "a" (heights
// 3..4), which the chain node gives up: a transfer of 30 to bob with 70 change, the deploy of
// "alt" and its funding, then a mint of each token and a plain spend of bob's output to dave.
// Branch "b" (heights 3..5), which wins: a transfer of 45 from the other mint to carol, a
// plain spend of the first mint's output to erin and "alt" deployed anew, then the third mint
// of "mov" and a mint of the new "alt".
struct TokenBranches {
  std::vector<testing::FakeBlock> start, a, b;
  std::string mov, alt, alt_b;     // token ids ("alt" deployed again on "b")
  std::vector<std::string> txids;  // of every block of both branches

  TokenBranches() {
    testing::ChainBuilder builder;
    Add(builder, {}, start);
    chain::Transaction deploy = Deploy("deploy-mov", "mov");
    mov = deploy.TxidHex() + "i0";
    std::vector<chain::Transaction> first{deploy}, funds;
    for (int i = 0; i < 3; ++i) funds.push_back(Fund("fund" + std::to_string(i)));
    first.insert(first.end(), funds.begin(), funds.end());
    Add(builder, first, start);
    chain::Transaction mint0 = Mint(funds[0], "mint0", mov, "minter");
    chain::Transaction mint1 = Mint(funds[1], "mint1", mov, "minter");
    Add(builder, {mint0, mint1}, start);
    const chain::Block& fork = builder.tip();

    testing::ChainBuilder on_a(fork.Hash(), fork.header.time + 11, 3);
    chain::Transaction to_bob = Transfer(mint0, "t-bob", mov, "30", "bob");
    chain::Transaction deploy_alt = Deploy("deploy-alt", "alt");
    alt = deploy_alt.TxidHex() + "i0";
    chain::Transaction fund_alt = Fund("fund-alt");
    Add(on_a, {to_bob, deploy_alt, fund_alt}, a);
    Add(on_a,
        {Mint(funds[2], "mint2a", mov, "minter"), Mint(fund_alt, "mint-alt", alt, "holder"),
         Spend(to_bob, 1, "dave")},
        a);

    testing::ChainBuilder on_b(fork.Hash(), fork.header.time + 13, 3);
    chain::Transaction fund_alt_b = Fund("fund-alt-b");
    Add(on_b, {Transfer(mint1, "t-carol", mov, "45", "carol"), fund_alt_b}, b);
    chain::Transaction deploy_alt_b = Deploy("deploy-alt-b", "alt");
    alt_b = deploy_alt_b.TxidHex() + "i0";
    Add(on_b, {Spend(mint0, 0, "erin"), deploy_alt_b}, b);
    Add(on_b,
        {Mint(funds[2], "mint2b", mov, "minter"), Mint(fund_alt_b, "mint-alt-b", alt_b, "holder")},
        b);
  }

 private:
  void Add(testing::ChainBuilder& builder, const std::vector<chain::Transaction>& txs,
           std::vector<testing::FakeBlock>& to) {
    for (const auto& tx : txs) txids.push_back(tx.TxidHex());
    to.push_back(testing::FakeBlockFrom(builder.AddBlock(txs), chain::BitcoinRegtest()));
  }
  static chain::Transaction Fund(const std::string& seed) {
    return testing::TxBuilder()
        .AddInput(testing::FakeHash(seed), 0, {}, {testing::FakeBytes("sig", 64)})
        .AddOutput(546, PayTo("funder"))
        .Build();
  }
  static chain::Transaction Deploy(const std::string& seed, const std::string& tick) {
    return testing::TxBuilder()
        .AddInput(testing::FakeHash(seed + "-fund"), 0, {},
                  Witness(seed, "/ft/vyn20/deploy",
                          R"({"tick":")" + tick + R"(","amtPerMint":"100","mintCount":"10"})"))
        .AddOutput(546, PayTo("deployer"))
        .Build();
  }
  static chain::Transaction Mint(const chain::Transaction& fund, const std::string& seed,
                                 const std::string& token, const std::string& to) {
    return testing::TxBuilder()
        .AddInput(fund.Txid(), 0, {},
                  Witness(seed, "/ft/vyn20/mint", R"({"id":")" + token + R"("})"))
        .AddOutput(546, PayTo(to))
        .Build();
  }
  static chain::Transaction Transfer(const chain::Transaction& from, const std::string& seed,
                                     const std::string& token, const std::string& amount,
                                     const std::string& to) {
    return testing::TxBuilder()
        .AddInput(from.Txid(), 0, {},
                  Witness(seed, "/ft/vyn20/transfer",
                          R"([{"id":")" + token + R"(","amount":")" + amount + R"(","vout":1}])"))
        .AddOutput(546, PayTo("minter"))
        .AddOutput(546, PayTo(to))
        .Build();
  }
  static chain::Transaction Spend(const chain::Transaction& from, uint32_t vout,
                                  const std::string& to) {
    return testing::TxBuilder()
        .AddInput(from.Txid(), vout, {}, {testing::FakeBytes("sig" + to, 64)})
        .AddOutput(546, PayTo(to))
        .Build();
  }
};

std::string ConfigFor(const testing::FakeChainNode& node, const std::string& stores) {
  ChainConfig c = node.Config();
  return "protocolID = \"7a6f72626974\"\nsyncHost = [\"*\"]\nmodule = [\"vyn20\"]\n[btc]\n"
         "rpcHost = \"" +
         c.RpcHost + "\"\nrpcUser = \"" + c.RpcUser + "\"\nrpcPass = \"" + c.RpcPass +
         "\"\nrpcDisableTLS = true\n[pebble]\nnum = 2\ndir = \"" + stores + "\"\n";
}

class TokenNode {
 public:
  TokenNode(testing::FakeChainNode& chain, const testing::TempDir& dir, const std::string& name)
      : chain_(chain), dir_(dir.str()), stores_(dir.str() + "/" + name) {
    config_ = dir.WriteFile(name + ".toml", ConfigFor(chain, stores_));
  }
  const std::string& stores() const { return stores_; }
  const std::string& http() const { return http_; }

  std::unique_ptr<ChildProcess> Start() {
    const int port = testing::FreePort();
    http_ = "http://127.0.0.1:" + std::to_string(port);
    auto kiv = std::make_unique<ChildProcess>(
        testing::NodeBinary(),
        std::vector<std::string>{"-config", config_, "-test=2", "-server=1",
                                 "-server_port=" + std::to_string(port)},
        dir_);
    return kiv;
  }
  // Waits for the end of the started node's pass (the mempool check after it asks for the best
  // height a second time).
  bool PassDone(int64_t chain_info_before) {
    const auto deadline = std::chrono::steady_clock::now() + seconds(60);
    while (chain_.CallCount("getblockchaininfo") < chain_info_before + 2 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(milliseconds(20));
    return chain_.CallCount("getblockchaininfo") >= chain_info_before + 2;
  }
  // Waits until the started node has recorded `height` for the chain and for the ledger.
  bool ReachesHeight(int64_t height) const {
    const std::string h = "\"" + std::to_string(height) + "\"";
    const auto deadline = std::chrono::steady_clock::now() + seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string sync = testing::Curl(http_ + "/debug/sync");
      if (sync.find("\"btc_sync_height\":" + h) != std::string::npos &&
          sync.find("\"btc_vyn20_sync_height\":" + h) != std::string::npos)
        return true;
      std::this_thread::sleep_for(milliseconds(50));
    }
    return false;
  }
  std::string Get(const std::string& route) const {
    std::string body;
    for (int i = 0; i < 100 && (body = testing::Curl(http_ + route)).empty(); ++i)
      std::this_thread::sleep_for(milliseconds(50));
    return body;
  }

 private:
  testing::FakeChainNode& chain_;
  std::string dir_, stores_, config_, http_;
};

using Contents = testing::TokenContents;

// The token store and the token sync height as the node left them.
Contents TokenState(const std::string& stores) {
  return testing::ReadTokenStore(stores, {"btc"});
}

bool Has(const std::string& body, const std::string& part) {
  return body.find(part) != std::string::npos;
}

constexpr auto ExpectSameState = testing::ExpectSameTokenStore;

TEST(Vyn20Node, DeploysAndMintsReadBackThroughTheTokenRoutes) {
  testing::TempDir dir;
  testing::FakeChainNode chain;
  TokenChain tc;
  for (const auto& b : tc.blocks) chain.AddBlock(b);
  TokenNode node(chain, dir, "node");
  auto kiv = node.Start();
  ASSERT_TRUE(node.PassDone(0)) << kiv->output();

  const std::string tick = node.Get("/api/vyn20/tick/" + tc.token_id);
  EXPECT_TRUE(Has(tick, R"("code":1)")) << tick;
  EXPECT_TRUE(Has(tick, R"("tick":"KIV")")) << tick;
  EXPECT_TRUE(Has(tick, R"("totalMinted":5)")) << tick;  // two premined, three paying mints
  EXPECT_EQ(node.Get("/api/vyn20/tick/name/kiv"), tick);

  const std::string minter = node.Get(
      "/api/vyn20/balance?chain=btc&address=" + AddressOf("minter") + "&tickId=" + tc.token_id);
  EXPECT_TRUE(Has(minter, R"("balance":"300")")) << minter;
  EXPECT_TRUE(Has(minter, R"("utxoCount":3)")) << minter;
  const std::string premine = node.Get(
      "/api/vyn20/balance?chain=btc&address=" + AddressOf("premine") + "&tickId=" + tc.token_id);
  EXPECT_TRUE(Has(premine, R"("balance":"200")")) << premine;

  const std::string paid =
      node.Get("/api/vyn20/history/entry?txPoint=" + tc.paying_mints[0] + ":0");
  EXPECT_TRUE(Has(paid, R"("msg":"Mint successful")")) << paid;
  EXPECT_TRUE(Has(paid, R"("blockHeight":2)")) << paid;
  const std::string unpaid =
      node.Get("/api/vyn20/history/entry?txPoint=" + tc.unpaid_mints[0] + ":0");
  EXPECT_TRUE(Has(unpaid, R"("msg":"payCheck validation failed")")) << unpaid;

  const std::string history = node.Get("/api/vyn20/history/tick/" + tc.token_id + "?size=3");
  EXPECT_TRUE(Has(history, R"("txType":"mint")")) << history;
  EXPECT_FALSE(Has(history, R"("nextCursor":"")")) << history;  // four entries: a second page
  const std::string available = node.Get(
      "/api/vyn20/available?chain=btc&address=" + AddressOf("minter") + "&tickId=" + tc.token_id);
  EXPECT_TRUE(Has(available, tc.paying_mints[2] + ":0")) << available;

  EXPECT_EQ(node.Get("/api/vyn20/tick/nosuchtoken"),
            R"({"code":100,"message":"no result found.","data":null})");
  EXPECT_TRUE(Has(node.Get("/api/vyn20/balance?chain=ltc&address=a&tickId=b"),
                  R"("message":"Parameter error.")"));
  kiv->Kill(SIGKILL);
  kiv->Wait(seconds(10));
  TokenState(node.stores());  // checks the ledger's invariants
}

// One node runs over the whole chain; another is killed while the node answers the lookup of
// `held` (in block 3) and is then started again: it must end with the first one's store.
void ExpectAKillAtALookupToEndAsAnUninterruptedRun(const std::vector<testing::FakeBlock>& blocks,
                                                   const std::string& held) {
  testing::TempDir dir;
  testing::FakeChainNode chain;
  for (const auto& b : blocks) chain.AddBlock(b);
  auto run_to_the_end = [&chain](TokenNode& node) {
    const int64_t before = chain.CallCount("getblockchaininfo");
    auto kiv = node.Start();
    ASSERT_TRUE(node.PassDone(before)) << kiv->output();
    kiv->Kill(SIGKILL);
    kiv->Wait(seconds(10));
  };
  TokenNode reference(chain, dir, "reference");
  run_to_the_end(reference);

  TokenNode interrupted(chain, dir, "interrupted");
  const int64_t lookups = chain.CallCount("getrawtransaction", held);
  testing::FakeFault hold = testing::FakeFault::Delay(seconds(30));
  hold.first_param = held;
  chain.InjectFault("getrawtransaction", hold, 1);
  {
    auto kiv = interrupted.Start();
    const auto deadline = std::chrono::steady_clock::now() + seconds(60);
    while (chain.CallCount("getrawtransaction", held) == lookups &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(milliseconds(5));
    kiv->Kill(SIGKILL);
    kiv->Wait(seconds(10));
    ASSERT_GT(chain.CallCount("getrawtransaction", held), lookups) << kiv->output();
  }
  chain.ClearFaults();
  const Contents killed = TokenState(interrupted.stores());
  EXPECT_EQ(killed.at("meta:btc_vyn20_sync_height"), "2");
  run_to_the_end(interrupted);
  const Contents want = TokenState(reference.stores());
  EXPECT_EQ(want.at("meta:btc_vyn20_sync_height"), "3");
  ExpectSameState(want, TokenState(interrupted.stores()));
}

TEST(Vyn20Node, AKillInsideABlocksTokenProcessingEndsInTheStateOfAnUninterruptedRun) {
  // The second mint of block 3 is held at its transaction lookup: the first one's writes are
  // done, the second's and the block's height are not.
  TokenChain tc;
  ExpectAKillAtALookupToEndAsAnUninterruptedRun(tc.blocks, tc.paying_mints[2]);
}

TEST(Vyn20Node, TransfersAndAPlainSpendReadBackThroughTheTokenRoutes) {
  testing::TempDir dir;
  testing::FakeChainNode chain;
  TransferChain tc;
  for (const auto& b : tc.blocks) chain.AddBlock(b);
  TokenNode node(chain, dir, "node");
  auto kiv = node.Start();
  ASSERT_TRUE(node.PassDone(0)) << kiv->output();
  auto balance = [&](const std::string& owner) {
    return node.Get("/api/vyn20/balance?chain=btc&address=" + AddressOf(owner) +
                    "&tickId=" + tc.token_id);
  };
  // 70 change and the refused transfer's 100 back.
  const std::string minter = balance("minter");
  EXPECT_TRUE(Has(minter, R"("balance":"170")")) << minter;
  EXPECT_TRUE(Has(minter, R"("utxoCount":2)")) << minter;
  const std::string dave = balance("dave");
  EXPECT_TRUE(Has(dave, R"("balance":"30")")) << dave;
  const std::string bob = balance("bob");
  EXPECT_TRUE(Has(bob, R"("balance":"0")")) << bob;

  const std::string refund = node.Get("/api/vyn20/history/entry?txPoint=" + tc.refused + ":0");
  EXPECT_TRUE(Has(refund, R"("msg":"The total input amount is less than the output")")) << refund;
  const std::string moved = node.Get("/api/vyn20/history/entry?txPoint=" + tc.plain + ":0");
  EXPECT_TRUE(Has(moved, R"("txType":"native_transfer")")) << moved;
  const std::string spent = node.Get("/api/vyn20/utxo?txPoint=" + tc.sent + ":1");
  EXPECT_TRUE(Has(spent, R"("status":-1)")) << spent;
  EXPECT_TRUE(Has(spent, R"("spentAtHeight":3)")) << spent;
  const std::string by_tx = node.Get("/api/vyn20/history/tx/" + tc.sent);
  EXPECT_TRUE(Has(by_tx, R"("direction":"out")")) << by_tx;
  EXPECT_TRUE(Has(by_tx, R"("isChange":true)")) << by_tx;
  kiv->Kill(SIGKILL);
  kiv->Wait(seconds(10));
  TokenState(node.stores());  // checks the ledger's invariants
}

TEST(Vyn20Node, AKillInsideABlocksTransfersEndsInTheStateOfAnUninterruptedRun) {
  // The refused transfer is held at its transaction lookup: the first transfer's batch is
  // written, the refund, the plain spend and the block's height are not.
  TransferChain tc;
  ExpectAKillAtALookupToEndAsAnUninterruptedRun(tc.blocks, tc.refused);
}

// Every token route a user can ask about the tokens, owners and transactions of both branches.
std::map<std::string, std::string> TokenAnswers(const TokenNode& node, const TokenBranches& tb) {
  std::vector<std::string> routes = {"/api/vyn20/tick/name/mov", "/api/vyn20/tick/name/alt"};
  for (const std::string& token : {tb.mov, tb.alt, tb.alt_b}) {
    routes.push_back("/api/vyn20/tick/" + token);
    routes.push_back("/api/vyn20/history/tick/" + token + "?size=100");
    for (const char* owner :
         {"minter", "bob", "carol", "dave", "erin", "holder", "deployer", "funder"}) {
      const std::string a = AddressOf(owner);
      const std::string q = "chain=btc&address=" + a + "&tickId=" + token;
      routes.push_back("/api/vyn20/balance?" + q);
      routes.push_back("/api/vyn20/available?" + q);
      routes.push_back("/api/vyn20/income?address=" + a + "&tickId=" + token);
      routes.push_back("/api/vyn20/history/address/" + a + "?tickId=" + token);
      routes.push_back("/api/vyn20/pending-in?address=" + a);
    }
  }
  for (const std::string& txid : tb.txids) {
    routes.push_back("/api/vyn20/history/tx/" + txid);
    for (const char* vout : {":0", ":1"}) {
      routes.push_back("/api/vyn20/history/entry?txPoint=" + txid + vout);
      routes.push_back("/api/vyn20/utxo?txPoint=" + txid + vout);
    }
  }
  std::map<std::string, std::string> out;
  node.Get("/health");  // the server is up: the routes below are read once each
  for (const std::string& r : routes) out[r] = testing::Curl(node.http() + r);
  return out;
}

TEST(Vyn20Node, AfterAForkTheLedgerIsThatOfANodeThatIndexedOnlyTheWinningBranch) {
  testing::TempDir dir;
  testing::FakeChainNode chain;
  TokenBranches tb;
  for (const auto& b : tb.start) chain.AddBlock(b);
  for (const auto& b : tb.a) chain.AddBlock(b);
  TokenNode followed(chain, dir, "followed");
  {
    auto kiv = followed.Start();
    ASSERT_TRUE(followed.PassDone(0)) << kiv->output();
    // The old branch's deploy, mints, transfer and plain spend took effect.
    EXPECT_TRUE(Has(followed.Get("/api/vyn20/tick/" + tb.alt), R"("totalMinted":1)"));
    EXPECT_TRUE(Has(followed.Get("/api/vyn20/balance?chain=btc&address=" + AddressOf("dave") +
                                 "&tickId=" + tb.mov),
                    R"("balance":"30")"));
    kiv->Kill(SIGKILL);
    kiv->Wait(seconds(10));
  }
  const Contents on_a = TokenState(followed.stores());
  ASSERT_EQ(on_a.at("meta:btc_vyn20_sync_height"), "4");

  // Both nodes run side by side from here, so each one's pass is told by its heights.
  chain.SwitchBranch(2, tb.b);
  auto kiv = followed.Start();
  ASSERT_TRUE(kiv->WaitForOutput("reorg: btc fork at 2, rolled back 2 blocks", seconds(60)))
      << kiv->output();
  ASSERT_TRUE(followed.ReachesHeight(5)) << kiv->output();
  TokenNode fresh(chain, dir, "fresh");
  auto fresh_kiv = fresh.Start();
  ASSERT_TRUE(fresh.ReachesHeight(5)) << fresh_kiv->output();
  const auto want = TokenAnswers(fresh, tb);
  const auto got = TokenAnswers(followed, tb);
  EXPECT_TRUE(Has(
      want.at("/api/vyn20/balance?chain=btc&address=" + AddressOf("carol") + "&tickId=" + tb.mov),
      R"("balance":"45")"));
  EXPECT_TRUE(Has(want.at("/api/vyn20/tick/" + tb.alt), R"("code":100)"))
      << "the token deployed on the old branch only is gone";
  EXPECT_TRUE(Has(want.at("/api/vyn20/tick/" + tb.alt_b), R"("totalMinted":1)"));
  for (const auto& [route, body] : want) {
    SCOPED_TRACE(route);
    EXPECT_FALSE(body.empty());
    EXPECT_EQ(got.at(route), body);
  }
  for (ChildProcess* k : {kiv.get(), fresh_kiv.get()}) {
    k->Kill(SIGKILL);
    k->Wait(seconds(10));
  }
  const Contents winning = TokenState(fresh.stores());
  EXPECT_EQ(winning.at("meta:btc_vyn20_sync_height"), "5");
  ExpectSameState(winning, TokenState(followed.stores()));
}

}  // namespace
}  // namespace kiv
