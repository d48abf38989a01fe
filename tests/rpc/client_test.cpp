// The client against the fake node over loopback sockets: answers, node errors, HTTP and
// transport failures, time limits, concurrency and connection reuse.
#include "rpc/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "sample_chain.h"
#include "support/fake_chain_node.h"

namespace kiv::rpc {
namespace {

using kiv::testing::FakeBlock;
using kiv::testing::FakeChainNode;
using kiv::testing::FakeChainNodeOptions;
using kiv::testing::FakeFault;
using kiv::testing::FakeTx;
using kiv::testing::SampleBlock;
using kiv::testing::SampleHash;
using kiv::testing::SampleSpend;

class ClientTest : public ::testing::Test {
 protected:
  static constexpr int kBlocks = 5;

  explicit ClientTest(FakeChainNodeOptions options = {}) : node_(std::move(options)) {
    for (int h = 0; h < kBlocks; ++h) node_.AddBlock(SampleBlock(h));
  }

  std::unique_ptr<Client> NewClient(const std::function<void(ClientOptions&)>& tweak = {},
                                    const std::string& chain = "btc") {
    ClientOptions o = OptionsForChain(node_.Config(), chain);
    o.reconnect_backoff = 1ms;
    if (tweak) tweak(o);
    Result<std::unique_ptr<Client>> c = Client::Create(o);
    EXPECT_TRUE(c.ok()) << c.status().message();
    return c.ok() ? std::move(c).value() : nullptr;
  }

