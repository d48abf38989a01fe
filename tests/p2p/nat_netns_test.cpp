// Two home networks behind two NATs and a public network, in network namespaces this test
// makes: routers masquerade their LAN behind their public address and let in only answers.
// In the public namespace run a js-libp2p circuit relay and a Kiv node; one Kiv node sits in
// each home network. The home nodes learn from the public node's AutoNAT service that they are
// private, hold a slot on the relay and reach each other through it, then punch a hole through
// both NATs to a direct connection; the public node learns it is public and holds no slot.
// Skipped where namespaces cannot be made.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "p2p/host_reachability.h"
#include "p2p/js_peer.h"
#include "p2p/libp2p/length_prefixed.h"
#include "p2p/netns_lab.h"
#include "p2p/swarm_fixture.h"

namespace kiv::p2p {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using testing::NetnsLab;
using testing::NetnsLoop;

// One Kiv node: a swarm with its reachability services on a loop in its namespace.
struct Node {
  std::unique_ptr<NetnsLoop> loop;
  std::shared_ptr<Swarm> swarm;
  std::shared_ptr<ReachabilityServices> services;

  // Polls `done` on the node's loop every 100 ms until it holds or `timeout` passes.
  bool Eventually(std::function<bool(Node&)> done, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const bool held = loop->Do<bool>([&]() -> Awaitable<bool> { co_return done(*this); });
      if (held) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(100ms);
    }
  }
};

Awaitable<void> Sleep(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

const std::string kEcho = "/kiv/test/echo/1.0.0";

bool Relayed(const Multiaddr& a) { return a.ToString().find("/p2p-circuit") != std::string::npos; }

class NatNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = NetnsLab::Unavailable()) GTEST_SKIP() << "network namespaces: " << *why;
    KIV_SKIP_WITHOUT_JS_PEER();
  }

  void TearDown() override {
    for (Node* n : {&home_a_, &home_b_, &public_}) {
      if (!n->loop || !n->swarm) continue;
      n->loop->Do<void>([n]() -> Awaitable<void> {
        if (n->services) n->services->Stop();
        n->swarm->Close();
        co_await Sleep(200ms);  // what ran beside the swarm winds down
      });
    }
  }

  // The public network 10.99.1.0/24 (the relay and the public node at .10) reaches each
  // router's public side; home network N is 10.N.0.0/24 behind its router at 10.N.0.1.
  void BuildNetworks() {
    for (const char* role : {"pub", "ra", "rb", "ha", "hb"}) ASSERT_TRUE(lab_.Add(role).ok());
    auto wan_a = lab_.Link("pub", "10.99.1.10/24", "ra", "10.99.1.1/24");
    ASSERT_TRUE(wan_a.ok()) << wan_a.status().message();
    auto wan_b = lab_.Link("pub", "10.99.2.10/24", "rb", "10.99.2.1/24");
    ASSERT_TRUE(wan_b.ok()) << wan_b.status().message();
    ASSERT_TRUE(lab_.Link("ra", "10.1.0.1/24", "ha", "10.1.0.2/24").ok());
    ASSERT_TRUE(lab_.Link("rb", "10.2.0.1/24", "hb", "10.2.0.2/24").ok());
    ASSERT_TRUE(lab_.Exec("pub", "sysctl -qw net.ipv4.ip_forward=1").ok());
    ASSERT_TRUE(lab_.Exec("ra", "ip route add default via 10.99.1.10").ok());
    ASSERT_TRUE(lab_.Exec("rb", "ip route add default via 10.99.2.10").ok());
    ASSERT_TRUE(lab_.Exec("ha", "ip route add default via 10.1.0.1").ok());
    ASSERT_TRUE(lab_.Exec("hb", "ip route add default via 10.2.0.1").ok());
    ASSERT_TRUE(lab_.MakeNatRouter("ra", wan_a->second).ok());
    ASSERT_TRUE(lab_.MakeNatRouter("rb", wan_b->second).ok());
  }

  void StartNode(Node& node, const std::string& role, const std::string& listen) {
    node.loop = std::make_unique<NetnsLoop>(lab_.Path(role));
    ASSERT_TRUE(node.loop->entered().ok()) << node.loop->entered().message();
    node.swarm = node.loop->Do<std::shared_ptr<Swarm>>([&]() -> Awaitable<std::shared_ptr<Swarm>> {
      SwarmOptions o;
      o.identity = *Ed25519PrivateKey::Generate();
      o.listen_addrs = {*Multiaddr::Parse(listen)};
      o.connect_timeout = o.negotiation_timeout = o.noise_timeout = o.identify_timeout = 5s;
      o.dial_backoff_base = 200ms;
      auto swarm = Swarm::Create(co_await asio::this_coro::executor, std::move(o));
      EXPECT_TRUE(swarm.ok()) << swarm.status().message();
      co_return swarm.ok() ? *swarm : nullptr;
    });
    ASSERT_TRUE(node.swarm);
  }

  // Connects to `peers` (as its bootstrap list would), then starts reachability with the
  // relay as its static relay.
  void Join(Node& node, const std::vector<PeerAddrInfo>& peers) {
    node.loop->Do<void>([&]() -> Awaitable<void> {
      for (const PeerAddrInfo& p : peers) {
        Status s = co_await node.swarm->Connect(p);
        EXPECT_TRUE(s.ok()) << "to " << p.id.ToString() << ": " << s.message();
      }
      NATOptionSet nat;
      nat.static_relays = {relay_};
      nat.auto_relay = true;
      ReachabilityTuning fast;
      fast.client.first_delay = 300ms;
      fast.client.retry_interval = 1s;
      fast.client.request_timeout = 15s;  // a dial back to a NAT that drops it takes the 5 s connect timeout
      fast.relay.step_timeout = 5s;
      fast.relay.retry_interval = 1s;
      node.services = StartReachability(node.swarm, nat, false, fast);
    });
  }

  static PeerAddrInfo InfoOf(Node& node) {
    return node.loop->Do<PeerAddrInfo>([&]() -> Awaitable<PeerAddrInfo> {
      co_return PeerAddrInfo{node.swarm->id(), node.swarm->ListenAddrs()};
    });
  }

  NetnsLab lab_;
  NetnsLoop js_loop_{""};
  PeerAddrInfo relay_;
  Node home_a_, home_b_, public_;
};

