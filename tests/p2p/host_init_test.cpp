/*
 * Tests for `InitHost`, which loads the identity, lists interfaces, builds the announce addresses
 * and creates the host through `HostDeps`. On success it installs the host as the current node,
 * starts a DHT and the bootstrap loop, and tries mDNS. The fixture replaces the interface lister
 * and the host factory with fakes that record the `HostOptions` they receive. The tests then check
 * the options, the current node and the DHT, and the logged start-up lines.
 */
#include "p2p/host_init.h"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <mutex>

#include "common/files.h"
#include "common/log.h"
#include "p2p/fake_host.h"
#include "p2p/host_bootstrap.h"
#include "p2p/host_identity.h"
#include "p2p/host_node.h"
#include "p2p/sync_config.h"
#include "support/temp_dir.h"

namespace kiv::p2p {
namespace {

// The default `deps_` succeed, and single cases swap in failing functions.
class InitHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both the config state and the current host are cleared, since `InitHost` sets both.
    ResetForTesting();
    ResetHostForTesting();
    log::SetSinkForTesting([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
    // Loopback only, so no bootstrap address can fall inside a local network and the listen set
    // stays the wildcard pair.
    deps_.list_interfaces = [] {
      return Result<std::vector<InterfaceAddr>>(std::vector<InterfaceAddr>{{"127.0.0.1", 8}});
    };
    // Keeps a pointer to the fake it builds, so tests can compare it with `currentNode()` and read
    // its dial counters.
    deps_.new_host = [this](const HostOptions& opts, boost::asio::any_io_executor) {
      seen_ = opts;
      ++hosts_built_;
      host_ = std::make_shared<testing::FakeHost>(io_);
      return Result<std::shared_ptr<Host>>(std::shared_ptr<Host>(host_));
    };
    ctx_ = RunContext::Background(io_.get_executor());
  }
  // Cancels the context and closes the DHT first, then runs the io_context briefly so background
  // tasks can finish before the host is reset.
  void TearDown() override {
    ctx_->Cancel();
    if (auto dht = currentDht()) dht->Close();
    io_.run_for(std::chrono::milliseconds(50));
    ResetHostForTesting();
    log::SetSinkForTesting(nullptr);
    ResetForTesting();
  }

  void Configure(const std::string& json) {
    SetConfigPath(dir_.WriteFile("p2p.json", json));
    ASSERT_TRUE(ReloadConfig().ok());
  }
  // True if any captured line contains `line` as a substring.
  bool Logged(const std::string& line) {
    std::lock_guard lock(mu_);
    for (const auto& l : lines_)
      if (l.find(line) != std::string::npos) return true;
    return false;
  }

  boost::asio::io_context io_;
  std::shared_ptr<RunContext> ctx_;
  kiv::testing::TempDir dir_;
  HostDeps deps_;
  std::optional<HostOptions> seen_;
  int hosts_built_ = 0;
  std::shared_ptr<testing::FakeHost> host_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Each case makes every later step fail as well. The message shows which step ran first, which
// fixes the order: identity, interfaces, announce addresses, host.
TEST_F(InitHostTest, FailsInTheOrderOfItsSteps) {
  struct Case {
    const char* name;
    std::string json;
    std::string identity;  // identity.key content, "" for none
    bool interfaces_fail;
    bool host_fails;
    std::string want;
  } cases[] = {
      {"identity", "{}", "0801", true, true, "identity: "},
      {"interfaces", R"({"p2p_announce_addrs": ["/ip4/1.2.3.4/tcp/4001"]})", "", true, true,
       "ListInterfaceAddrs: permission denied"},
      {"announce without port", R"({"p2p_announce_addrs": ["/ip4/1.2.3.4/tcp/4001"]})", "", false,
       true, "announce addrs: p2p_announce_addrs requires p2p_listen_port > 0"},
      {"announce on another port",
       R"({"p2p_listen_port": 4001, "p2p_announce_addrs": ["/ip4/1.2.3.4/tcp/4002"]})", "", false,
       true, "announce addrs: announce addr \"/ip4/1.2.3.4/tcp/4002\" must use tcp port 4001"},
      {"host", "{}", "", false, true, "NewHost: swarm unavailable"},
  };
  for (const Case& c : cases) {
    kiv::testing::TempDir data;
    if (!c.identity.empty()) data.WriteFile("identity.key", c.identity);
    Configure(c.json);
    // A copy per case, so the failing functions set here do not stay in `deps_` for later cases.
    HostDeps deps = deps_;
    if (c.interfaces_fail)
      deps.list_interfaces = [] {
        return Result<std::vector<InterfaceAddr>>(Status::IOError("permission denied"));
      };
    if (c.host_fails)
      deps.new_host = [](const HostOptions&, boost::asio::any_io_executor) {
        return Result<std::shared_ptr<Host>>(Status::Unavailable("swarm unavailable"));
      };
    // A fresh data directory per case, so an identity written by one case is not loaded by the
    // next.
    Status st = InitHost(ctx_, data.str(), deps);
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.message().substr(0, c.want.size()), c.want) << c.name << ": " << st.message();
    // A failed start leaves no node installed.
    EXPECT_EQ(currentNode(), nullptr) << c.name;
  }
}

// The only bootstrap entry is on 127.0.0.1. That is loopback, so the listen set stays the wildcard
// pair on 4001 while the peer is still dialled.
TEST_F(InitHostTest, BuildsTheHostFromTheConfigurationAndStartsTheBackgroundTasks) {
  const PeerId boot = testing::RandomPeerId();
  Configure(R"({"p2p_listen_port": 4001, "p2p_enable_relay": true,
                "p2p_announce_addrs": ["  ", "/ip4/1.2.3.4/tcp/4001"],
                "p2p_bootstrap_nodes": ["/ip4/127.0.0.1/tcp/4001/p2p/)" +
            boot.ToString() + R"("]})");
  // The data directory does not exist yet, and the identity is created there.
  ASSERT_TRUE(InitHost(ctx_, dir_.str() + "/data", deps_).ok());