  FakeChainNode node_;
};

TEST_F(ClientTest, ChainQueriesReturnWhatTheNodeServes) {
  auto c = NewClient();
  const FakeBlock b2 = SampleBlock(2);

  EXPECT_EQ(c->GetBlockCount().value(), kBlocks - 1);
  EXPECT_EQ(c->GetBestBlockHash().value(), SampleBlock(kBlocks - 1).hash);
  EXPECT_EQ(c->GetBlockHash(2).value(), b2.hash);
  EXPECT_EQ(c->GetBlockHex(b2.hash).value(), b2.hex);
  EXPECT_EQ(c->GetBlockHeaderHex(b2.hash).value(), b2.hex.substr(0, 160));

  RpcResult<BlockInfo> block = c->GetBlockVerbose(b2.hash);
  ASSERT_TRUE(block.ok()) << block.status().message();
  EXPECT_EQ(block->hash, b2.hash);
  EXPECT_EQ(block->height, 2);
  EXPECT_EQ(block->confirmations, kBlocks - 2);
  EXPECT_EQ(block->merkleroot, b2.merkleroot);
  EXPECT_EQ(block->time, b2.time);
  EXPECT_EQ(block->size, static_cast<int64_t>(b2.hex.size() / 2));
  EXPECT_EQ(block->weight, 4 * block->size);
  EXPECT_EQ(block->version, 0x20000000);
  EXPECT_EQ(block->bits, "1d00ffff");
  EXPECT_EQ(block->nonce, b2.nonce);
  EXPECT_EQ(block->n_tx, 2);
  EXPECT_EQ(block->previousblockhash, SampleBlock(1).hash);
  EXPECT_EQ(block->nextblockhash, SampleBlock(3).hash);
  EXPECT_EQ(block->tx, (std::vector<std::string>{b2.txs[0].txid, b2.txs[1].txid}));
  EXPECT_TRUE(block->txs.empty());

  RpcResult<BlockInfo> header = c->GetBlockHeader(b2.hash);
  ASSERT_TRUE(header.ok()) << header.status().message();
  EXPECT_EQ(header->height, 2);
  EXPECT_EQ(header->merkleroot, b2.merkleroot);
  EXPECT_TRUE(header->tx.empty());

  RpcResult<BlockInfo> full = c->GetBlockWithTransactions(b2.hash);
  ASSERT_TRUE(full.ok()) << full.status().message();
  ASSERT_EQ(full->txs.size(), 2u);
  EXPECT_EQ(full->tx, block->tx);
  EXPECT_TRUE(full->txs[0].vin[0].IsCoinbase());
  EXPECT_EQ(full->txs[1].vout[0].value, 29000000);

  RpcResult<ChainInfo> info = c->GetBlockChainInfo();
  ASSERT_TRUE(info.ok()) << info.status().message();
  EXPECT_EQ(info->chain, "regtest");
  EXPECT_EQ(info->blocks, kBlocks - 1);
  EXPECT_EQ(info->bestblockhash, SampleBlock(kBlocks - 1).hash);
}

TEST_F(ClientTest, TransactionQueriesReturnDecodedFields) {
  auto c = NewClient();
  const FakeBlock b1 = SampleBlock(1);
  const FakeTx& spend = b1.txs[1];

  EXPECT_EQ(c->GetRawTransactionHex(spend.txid).value(), spend.hex);

  RpcResult<TxInfo> tx = c->GetRawTransactionVerbose(spend.txid);
  ASSERT_TRUE(tx.ok()) << tx.status().message();
  EXPECT_EQ(tx->txid, spend.txid);
  EXPECT_EQ(tx->hash, spend.hash);
  EXPECT_EQ(tx->hex, spend.hex);
  EXPECT_EQ(tx->version, 2);
  EXPECT_EQ(tx->size, static_cast<int64_t>(spend.hex.size() / 2));
  EXPECT_EQ(tx->blockhash, b1.hash);
  EXPECT_EQ(tx->confirmations, kBlocks - 1);
  EXPECT_EQ(tx->blocktime, b1.time);
  ASSERT_EQ(tx->vin.size(), 1u);
  EXPECT_FALSE(tx->vin[0].IsCoinbase());
  EXPECT_EQ(tx->vin[0].txid, spend.vin[0].txid);
  EXPECT_EQ(tx->vin[0].vout, 1u);
  EXPECT_EQ(tx->vin[0].witness, (std::vector<std::string>{"3044aa", "02bb"}));
  EXPECT_EQ(tx->vin[0].sequence, 0xfffffffdu);
  ASSERT_EQ(tx->vout.size(), 2u);
  EXPECT_EQ(tx->vout[0].value, 29000000);
  EXPECT_EQ(tx->vout[0].n, 0u);
  EXPECT_EQ(tx->vout[0].script_hex, "76a914cc88ac");
  EXPECT_EQ(tx->vout[0].script_type, "pubkeyhash");
  EXPECT_EQ(tx->vout[0].addresses, (std::vector<std::string>{"mpayee"}));
  EXPECT_EQ(tx->vout[1].script_type, "nulldata");
  EXPECT_TRUE(tx->vout[1].addresses.empty());

  RpcResult<TxInfo> coinbase = c->GetRawTransactionVerbose(b1.txs[0].txid);
  ASSERT_TRUE(coinbase.ok()) << coinbase.status().message();
  EXPECT_TRUE(coinbase->vin[0].IsCoinbase());
  EXPECT_EQ(coinbase->vin[0].coinbase, "03a0bb0d");
  EXPECT_EQ(coinbase->vout[0].value, 625000000);
}

TEST_F(ClientTest, MempoolQueries) {
  auto c = NewClient();
  FakeTx a = SampleSpend("mempool a", 1000);
  FakeTx b = SampleSpend("mempool b", 2000);
  node_.AddMempoolTx(a, {.fee = 1234, .time = 1700009999});
  node_.AddMempoolTx(b, {.fee = 1, .time = 1700010000});

  RpcResult<std::vector<std::string>> pool = c->GetRawMempool();
  ASSERT_TRUE(pool.ok()) << pool.status().message();
  std::vector<std::string> ids = *pool;
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> want = {a.txid, b.txid};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(ids, want);

  RpcResult<MempoolEntry> entry = c->GetMempoolEntry(a.txid);
  ASSERT_TRUE(entry.ok()) << entry.status().message();
  EXPECT_EQ(entry->fee, 1234);
  EXPECT_EQ(entry->time, 1700009999);
  EXPECT_EQ(entry->height, kBlocks - 1);

  RpcResult<TxInfo> unconfirmed = c->GetRawTransactionVerbose(a.txid);
  ASSERT_TRUE(unconfirmed.ok());
  EXPECT_EQ(unconfirmed->blockhash, "");
  EXPECT_EQ(unconfirmed->confirmations, 0);

  // A block that confirms a mempool transaction takes it out of the mempool.
  FakeBlock next = SampleBlock(kBlocks);
  next.txs.push_back(a);
  node_.AddBlock(next);
  EXPECT_EQ(c->GetRawMempool().value(), std::vector<std::string>{b.txid});
  EXPECT_EQ(c->GetRawTransactionVerbose(a.txid)->blockhash, next.hash);
}

// Amounts that binary floating point cannot hold exactly still come out to the base unit.
TEST_F(ClientTest, AmountsAreConvertedExactly) {
  auto c = NewClient();
  const std::vector<int64_t> values = {29000000, 57000000, 115000000, 1, 2099999997690000, 0};
  FakeTx tx = SampleSpend("amounts", 0);
  tx.vout.clear();
  for (int64_t v : values) tx.vout.push_back(kiv::testing::SampleOutput(v, "51", "x"));
  node_.AddMempoolTx(tx);

  RpcResult<TxInfo> got = c->GetRawTransactionVerbose(tx.txid);
  ASSERT_TRUE(got.ok()) << got.status().message();
  ASSERT_EQ(got->vout.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(got->vout[i].value, values[i]) << i;
}

TEST_F(ClientTest, GenericCallsReturnTheResult) {
  auto c = NewClient();
  RpcResult<rapidjson::Document> count = c->Call("getblockcount");
  ASSERT_TRUE(count.ok()) << count.status().message();
  ASSERT_TRUE(count->IsInt64());
  EXPECT_EQ(count->GetInt64(), kBlocks - 1);

  const FakeBlock b0 = SampleBlock(0);
  RpcResult<rapidjson::Document> block = c->Call("getblock", Params().Add(b0.hash).Add(true));
  ASSERT_TRUE(block.ok()) << block.status().message();
  EXPECT_EQ(std::string((*block)["hash"].GetString()), b0.hash);
  EXPECT_FALSE(block->HasMember("previousblockhash"));

  RpcResult<std::string> hex = c->CallText("getblock", Params().Add(b0.hash).Add(0));
  ASSERT_TRUE(hex.ok()) << hex.status().message();
  EXPECT_EQ(*hex, "\"" + b0.hex + "\"");

  Result<Params> p = Params::FromJson("[\"" + b0.hash + "\", 1]");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->Json(), "[\"" + b0.hash + "\",1]");
  EXPECT_FALSE(Params::FromJson("{\"a\":1}").ok());
  EXPECT_EQ(Params().Add("q\"uote").Add(-7).Add(false).AddJson("null").Json(),
            "[\"q\\\"uote\",-7,false,null]");
}

TEST_F(ClientTest, NodeErrorsCarryTheNodesCodeAndMessage) {
  auto c = NewClient();
  const std::string unknown = SampleHash("nothing");
  struct Case {
    std::string method;
    Params params;
    int64_t code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"getrawtransaction", Params().Add(unknown).Add(0), -5,
       "No such mempool or blockchain transaction. Use gettransaction for wallet transactions."},
      {"getblockhash", Params().Add(kBlocks), -8, "Block height out of range"},
      {"getblockhash", Params().Add(-1), -8, "Block height out of range"},
      {"getblock", Params().Add(unknown).Add(1), -5, "Block not found"},
      {"getblock", Params().Add("xyz").Add(1), -8,
       "blockhash must be hexadecimal string (not 'xyz')"},
      {"getblock", Params().Add("abcd").Add(1), -8,
       "blockhash must be of length 64 (not 4, for 'abcd')"},
      {"getmempoolentry", Params().Add(unknown), -5, "Transaction not in mempool"},
      {"nosuchmethod", Params(), -32601, "Method not found"},  // answered with HTTP 404
  };
  for (const Case& k : cases) {
    RpcResult<rapidjson::Document> r = c->Call(k.method, k.params);
    ASSERT_FALSE(r.ok()) << k.method;
    EXPECT_EQ(r.kind(), FailureKind::kNodeError) << k.method;
    ASSERT_NE(r.node_error(), nullptr) << k.method;
    EXPECT_EQ(r.node_error()->code, k.code) << k.method;
    EXPECT_EQ(r.node_error()->message, k.message) << k.method;
    EXPECT_EQ(r.status().message(), std::to_string(k.code) + ": " + k.message);
  }
  // Typed calls report the same, with a status class for the common codes.
  RpcResult<TxInfo> tx = c->GetRawTransactionVerbose(unknown);
  EXPECT_TRUE(tx.IsNodeError(-5));
  EXPECT_TRUE(tx.status().IsNotFound());
  EXPECT_EQ(c->GetBlockHash(99).status().code(), StatusCode::kInvalidArgument);
}

TEST_F(ClientTest, InjectedNodeErrorIsPassedThroughOnce) {
  auto c = NewClient();
  node_.InjectFault("getblockchaininfo", FakeFault::RpcError(-28, "Loading block index..."), 1);
  RpcResult<ChainInfo> first = c->GetBlockChainInfo();
  ASSERT_TRUE(first.IsNodeError(-28));
  EXPECT_EQ(first.status().message(), "-28: Loading block index...");
  EXPECT_TRUE(c->GetBlockChainInfo().ok());
}

TEST_F(ClientTest, WrongCredentialsAreAnAuthError) {
  auto c = NewClient([](ClientOptions& o) { o.password = "not-the-password"; });
  RpcResult<int64_t> r = c->GetBlockCount();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.kind(), FailureKind::kAuth);
  EXPECT_NE(r.status().message().find("HTTP 401"), std::string::npos) << r.status().message();
  EXPECT_NE(r.status().message().find("rpcUser and rpcPass"), std::string::npos);
  EXPECT_EQ(node_.AuthFailures(), 1);
  EXPECT_EQ(node_.TotalCalls(), 0);
}

