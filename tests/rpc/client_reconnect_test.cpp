// Automatic reconnection (on for the "doge" client, off for the others), connecting at
// creation, and credentials kept out of every error text and log line.
#include <gtest/gtest.h>

#include <atomic>

#include "common/base64.h"
#include "rpc/client.h"
#include "sample_chain.h"
#include "support/fake_chain_node.h"

namespace kiv::rpc {
namespace {

using kiv::testing::FakeChainNode;
using kiv::testing::FakeChainNodeOptions;
using kiv::testing::FakeFault;
using kiv::testing::LogCapture;
using kiv::testing::SampleBlock;

// Records a test failure and returns null when creation fails, so callers can keep going.
std::unique_ptr<Client> MustCreate(ClientOptions o) {
  Result<std::unique_ptr<Client>> c = Client::Create(std::move(o));
  EXPECT_TRUE(c.ok()) << c.status().message();
  return c.ok() ? std::move(c).value() : nullptr;
}

class ReconnectTest : public ::testing::Test {
 protected:
  // The node gets one block so that block-count and best-hash calls have something to answer.
  ReconnectTest() { node_.AddBlock(SampleBlock(0)); }

  // Three attempts with a 1 ms wait keep the retry tests fast while still allowing several
  // reconnects.
  ClientOptions Options(const std::string& chain) {
    ClientOptions o = OptionsForChain(node_.Config(), chain);
    o.reconnect_attempts = 3;
    o.reconnect_backoff = 1ms;
    return o;
  }

  FakeChainNode node_;
};

// The node drops the next two requests without answering.
TEST_F(ReconnectTest, DroppedConnectionsFailOrAreRetriedByChain) {
  struct Case {
    std::string chain;
    bool succeeds;
    int64_t node_calls;
  };
  // Only "doge" retries. Its 3 node calls are the two dropped requests plus the one that succeeds,
  // while btc and oxa stop after the first drop.
  for (const Case& k : {Case{"btc", false, 1}, Case{"oxa", false, 1}, Case{"doge", true, 3}}) {
    auto c = MustCreate(Options(k.chain));
    const int64_t before = node_.CallCount("getblockcount");
    node_.InjectFault("getblockcount", FakeFault::Drop(), 2);
    RpcResult<int64_t> r = c->GetBlockCount();
    EXPECT_EQ(r.ok(), k.succeeds) << k.chain << ": " << r.status().message();
    EXPECT_EQ(node_.CallCount("getblockcount") - before, k.node_calls) << k.chain;
    if (!k.succeeds) {
      EXPECT_EQ(r.kind(), FailureKind::kUnavailable);
      EXPECT_EQ(r.status().message(),
                "rpc getblockcount: connection closed by " + node_.host() + " before the reply");
    }
    // After the faults are cleared, a further call must work, so a dropped connection does not
    // leave the client unusable.
    node_.ClearFaults();
    EXPECT_TRUE(c->GetBlockCount().ok()) << k.chain << ": the next call opens a new connection";
  }
}

TEST_F(ReconnectTest, ReconnectingClientReturnsTheErrorOnceAttemptsAreUsedUp) {
  auto c = MustCreate(Options("doge"));
  node_.Stop();
  LogCapture logs;
  RpcResult<std::string> r = c->GetBestBlockHash();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.kind(), FailureKind::kUnavailable);
  // Each of the 3 attempts counts as a reconnect and logs one warning giving the host, the cause
  // and the wait.
  EXPECT_EQ(c->Stats().reconnects, 3u);
  std::vector<std::string> lines = logs.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("[WARN] doge rpc getbestblockhash: connect to " + node_.host() +
                          ": Connection refused; reconnecting in 1 ms"),
            std::string::npos)
      << lines[0];
}

TEST_F(ReconnectTest, ReconnectingClientRidesOutANodeRestart) {
  auto c = MustCreate(Options("doge"));
  ASSERT_TRUE(c->GetBlockCount().ok());
  node_.Stop();
  std::atomic<bool> restarted{false};
  {
    // The node comes back while the client waits before its first new attempt.
    log::SetSinkForTesting([&](std::string_view line) {
      // `exchange` makes sure only the first "reconnecting" line restarts the node.
      if (line.find("reconnecting") != std::string_view::npos && !restarted.exchange(true)) {
        EXPECT_TRUE(node_.Start().ok());
      }
    });
    RpcResult<int64_t> r = c->GetBlockCount();
    // The sink is removed before the assertions, so later log lines cannot reach a lambda holding
    // references to this scope.
    log::SetSinkForTesting(nullptr);
    EXPECT_TRUE(r.ok()) << r.status().message();
  }
  EXPECT_TRUE(restarted.load());
  EXPECT_EQ(c->Stats().reconnects, 1u);
}

// A node error reply and a response timeout both fail at once: one node call each and no
// reconnects, even on the retrying chain.
TEST_F(ReconnectTest, NodeErrorsAndTimeoutsAreNotRetried) {
  ClientOptions o = Options("doge");
  o.response_timeout = 50ms;
  auto c = MustCreate(o);
  node_.InjectFault("getblockhash", FakeFault::RpcError(-8, "Block height out of range"));
  EXPECT_TRUE(c->GetBlockHash(0).IsNodeError(-8));
  node_.InjectFault("getblockcount", FakeFault::Delay(10s));
  EXPECT_EQ(c->GetBlockCount().kind(), FailureKind::kTimeout);
  EXPECT_EQ(node_.CallCount("getblockhash"), 1);
  EXPECT_EQ(node_.CallCount("getblockcount"), 1);
  EXPECT_EQ(c->Stats().reconnects, 0u);
}