  ASSERT_TRUE(seen_);
  EXPECT_EQ(currentNode(), host_);
  EXPECT_EQ(PeerId::FromPublicKey(seen_->identity.public_key()),
            PeerId::FromPublicKey(loadOrCreateIdentity(dir_.str() + "/data").value().public_key()));
  std::vector<std::string> listen;
  for (const auto& a : seen_->listen_addrs) listen.push_back(a.ToString());
  EXPECT_EQ(listen, (std::vector<std::string>{"/ip4/0.0.0.0/tcp/4001", "/ip6/::/tcp/4001"}));
  // Port mapping is on when `deps_` does not turn it off.
  EXPECT_TRUE(seen_->port_mapping);
  ASSERT_EQ(seen_->nat.static_relays.size(), 1u);
  ASSERT_TRUE(seen_->addr_factory);
  // The blank announce entry is dropped and the one real address remains.
  EXPECT_EQ(seen_->addr_factory({})[0].ToString(), "/ip4/1.2.3.4/tcp/4001");
  ASSERT_NE(currentDht(), nullptr);
  EXPECT_FALSE(currentDht()->IsServing());  // automatic mode starts as a client

  // Lets the background tasks started by `InitHost` run before their log lines and dials are
  // checked.
  io_.run_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(Logged("mdns: skipped (zeroconf dependency not available)"));
  EXPECT_TRUE(bootstrapLoopRunning());
  // One dial, and it succeeds on attempt 1.
  EXPECT_EQ(host_->dials[boot], 1);
  EXPECT_TRUE(Logged("p2p: bootstrap connected " + boot.ToString() + " on attempt 1"));
}

// An empty announce list leaves the factory unset and the listen port at 0.
TEST_F(InitHostTest, NoAnnounceAddressesMeansNoFactoryAndAnyPort) {
  Configure(R"({"p2p_announce_addrs": []})");
  ASSERT_TRUE(InitHost(ctx_, dir_.str(), deps_).ok());
  ASSERT_TRUE(seen_);
  EXPECT_FALSE(seen_->addr_factory);
  // Every listen address uses TCP port "0".
  for (const auto& a : seen_->listen_addrs) EXPECT_EQ(a.ValueForProtocol(proto::kTcp), "0");
  EXPECT_TRUE(seen_->nat.static_relays.empty());
}

}  // namespace
}  // namespace kiv::p2p