TEST_F(ClientTest, HttpAnswersWithoutAJsonRpcBody) {
  auto c = NewClient();
  struct Case {
    int status;
    std::string body;
    FailureKind kind;
    std::string text;  // part of the error text
  };
  const std::vector<Case> cases = {
      {503, "Work queue depth exceeded", FailureKind::kUnavailable,
       "HTTP 503 Service Unavailable from 127.0.0.1"},
      {500, "<html>Internal error</html>", FailureKind::kUnavailable, "<html>Internal error"},
      {200, "not json", FailureKind::kBadReply, "not a JSON-RPC object"},
      {200, "{\"result\":1,\"error\":null,\"id\":424242}", FailureKind::kBadReply,
       "does not answer request id"},
      {500, "{\"result\":null,\"error\":{\"code\":\"x\"},\"id\":1}", FailureKind::kBadReply,
       "malformed error object"},
      {403, "", FailureKind::kAuth, "HTTP 403"},
  };
  for (const Case& k : cases) {
    node_.InjectFault("getblockcount", FakeFault::Http(k.status, k.body), 1);
    RpcResult<int64_t> r = c->GetBlockCount();
    ASSERT_FALSE(r.ok()) << k.body;
    EXPECT_EQ(r.kind(), k.kind) << k.body << " -> " << r.status().message();
    EXPECT_NE(r.status().message().find(k.text), std::string::npos) << r.status().message();
    EXPECT_EQ(r.node_error(), nullptr);
  }
  EXPECT_TRUE(c->GetBlockCount().ok());
}

