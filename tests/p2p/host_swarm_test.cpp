// The host start-up with the real swarm: bootstrap over TCP + Noise + Yamux, and the DHT
// walking from the bootstrap peer to a peer it only learns about from that peer's answer.
#include <gtest/gtest.h>

#include <algorithm>

#include "p2p/host_bootstrap.h"
#include "p2p/host_factory.h"
#include "p2p/host_init.h"
#include "p2p/host_node.h"
#include "p2p/swarm_fixture.h"
#include "p2p/sync_config.h"
#include "support/temp_dir.h"

namespace kiv::p2p {
namespace {

using namespace std::chrono_literals;

class HostSwarmTest : public testing::SwarmFixture {
 protected:
  void SetUp() override {
    ResetForTesting();
    ResetHostForTesting();
  }
  void TearDown() override {
    ResetHostForTesting();
    ResetForTesting();
  }

  // A DHT server on `swarm` that knows its peers' listen addresses from Identify.
  std::shared_ptr<KadDht> ServeDht(const std::shared_ptr<Swarm>& swarm) {
    KadOptions opts;
    opts.mode = KadMode::kServer;
    opts.query_timeout = 3s;
    std::weak_ptr<Swarm> weak = swarm;
    opts.peer_addrs = [weak](const PeerId& p) {
      auto s = weak.lock();
      auto rec = s ? s->Peer(p) : std::nullopt;
      return rec ? rec->listen_addrs : std::vector<Multiaddr>{};
    };
    auto dht = NewKadDht(swarm, opts).value();
    dhts_.push_back(dht);
    return dht;
  }

  kiv::testing::TempDir dir_;
  std::vector<std::shared_ptr<KadDht>> dhts_;
};

TEST_F(HostSwarmTest, BootstrapsThroughTheSwarmAndTheDhtFindsPeersOfPeers) {
  std::shared_ptr<Swarm> boot = NewSwarm(), far = NewSwarm();
  ServeDht(boot);
  ServeDht(far);
  const std::string boot_addr =
      boot->ListenAddrs().at(0).ToString() + "/p2p/" + boot->id().ToString();
  SetConfigPath(dir_.WriteFile("p2p.json", R"({"p2p_bootstrap_nodes": [")" + boot_addr + "\"]}"));
  ASSERT_TRUE(ReloadConfig().ok());
  auto ctx = RunContext::Background(io_.get_executor());

  Run([&]() -> Awaitable<void> {
    EXPECT_TRUE((co_await far->Connect(InfoOf(*boot))).ok());
    HostDeps deps;
    deps.new_host = DefaultHostFactory();
    deps.port_mapping = false;  // nothing past loopback
    deps.kad.query_timeout = 3s;
    UseSwarmPeerKnowledge(deps.kad);
    Status st = InitHost(ctx, dir_.str(), deps);
    EXPECT_TRUE(st.ok()) << st.message();
    std::shared_ptr<Host> node = currentNode();
    if (node) {
      EXPECT_TRUE(co_await Eventually([&] { return node->IsConnected(boot->id()); }));
      // Wait for Identify on both sides, so the bootstrap peer can tell where `far` listens.
      EXPECT_TRUE(co_await Eventually([&] {
        auto rec = boot->Peer(far->id());
        return rec && rec->identified && !rec->listen_addrs.empty();
      }));
      std::vector<PeerId> found = co_await currentDht()->GetClosestPeers(node->id().bytes());
      std::sort(found.begin(), found.end());
      std::vector<PeerId> want = {boot->id(), far->id()};
      std::sort(want.begin(), want.end());
      EXPECT_EQ(found, want);
      EXPECT_TRUE(node->IsConnected(far->id()));
    }
    ctx->Cancel();
    for (auto& d : dhts_) d->Close();
    if (auto dht = currentDht()) dht->Close();
    if (node) node->Close();
    co_await Sleep(50ms);
  });
  EXPECT_FALSE(bootstrapLoopRunning());
}

}  // namespace
}  // namespace kiv::p2p