TEST_F(NatNetnsTest, PrivateHomeNodesMeetThroughTheRelayThenDirectlyThePublicNodeIsPublic) {
  BuildNetworks();
  if (HasFatalFailure()) return;

  testing::JsPeer relay(js_loop_.io());
  relay.SetNetworkNamespace(lab_.Path("pub"));
  ASSERT_TRUE(relay.Start(std::vector<std::string>{"--relay", "--listen", "/ip4/10.99.1.10/tcp/0"}).ok());
  using Event = Result<std::shared_ptr<rapidjson::Document>>;
  auto ready = js_loop_.Do<Event>([&]() -> Awaitable<Event> { co_return co_await relay.Next("ready"); });
  ASSERT_TRUE(ready.ok()) << ready.status().message();
  relay_ = *SplitPeerAddr(*Multiaddr::Parse((**ready)["addrs"][0].GetString()));

  // The public node listens on the public address; the home nodes on every address they have,
  // as a node behind a NAT does, so their peers test the address they see them come from.
  StartNode(public_, "pub", "/ip4/10.99.1.10/tcp/0");
  StartNode(home_a_, "ha", "/ip4/0.0.0.0/tcp/0");
  StartNode(home_b_, "hb", "/ip4/0.0.0.0/tcp/0");
  if (HasFatalFailure()) return;
  const PeerAddrInfo public_info = InfoOf(public_);
  Join(public_, {relay_});
  Join(home_a_, {relay_, public_info});
  Join(home_b_, {relay_, public_info});

  const auto reachability = [](Node& n) { return n.services->autonat_client->reachability(); };
  EXPECT_TRUE(public_.Eventually([&](Node& n) { return reachability(n) == Reachability::kPublic; }, 20s));
  EXPECT_TRUE(home_a_.Eventually([&](Node& n) { return reachability(n) == Reachability::kPrivate; }, 20s));
  EXPECT_TRUE(home_b_.Eventually([&](Node& n) { return reachability(n) == Reachability::kPrivate; }, 20s));

  // Private, the home nodes take a slot on the relay; the public node needs none.
  const auto slots = [](Node& n) { return n.services->relay_client->num_slots(); };
  EXPECT_TRUE(home_a_.Eventually([&](Node& n) { return slots(n) == 1; }, 15s));
  EXPECT_TRUE(home_b_.Eventually([&](Node& n) { return slots(n) == 1; }, 15s));
  EXPECT_EQ(public_.loop->Do<size_t>([&]() -> Awaitable<size_t> { co_return slots(public_); }), 0u);

  // Home node A reaches home node B at B's /p2p-circuit address, and a stream between them
  // carries data both ways.
  home_b_.loop->Do<void>([&]() -> Awaitable<void> {
    home_b_.swarm->SetStreamHandler(kEcho, testing::EchoHandler());
    co_return;
  });
  const std::vector<Multiaddr> circuits = home_b_.loop->Do<std::vector<Multiaddr>>(
      [&]() -> Awaitable<std::vector<Multiaddr>> {
        co_return home_b_.services->relay_client->CircuitAddrs();
      });
  ASSERT_FALSE(circuits.empty());
  const PeerId b_id = home_b_.swarm->id();
  const auto connected = home_a_.loop->Do<std::optional<Multiaddr>>(
      [&]() -> Awaitable<std::optional<Multiaddr>> {
        PeerAddrInfo through_relay{b_id, circuits};
        Status s = co_await home_a_.swarm->Connect(through_relay);
        EXPECT_TRUE(s.ok()) << s.message();
        co_return home_a_.swarm->RemoteAddr(b_id);
      });
  ASSERT_TRUE(connected.has_value());
  EXPECT_TRUE(Relayed(*connected)) << connected->ToString();
  const bool echoed = home_a_.loop->Do<bool>([&]() -> Awaitable<bool> {
    std::vector<std::string> protocols = {kEcho};
    auto stream = co_await home_a_.swarm->NewStream(b_id, std::move(protocols));
    if (!stream.ok()) co_return false;
    const Bytes data(1024, 0x5a);
    if (!(co_await (*stream)->WriteAll(data)).ok()) co_return false;
    if (!(co_await (*stream)->CloseWrite()).ok()) co_return false;
    Bytes back(data.size());
    if (!(co_await ReadExact(**stream, back)).ok()) co_return false;
    co_return back == data;
  });
  EXPECT_TRUE(echoed);
  const PeerId a_id = home_a_.swarm->id();
  EXPECT_TRUE(home_b_.Eventually([&](Node& n) { return n.swarm->IsConnected(a_id); }, 5s));

  // Hole punching: both dial each other from their listen ports at once, the two NATs let
  // the crossing packets through, and the direct connection replaces the relayed one.
  const auto direct_to = [](const PeerId& peer) {
    return [peer](Node& n) {
      auto remote = n.swarm->RemoteAddr(peer);
      return remote && !Relayed(*remote);
    };
  };
  EXPECT_TRUE(home_a_.Eventually(direct_to(b_id), 20s));
  EXPECT_TRUE(home_b_.Eventually(direct_to(a_id), 5s));
  const auto remote_of_b = home_a_.loop->Do<std::optional<Multiaddr>>(
      [&]() -> Awaitable<std::optional<Multiaddr>> { co_return home_a_.swarm->RemoteAddr(b_id); });
  ASSERT_TRUE(remote_of_b.has_value());
  // B's router's public address: the connection crossed both NATs.
  EXPECT_EQ(remote_of_b->components()[0].ValueText(), "10.99.2.1") << remote_of_b->ToString();

  js_loop_.Do<void>([&]() -> Awaitable<void> { (void)co_await relay.Send(R"({"cmd":"stop"})"); });
}

}  // namespace
}  // namespace kiv::p2p