TEST_F(ClientTest, ClosedPortIsUnavailable) {
  auto c = NewClient([](ClientOptions& o) { o.connect_timeout = 60s; });
  node_.Stop();
  RpcResult<int64_t> r = c->GetBlockCount();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.kind(), FailureKind::kUnavailable) << r.status().message();
  EXPECT_EQ(r.status().code(), StatusCode::kUnavailable);
  EXPECT_EQ(r.status().message(),
            "rpc getblockcount: connect to " + node_.host() + ": Connection refused");
  ASSERT_TRUE(node_.Start().ok());
  EXPECT_TRUE(c->GetBlockCount().ok());  // no state left behind
}

TEST_F(ClientTest, SlowReplyIsATimeout) {
  auto c = NewClient([](ClientOptions& o) { o.response_timeout = 100ms; });
  node_.InjectFault("getbestblockhash", FakeFault::Delay(10s), 1);
  RpcResult<std::string> r = c->GetBestBlockHash();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.kind(), FailureKind::kTimeout);
  EXPECT_EQ(r.status().code(), StatusCode::kTimeout);
  EXPECT_EQ(r.status().message(),
            "rpc getbestblockhash: no reply from " + node_.host() + " within 100 ms");
  EXPECT_TRUE(c->GetBestBlockHash().ok());
}