// A "doge" client opens its connection while being created and reuses it. A "btc" client opens
// nothing until a call needs it, unless `connect_on_create` is set.
TEST_F(ReconnectTest, ConnectAtCreation) {
  // The doge client connects while it is created and the first call reuses that connection.
  auto doge = MustCreate(Options("doge"));
  EXPECT_EQ(doge->Stats().connections_opened, 1u);
  EXPECT_TRUE(doge->GetBlockCount().ok());
  EXPECT_EQ(doge->Stats().connections_opened, 1u);
  EXPECT_EQ(node_.ConnectionsAccepted(), 1);
  auto btc = MustCreate(Options("btc"));
  EXPECT_EQ(btc->Stats().connections_opened, 0u);

  // With the node down, a retrying client is still created with one warning, and a plain btc
  // client is still created. Forcing a connect at creation turns the refusal into a `kUnavailable`
  // error.
  node_.Stop();
  {
    LogCapture logs;
    EXPECT_NE(MustCreate(Options("doge")), nullptr) << "reconnecting clients start anyway";
    ASSERT_EQ(logs.Lines().size(), 1u);
    EXPECT_NE(logs.Lines()[0].find("[WARN] doge rpc: connect to " + node_.host() +
                                   ": Connection refused; calls will keep trying"),
              std::string::npos)
        << logs.Lines()[0];
  }
  EXPECT_NE(MustCreate(Options("btc")), nullptr);
  ClientOptions strict = Options("btc");
  strict.connect_on_create = true;
  Result<std::unique_ptr<Client>> failed = Client::Create(strict);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.status().code(), StatusCode::kUnavailable);
  EXPECT_EQ(failed.status().message(),
            "rpc client btc: connect to " + node_.host() + ": Connection refused");
}

// Every failure a client can meet, with a password that must show up nowhere.
TEST(CredentialsTest, PasswordAppearsInNoErrorTextOrLogLine) {
  const std::string user = "alice";
  const std::string password = "Pa55-w0rd-S3cret";
  // The "user:password" pair in base64 is what would travel in an HTTP Basic header; it must leak
  // no more than the plain password.
  const std::string encoded = Base64Encode(user + ":" + password);
  FakeChainNodeOptions node_options;
  node_options.user = user;
  node_options.password = password;
  FakeChainNode node(node_options);
  node.AddBlock(SampleBlock(0));

  std::vector<std::string> texts;
  LogCapture logs;
  // Fast settings make each failure finish quickly. The lambda records either the creation error
  // or the call's error, so every scenario adds exactly one text.
  auto run = [&](ClientOptions o, auto&& call) {
    o.reconnect_backoff = 1ms;
    o.reconnect_attempts = 1;
    o.response_timeout = 50ms;
    Result<std::unique_ptr<Client>> c = Client::Create(o);
    if (!c.ok()) {
      texts.push_back(c.status().message());
      return;
    }
    auto r = call(**c);
    texts.push_back(r.status().message());
  };
  auto count = [](Client& c) { return c.GetBlockCount(); };
  ClientOptions base = OptionsForChain(node.Config(), "doge");

  ClientOptions wrong_user = base;
  // A wrong user name paired with the right password, so only the pairing is wrong.
  wrong_user.user = "mallory";  // the password is right, the pair is not
  run(wrong_user, count);
  // The node echoes the password inside its own error text, so the client must scrub it from node
  // messages too.
  node.InjectFault("getblockcount", FakeFault::RpcError(-1, "bad: " + password), 1);
  run(base, count);
  node.InjectFault("getblockcount", FakeFault::Http(500, "echo " + encoded + " " + password), 1);
  run(base, count);
  node.InjectFault("getblockcount", FakeFault::Delay(10s), 1);
  run(base, count);
  // With no count, the drop fault stays until it is cleared.
  node.InjectFault("getblockcount", FakeFault::Drop());
  run(base, count);
  node.ClearFaults();
  ClientOptions tls = base;
  // Enabling TLS against the node makes the connection fail during setup.
  tls.disable_tls = false;
  run(tls, count);
  ClientOptions in_host = base;
  // Credentials embedded in the host string must not appear in messages that name the host.
  in_host.host = user + ":" + password + "@" + node.host();
  run(in_host, count);
  node.Stop();
  run(base, count);

  // Eight scenarios give eight texts. Each must be non-empty, which shows every scenario failed
  // with a message, and none may contain the password or its encoded form.
  ASSERT_EQ(texts.size(), 8u);
  std::vector<std::string> all = texts;
  for (const std::string& line : logs.Lines()) all.push_back(line);
  for (const std::string& t : all) {
    EXPECT_FALSE(t.empty());
    EXPECT_EQ(t.find(password), std::string::npos) << t;
    EXPECT_EQ(t.find(encoded), std::string::npos) << t;
  }
}

}  // namespace
}  // namespace kiv::rpc
