// The circuit relay v2 client against a js-libp2p relay on loopback: a node that holds a slot
// is reached through the relay at its /p2p-circuit address (Noise and Yamux over the relayed
// stream), the relay's data limit ends the relayed connection, and the reachability wiring
// holds no slot while the node is public and takes one once it is private.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include "p2p/host_reachability.h"
#include "p2p/js_peer.h"
#include "p2p/libp2p/hole_punch.h"
#include "p2p/libp2p/length_prefixed.h"
#include "p2p/libp2p/relay_client.h"
#include "p2p/swarm_fixture.h"

namespace kiv::p2p {
namespace {

using namespace std::chrono_literals;

const std::string kEcho = "/kiv/test/echo/1.0.0";

bool Relayed(const Multiaddr& a) {
  return a.ToString().find("/p2p-circuit") != std::string::npos;
}

class RelayJsTest : public testing::SwarmFixture {
 protected:
  void SetUp() override { KIV_SKIP_WITHOUT_JS_PEER(); }

  Awaitable<std::optional<PeerAddrInfo>> StartRelay(testing::JsPeer& js) {
    auto ready = co_await js.Next("ready");
    if (!ready.ok()) {
      ADD_FAILURE() << ready.status().message();
      co_return std::nullopt;
    }
    co_return *SplitPeerAddr(*Multiaddr::Parse((**ready)["addrs"][0].GetString()));
  }

  // The peers holding a slot on the js relay.
  Awaitable<std::vector<std::string>> Reservations(testing::JsPeer& js) {
    std::vector<std::string> out;
    (void)co_await js.Send(R"({"cmd":"reservations"})");
    auto e = co_await js.Next("reservations");
    if (e.ok()) {
      for (const auto& p : (**e)["peers"].GetArray()) out.push_back(p.GetString());
    }
    co_return out;
  }

  // A relay client on `listener` holding a slot on `relay`, and one on `dialer` to dial
  // through it; empty when no slot came.
  Awaitable<std::vector<std::shared_ptr<RelayClient>>> HoldSlot(std::shared_ptr<Swarm> listener,
                                                                std::shared_ptr<Swarm> dialer,
                                                                const PeerAddrInfo& relay) {
    const std::vector<PeerAddrInfo> relays = {relay};
    auto held = std::make_shared<RelayClient>(listener, relays);
    auto through = std::make_shared<RelayClient>(dialer, relays);
    held->Register();
    through->Register();
    held->SetReserving(true);
    const bool slot = co_await Eventually([&] { return held->num_slots() == 1; });
    EXPECT_TRUE(slot);
    if (!slot) co_return std::vector<std::shared_ptr<RelayClient>>{};
    co_return std::vector<std::shared_ptr<RelayClient>>{held, through};
  }