TEST_F(ClientTest, ConcurrentCallersAllGetTheirOwnAnswers) {
  auto c = NewClient([](ClientOptions& o) { o.max_connections = 4; });
  constexpr int kThreads = 8;
  constexpr int kCalls = 50;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        const int h = (t + i) % kBlocks;
        const FakeBlock b = SampleBlock(h);
        if (i % 2 == 0) {
          RpcResult<std::string> hash = c->GetBlockHash(h);
          if (!hash.ok() || *hash != b.hash) ++wrong;
        } else {
          RpcResult<TxInfo> tx = c->GetRawTransactionVerbose(b.txs[1].txid);
          if (!tx.ok() || tx->blockhash != b.hash) ++wrong;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(node_.TotalCalls(), kThreads * kCalls);
  EXPECT_LE(node_.ConnectionsAccepted(), 4);
  EXPECT_EQ(c->Stats().calls, static_cast<uint64_t>(kThreads * kCalls));
}

TEST_F(ClientTest, SequentialCallsReuseOneConnection) {
  auto c = NewClient();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(c->GetBlockCount().ok());
  EXPECT_EQ(node_.ConnectionsAccepted(), 1);
  EXPECT_EQ(c->Stats().connections_opened, 1u);
}

TEST_F(ClientTest, PersistentModeSharesOneConnectionBetweenThreads) {
  auto c = NewClient([](ClientOptions& o) { o.http_post_mode = false; });
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        if (c->GetBlockCount().value_or(-1) != kBlocks - 1) ++failed;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(node_.ConnectionsAccepted(), 1);
}

TEST_F(ClientTest, ConnectionClosedByTheNodeWhileIdleIsReplaced) {
  auto c = NewClient();
  ASSERT_TRUE(c->GetBlockCount().ok());
  node_.DropConnections();
  ASSERT_EQ(node_.OpenConnections(), 0);
  RpcResult<int64_t> r = c->GetBlockCount();
  EXPECT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(c->Stats().stale_connections, 1u);
  EXPECT_EQ(c->Stats().reconnects, 0u);
  EXPECT_EQ(node_.ConnectionsAccepted(), 2);
}

TEST_F(ClientTest, IdleConnectionsAreClosedAfterTheIdleTime) {
  auto c = NewClient([](ClientOptions& o) { o.idle_timeout = 1ms; });
  ASSERT_TRUE(c->GetBlockCount().ok());
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(c->GetBlockCount().ok());
  EXPECT_EQ(node_.ConnectionsAccepted(), 2);
  EXPECT_EQ(c->Stats().stale_connections, 0u);
}

TEST(ClientCreateTest, RejectsBadSettings) {
  ClientOptions o;
  o.host = "127.0.0.1:8332";
  o.disable_tls = true;
  o.max_connections = 0;
  EXPECT_EQ(Client::Create(o).status().code(), StatusCode::kInvalidArgument);
  o.max_connections = 1;
  o.host = "";
  EXPECT_EQ(Client::Create(o).status().message(), "rpc client: rpcHost: empty");
  o.host = "127.0.0.1:8332";
  o.disable_tls = false;
  o.tls_ca_file = "/nonexistent/ca.pem";
  EXPECT_EQ(Client::Create(o).status().code(), StatusCode::kInvalidArgument);
}

TEST(ClientCreateTest, OptionsForChainFollowTheChain) {
  ChainConfig cfg;
  cfg.RpcHost = "node:1";
  cfg.RpcUser = "u";
  cfg.RpcPass = "p";
  cfg.RpcHttpPostMode = true;
  cfg.RpcDisableTLS = true;
  for (const char* chain : {"btc", "doge", "oxa"}) {
    ClientOptions o = OptionsForChain(cfg, chain);
    const bool doge = std::string(chain) == "doge";
    EXPECT_EQ(o.name, chain);
    EXPECT_EQ(o.auto_reconnect, doge) << chain;
    EXPECT_EQ(o.connect_on_create, doge) << chain;
    EXPECT_EQ(o.host, "node:1");
    EXPECT_EQ(o.user, "u");
    EXPECT_EQ(o.password, "p");
    EXPECT_TRUE(o.http_post_mode);
    EXPECT_TRUE(o.disable_tls);
    EXPECT_TRUE(o.tls_verify_peer);
  }
}

}  // namespace
}  // namespace kiv::rpc