  // Echoes `size` bytes over a new stream; whether they all came back.
  static Awaitable<bool> Echo(Swarm& from, const PeerId& to, size_t size) {
    std::vector<std::string> protocols = {kEcho};
    auto stream = co_await from.NewStream(to, std::move(protocols));
    if (!stream.ok()) co_return false;
    Bytes data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7);
    if (!(co_await (*stream)->WriteAll(data)).ok()) co_return false;
    if (!(co_await (*stream)->CloseWrite()).ok()) co_return false;
    Bytes back(size);
    if (!(co_await ReadExact(**stream, back)).ok()) co_return false;
    co_return back == data;
  }
};

TEST_F(RelayJsTest, TwoNodesReachEachOtherThroughTheRelayWithinItsLimits) {
  testing::JsPeer js(io_);
  ASSERT_TRUE(js.Start(std::vector<std::string>{"--relay"}).ok());
  auto listener = NewSwarm();
  auto dialer = NewSwarm();
  listener->SetStreamHandler(kEcho, testing::EchoHandler());
  Run([&]() -> Awaitable<void> {
    auto relay = co_await StartRelay(js);
    if (!relay) co_return;
    auto clients = co_await HoldSlot(listener, dialer, *relay);
    if (clients.empty()) co_return;
    auto held = clients[0];
    const std::vector<std::string> want_listener = {listener->id().ToString()};
    EXPECT_EQ(co_await Reservations(js), want_listener);

    // The slot's address is told to peers.
    std::optional<Multiaddr> circuit;
    for (const Multiaddr& a : listener->Addrs()) {
      if (Relayed(a)) circuit = a;
    }
    if (!circuit) {
      ADD_FAILURE() << "no /p2p-circuit address announced";
      co_return;
    }
    EXPECT_EQ(*circuit, relay->addrs[0].Encapsulate(*Multiaddr::Parse(
                            "/p2p/" + relay->id.ToString() + "/p2p-circuit")));

    // Dialled through the relay: the connection is secured end to end with the listener.
    PeerAddrInfo through_relay;
    through_relay.id = listener->id();
    through_relay.addrs.push_back(*circuit);
    Status s = co_await dialer->Connect(through_relay);
    EXPECT_TRUE(s.ok()) << s.message();
    EXPECT_TRUE(co_await Echo(*dialer, listener->id(), 4096));
    EXPECT_TRUE(co_await Eventually([&] { return listener->IsConnected(dialer->id()); }));

    // The relay allows 128 KiB each way: more ends the relayed connection, not the relay one.
    EXPECT_FALSE(co_await Echo(*dialer, listener->id(), 256 * 1024));
    EXPECT_TRUE(co_await Eventually([&] { return !dialer->IsConnected(listener->id()); }));
    EXPECT_TRUE(dialer->IsConnected(relay->id));

    // Turned off, the slot is no longer told.
    held->SetReserving(false);
    EXPECT_EQ(held->num_slots(), 0u);
    const std::vector<Multiaddr> told = listener->Addrs();
    EXPECT_TRUE(std::none_of(told.begin(), told.end(), Relayed));
    (void)co_await js.Send(R"({"cmd":"stop"})");
  });
}

TEST_F(RelayJsTest, HoldsNoSlotWhilePublicAndOneOncePrivate) {
  testing::JsPeer js(io_);
  ASSERT_TRUE(js.Start(std::vector<std::string>{"--relay"}).ok());
  auto autonat_server = NewSwarm();
  auto service = std::make_shared<AutonatService>(SwarmDialBack(autonat_server));
  service->Register(*autonat_server);
  auto node = NewSwarm();
  auto hidden = NewUnreachableSwarm();
  std::vector<std::shared_ptr<ReachabilityServices>> running;
  Run([&]() -> Awaitable<void> {
    auto relay = co_await StartRelay(js);
    if (!relay) co_return;
    NATOptionSet nat;
    nat.static_relays = {*relay};
    nat.auto_relay = true;
    ReachabilityTuning fast;
    fast.client.first_delay = 100ms;
    const std::vector<std::shared_ptr<Swarm>> nodes = {node, hidden};
    for (const auto& swarm : nodes) {
      EXPECT_TRUE((co_await swarm->Connect(InfoOf(*autonat_server))).ok());
      running.push_back(StartReachability(swarm, nat, false, fast));
    }
    EXPECT_TRUE(co_await Eventually(
        [&] { return running[0]->autonat_client->reachability() == Reachability::kPublic; }));
    EXPECT_TRUE(co_await Eventually(
        [&] { return running[1]->relay_client->num_slots() == 1; }, 10s));
    EXPECT_EQ(running[1]->autonat_client->reachability(), Reachability::kPrivate);
    EXPECT_EQ(running[0]->relay_client->num_slots(), 0u);
    const std::vector<std::string> want_hidden = {hidden->id().ToString()};
    EXPECT_EQ(co_await Reservations(js), want_hidden);
    for (auto& r : running) r->Stop();
    (void)co_await js.Send(R"({"cmd":"stop"})");
  });
}

TEST_F(RelayJsTest, HolePunchingReplacesTheRelayedConnectionWithADirectOne) {
  testing::JsPeer js(io_);
  ASSERT_TRUE(js.Start(std::vector<std::string>{"--relay"}).ok());
  auto listener = NewSwarm();
  auto dialer = NewSwarm();
  listener->SetStreamHandler(kEcho, testing::EchoHandler());
  HolePunchOptions quick;
  quick.identify_wait = 300ms;
  auto listener_punch = std::make_shared<HolePuncher>(listener, quick);
  auto dialer_punch = std::make_shared<HolePuncher>(dialer, quick);
  listener_punch->Register();
  dialer_punch->Register();
  Run([&]() -> Awaitable<void> {
    auto relay = co_await StartRelay(js);
    if (!relay) co_return;
    auto clients = co_await HoldSlot(listener, dialer, *relay);
    if (clients.empty()) co_return;
    auto held = clients[0];
    const std::vector<Multiaddr> circuits = held->CircuitAddrs();
    if (circuits.empty()) co_return;
    PeerAddrInfo through_relay;
    through_relay.id = listener->id();
    through_relay.addrs = circuits;
    EXPECT_TRUE((co_await dialer->Connect(through_relay)).ok());
    auto first = dialer->RemoteAddr(listener->id());
    EXPECT_TRUE(first && Relayed(*first));

    auto direct = [](const Swarm& s, const PeerId& p) {
      auto a = s.RemoteAddr(p);
      return a && !Relayed(*a);
    };
    EXPECT_TRUE(co_await Eventually([&] { return direct(*dialer, listener->id()); }, 10s));
    EXPECT_TRUE(co_await Eventually([&] { return direct(*listener, dialer->id()); }, 10s));
    // The direct connection carries what the relay's limit would have cut off.
    EXPECT_TRUE(co_await Echo(*dialer, listener->id(), 256 * 1024));
    EXPECT_TRUE(co_await Eventually([&] { return dialer->NumConnections() == 2; }));  // relay + peer
    (void)co_await js.Send(R"({"cmd":"stop"})");
  });
}

}  // namespace
}  // namespace kiv::p2p
