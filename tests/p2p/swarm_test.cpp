/*
 * Drives Swarm, the libp2p host, over loopback through whole scenarios: dialling with upgrade and
 * Identify, Identify push, refused and backed-off dials, shared and simultaneous dials,
 * reconnection through known addresses, protocol refusal, connection limits, listen addresses,
 * name resolution and closing. Each test makes its swarms through SwarmFixture and runs its steps
 * as one coroutine inside Run, which closes every swarm at the end. Connection observers record up
 * and down events into locals that are checked after Run returns. EchoRoundTrip and Ping show that
 * a connection still carries streams after each step.
 */
#include "p2p/libp2p/swarm.h"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "p2p/libp2p/identify.h"
#include "p2p/libp2p/length_prefixed.h"
#include "p2p/libp2p/ping.h"
#include "p2p/swarm_fixture.h"

namespace kiv::p2p {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

class SwarmTest : public testing::SwarmFixture {};

// The protocol under which the echo handler is registered.
const std::string kEcho = "/kiv/test/echo/1.0.0";

// Opens a kEcho stream, sends data, half-closes so the echo handler sees the end of its input,
// then reads back exactly as many bytes; the first failing step's status is returned.
Awaitable<Result<Bytes>> EchoRoundTrip(Host& host, const PeerId& peer, const Bytes& data) {
  std::vector<std::string> protocols = {kEcho};
  auto stream = co_await host.NewStream(peer, std::move(protocols));
  if (!stream.ok()) co_return stream.status();
  Status s = co_await (*stream)->WriteAll(data);
  if (!s.ok()) co_return s;
  s = co_await (*stream)->CloseWrite();
  if (!s.ok()) co_return s;
  Bytes back(data.size());
  s = co_await ReadExact(**stream, back);
  if (!s.ok()) co_return s;
  co_return back;
}

TEST_F(SwarmTest, DialUpgradesIdentifiesAndCarriesStreams) {
  auto a = NewSwarm(), b = NewSwarm();
  b->SetStreamHandler(kEcho, testing::EchoHandler());
  std::vector<std::pair<ConnectionEvent, bool>> seen_a, seen_b;
  // Each event is stored with its flag, true for up and false for down.
  a->AddConnectionObserver([&](const ConnectionEvent& e, bool up) { seen_a.push_back({e, up}); });
  b->AddConnectionObserver([&](const ConnectionEvent& e, bool up) { seen_b.push_back({e, up}); });

  Run([&]() -> Awaitable<void> {
    Status s = co_await a->Connect(InfoOf(*b));
    EXPECT_TRUE(s.ok()) << s.message();
    EXPECT_TRUE(a->IsConnected(b->id()));
    EXPECT_TRUE(co_await Eventually([&] { return b->IsConnected(a->id()); }));
    // One connection, one peer: a lists b and nobody else.
    EXPECT_EQ(a->ConnectedPeers(), std::vector<PeerId>{b->id()});

    // Each side asked the other on its own.
    EXPECT_TRUE(co_await Eventually([&] {
      auto pa = a->Peer(b->id()), pb = b->Peer(a->id());
      return pa && pa->identified && pb && pb->identified;
    }));
    auto about_b = a->Peer(b->id());
    // Identify carries b's agent version built from KIV_VERSION, its protocol version, listen
    // addresses and full protocol list, including Identify, Ping and the echo handler.
    EXPECT_EQ(about_b->agent_version, std::string("kiv/") + KIV_VERSION);
    EXPECT_EQ(about_b->protocol_version, "ipfs/0.1.0");
    EXPECT_EQ(about_b->listen_addrs, b->ListenAddrs());
    EXPECT_EQ(about_b->protocols, b->Protocols());
    for (const std::string& p :
         {std::string(kIdentifyProtocol), std::string(kPingProtocol), kEcho}) {
      EXPECT_NE(std::find(about_b->protocols.begin(), about_b->protocols.end(), p),
                about_b->protocols.end())
          << p;
    }
    // What b saw as a's address is a's end of the connection, which a learnt back.
    EXPECT_EQ(about_b->observed_addr.value_or(Multiaddr()).ValueForProtocol(proto::kIp4),
              "127.0.0.1");
    // Only the IP is checked on a's side, since the port b saw is a's outgoing one; b's observed
    // address is the listen address a dialled, so it matches exactly.
    EXPECT_EQ(b->Peer(a->id())->observed_addr, b->ListenAddrs()[0]);

    auto rtt = co_await Ping(*a, b->id());
    EXPECT_TRUE(rtt.ok()) << rtt.status().message();
    Bytes data(300000);
    // The pattern shifts every 2048 bytes through i >> 11, so bytes echoed out of order would not
    // compare equal: byte 0 is 0, byte 2048 is (14336 + 1) mod 256 = 1.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
    auto back = co_await EchoRoundTrip(*a, b->id(), data);
    EXPECT_TRUE(back.ok() && *back == data);
    // b may open streams on the same connection the other way.
    auto rtt_back = co_await Ping(*b, a->id());
    // b's ping runs on the same connection: each side still has exactly one.
    EXPECT_TRUE(rtt_back.ok()) << rtt_back.status().message();
    EXPECT_EQ(a->NumConnections(), 1u);
    EXPECT_EQ(b->NumConnections(), 1u);

    // After a closes, b must see the connection drop.
    a->Close();
    EXPECT_TRUE(co_await Eventually([&] { return !b->IsConnected(a->id()); }));
  });

  ASSERT_EQ(seen_a.size(), 1u);  // a's observers are done once a closes
  EXPECT_EQ(seen_a[0].first.peer, b->id());
  EXPECT_EQ(seen_a[0].first.direction, Direction::kOutbound);
  // a's outbound event records the address it dialled, b's listen address.
  EXPECT_EQ(seen_a[0].first.remote_addr, b->ListenAddrs()[0]);
  // b saw the inbound connection come up, then go down when a closed.
  ASSERT_EQ(seen_b.size(), 2u);
  EXPECT_EQ(seen_b[0].first.peer, a->id());
  EXPECT_EQ(seen_b[0].first.direction, Direction::kInbound);
  EXPECT_TRUE(seen_b[0].second);
  EXPECT_FALSE(seen_b[1].second);
}

TEST_F(SwarmTest, IdentifyPushChangesOnlyWhatItCarries) {
  auto a = NewSwarm(), b = NewSwarm();
  Run([&]() -> Awaitable<void> {
    (void)co_await a->Connect(InfoOf(*b));
    EXPECT_TRUE(co_await Eventually([&] {
      auto p = b->Peer(a->id());
      return p && p->identified;
    }));
    // a pushes an Identify update carrying only a protocol list.
    std::vector<std::string> push = {std::string(kIdentifyPushProtocol)};
    auto stream = co_await a->NewStream(b->id(), push);
    EXPECT_TRUE(stream.ok()) << stream.status().message();
    IdentifyMessage update;
    update.protocols = {"/kiv/new/1.0.0"};
    Status sent = co_await SendIdentify(**stream, update);
    EXPECT_TRUE(sent.ok()) << sent.message();
    auto about_a = b->Peer(a->id());
    // b replaces the protocols but keeps the agent version and listen addresses from the first
    // Identify.
    EXPECT_EQ(about_a->protocols, update.protocols);
    EXPECT_EQ(about_a->agent_version, std::string("kiv/") + KIV_VERSION);
    EXPECT_EQ(about_a->listen_addrs, a->ListenAddrs());
  });
}

TEST_F(SwarmTest, ConnectRefusals) {
  auto a = NewSwarm(), b = NewSwarm();
  Run([&]() -> Awaitable<void> {
    const struct {
      const char* name;
      PeerAddrInfo target;
      StatusCode code;
      std::string message_part;
    } cases[] = {
        {"ourselves", InfoOf(*a), StatusCode::kInvalidArgument, "our own peer ID"},
        {"no address",
         {*PeerId::Parse("12D3KooWQYhTNQdmr3ArTeUHRYzFg94BKyTkoWBDWez9kSCVe2Xo"), {}},
         StatusCode::kNotFound,
         "no addresses"},
        // Someone else listens where we expected the peer.
        {"other peer at the address",
         {*PeerId::Parse("12D3KooWPHJZkqwr6AKka74AeN7F83ecyvYm96uFjnF4KQMebaXx"), b->ListenAddrs()},
         StatusCode::kInvalidArgument,
         "peer ID mismatch"},
        {"not a TCP address",
         {*PeerId::Parse("12D3KooWLQgXgG4ue8nRfkyVmFM2VzBDQ4XVfRbKiH1B6s6sRvZD"),
          {*Multiaddr::Parse("/ip4/127.0.0.1/udp/4001")}},
         StatusCode::kInvalidArgument,
         "not a TCP address"},
    };
    // Each refusal must carry its code and part of its message; in the mismatch case b answers at
    // the address but its ID is not the one asked for. None may leave a connection open.
    for (const auto& c : cases) {
      Status s = co_await a->Connect(c.target);
      EXPECT_EQ(s.code(), c.code) << c.name << ": " << s.message();
      EXPECT_NE(s.message().find(c.message_part), std::string::npos)
          << c.name << ": " << s.message();
    }
    EXPECT_EQ(a->NumConnections(), 0u);
  });
}

TEST_F(SwarmTest, FailedDialBacksOffUntilClearedOrExpired) {
  // Back-off starts at 400 ms; b is closed so every real dial fails.
  auto a = NewSwarm([](SwarmOptions& o) { o.dial_backoff_base = 400ms; });
  auto b = NewSwarm();
  const PeerAddrInfo target = InfoOf(*b);
  b->Close();  // nobody listens there any more
  Run([&]() -> Awaitable<void> {
    Status first = co_await a->Connect(target);
    // The first dial really fails, so no back-off text yet; the second, inside the delay, is
    // refused with it.
    EXPECT_EQ(first.code(), StatusCode::kUnavailable) << first.message();
    EXPECT_EQ(first.message().find("backing off"), std::string::npos) << first.message();
    Status second = co_await a->Connect(target);
    EXPECT_NE(second.message().find("backing off"), std::string::npos) << second.message();

    // Past the first delay the next dial is real, and its failure doubles the delay.
    co_await Sleep(450ms);
    // 450 ms is past the 400 ms delay, so the third dial is real; its failure doubles the delay to
    // 800 ms, which is why the fourth, 450 ms later, still backs off.
    Status third = co_await a->Connect(target);
    EXPECT_EQ(third.message().find("backing off"), std::string::npos) << third.message();
    co_await Sleep(450ms);
    Status fourth = co_await a->Connect(target);
    EXPECT_NE(fourth.message().find("backing off"), std::string::npos) << fourth.message();

    // Clearing the back-off lets the fifth dial go out at once.
    a->ClearDialBackoff(target.id);
    Status fifth = co_await a->Connect(target);
    EXPECT_EQ(fifth.message().find("backing off"), std::string::npos) << fifth.message();
  });
}

TEST_F(SwarmTest, ConcurrentConnectsShareOneDialAndReuseTheConnection) {
  auto a = NewSwarm(), b = NewSwarm();
  Run([&]() -> Awaitable<void> {
    // Three Connects at once all succeed, and a fourth finds the connection already there.
    auto results =
        co_await (a->Connect(InfoOf(*b)) && a->Connect(InfoOf(*b)) && a->Connect(InfoOf(*b)));
    EXPECT_TRUE(std::get<0>(results).ok() && std::get<1>(results).ok() &&
                std::get<2>(results).ok());
    Status again = co_await a->Connect(InfoOf(*b));
    EXPECT_TRUE(again.ok());
    // NewStream to a known peer needs no address from the caller.
    auto rtt = co_await Ping(*a, b->id());
    EXPECT_TRUE(rtt.ok()) << rtt.status().message();
    // One connection on each side after all four.
    EXPECT_EQ(a->NumConnections(), 1u);
    EXPECT_TRUE(co_await Eventually([&] { return b->NumConnections() == 1; }));
  });
}

TEST_F(SwarmTest, NewStreamReconnectsThroughKnownAddresses) {
  auto a = NewSwarm(), b = NewSwarm();
  b->SetStreamHandler(kEcho, testing::EchoHandler());
  Run([&]() -> Awaitable<void> {
    // a learns b's addresses without connecting; NewStream inside EchoRoundTrip dials through
    // them.
    a->AddAddrs(b->id(), b->ListenAddrs());
    const Bytes data = {1, 2, 3};
    auto back = co_await EchoRoundTrip(*a, b->id(), data);
    EXPECT_TRUE(back.ok() && *back == data) << back.status().message();
    EXPECT_TRUE(a->IsConnected(b->id()));
  });
}

TEST_F(SwarmTest, DisconnectDropsThePeerUntilTheNextStream) {
  auto a = NewSwarm(), b = NewSwarm();
  std::vector<bool> seen;
  a->AddConnectionObserver([&](const ConnectionEvent&, bool up) { seen.push_back(up); });
  Run([&]() -> Awaitable<void> {
    (void)co_await a->Connect(InfoOf(*b));
    // Disconnect drops the connection on a's side at once; b sees it end shortly after.
    a->Disconnect(b->id());
    EXPECT_FALSE(a->IsConnected(b->id()));
    EXPECT_TRUE(co_await Eventually([&] { return b->NumConnections() == 0; }));
    EXPECT_EQ(a->NumConnections(), 0u);
    auto rtt = co_await Ping(*a, b->id());  // dials again through the known address
    EXPECT_TRUE(rtt.ok()) << rtt.status().message();
  });
  // Up on Connect, down on Disconnect, up again on the ping's dial; a's close at the end of Run
  // adds no event.
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
}

TEST_F(SwarmTest, RefusedProtocolFailsOnlyThatStream) {
  auto a = NewSwarm(), b = NewSwarm();
  b->SetStreamHandler(kEcho, testing::EchoHandler());
  Run([&]() -> Awaitable<void> {
    (void)co_await a->Connect(InfoOf(*b));
    std::vector<std::string> unknown = {"/kiv/nothing/1.0.0", "/kiv/nothing/2.0.0"};
    auto refused = co_await a->NewStream(b->id(), unknown);
    // Neither proposed protocol is served, so the stream fails with kUnavailable.
    EXPECT_EQ(refused.status().code(), StatusCode::kUnavailable) << refused.status().message();
    // The handler removed: refused like any unknown protocol.
    b->RemoveStreamHandler(kEcho);
    const Bytes one = {1};
    auto removed = co_await EchoRoundTrip(*a, b->id(), one);
    EXPECT_EQ(removed.status().code(), StatusCode::kUnavailable);
    // The refusals touched only their streams; the connection still carries a ping.
    auto rtt = co_await Ping(*a, b->id());
    EXPECT_TRUE(rtt.ok()) << rtt.status().message();
  });
}

TEST_F(SwarmTest, SimultaneousDialsEndWithOneConnection) {
  // Both sides dial at once, several times over, so that both connections get established.
  for (int round = 0; round < 3; ++round) {
    // Fresh swarms each round; the counters add one per up and subtract one per down, so ending at
    // 1 means each side saw the peer connected once on net.
    auto a = NewSwarm(), b = NewSwarm();
    b->SetStreamHandler(kEcho, testing::EchoHandler());
    a->SetStreamHandler(kEcho, testing::EchoHandler());
    // Observers end up seeing the peer connected once.
    int open_a = 0, open_b = 0;
    a->AddConnectionObserver([&](const ConnectionEvent&, bool up) { open_a += up ? 1 : -1; });
    b->AddConnectionObserver([&](const ConnectionEvent&, bool up) { open_b += up ? 1 : -1; });
    Run([&]() -> Awaitable<void> {
      // Each dials the other at once; both Connects must succeed while the swarms settle on a
      // single connection.
      auto both = co_await (a->Connect(InfoOf(*b)) && b->Connect(InfoOf(*a)));
      EXPECT_TRUE(std::get<0>(both).ok()) << std::get<0>(both).message();
      EXPECT_TRUE(std::get<1>(both).ok()) << std::get<1>(both).message();
      EXPECT_TRUE(co_await Eventually([&] {
        return a->NumConnections() == 1 && b->NumConnections() == 1;
      })) << a->NumConnections()
          << " " << b->NumConnections();
      // Waiting 100 ms more checks that the count stays at one rather than dropping to zero.
      co_await Sleep(100ms);
      EXPECT_EQ(a->NumConnections(), 1u);
      EXPECT_EQ(b->NumConnections(), 1u);
      const Bytes there = {1, 2}, back = {3, 4};
      auto ab = co_await EchoRoundTrip(*a, b->id(), there);
      auto ba = co_await EchoRoundTrip(*b, a->id(), back);
      EXPECT_TRUE(ab.ok() && ba.ok());
      EXPECT_TRUE(a->IsConnected(b->id()) && b->IsConnected(a->id()));
      EXPECT_EQ(open_a, 1);
      EXPECT_EQ(open_b, 1);
    });
    // Run has closed this round's swarms; clearing the list keeps the next Run from closing them
    // again.
    swarms_.clear();
  }
}

TEST_F(SwarmTest, ConnectionLimitHoldsInBothDirections) {
  // a allows at most one connection, inbound or outbound.
  auto a = NewSwarm([](SwarmOptions& o) { o.max_connections = 1; });
  auto b = NewSwarm(), c = NewSwarm();
  Run([&]() -> Awaitable<void> {
    Status s = co_await b->Connect(InfoOf(*a));
    EXPECT_TRUE(s.ok()) << s.message();
    EXPECT_TRUE(co_await Eventually([&] { return a->NumConnections() == 1; }));
    Status over = co_await c->Connect(InfoOf(*a));  // a drops it on accept
    EXPECT_FALSE(over.ok());
    Status out = co_await a->Connect(InfoOf(*c));
    // a's own dial is refused before it starts, with the limit in the message.
    EXPECT_NE(out.message().find("limit of 1 connections"), std::string::npos) << out.message();
    // b's connection, the one within the limit, still works.
    auto rtt = co_await Ping(*b, a->id());
    EXPECT_TRUE(rtt.ok()) << rtt.status().message();
  });
}

TEST_F(SwarmTest, ListenAddressesShowTheBoundPortsAndTheFactoryShapesAddrs) {
  const Multiaddr announced = *Multiaddr::Parse("/dns4/node.example/tcp/4001");
  auto a = NewSwarm([&](SwarmOptions& o) {
    // Both families on port 0; the factory replaces every announced address with one fixed name.
    o.listen_addrs = {*Multiaddr::Parse("/ip4/0.0.0.0/tcp/0"), *Multiaddr::Parse("/ip6/::1/tcp/0")};
    o.address_factory = [&](const std::vector<Multiaddr>&) { return std::vector{announced}; };
  });
  ASSERT_TRUE(a);
  auto listen = a->ListenAddrs();
  ASSERT_EQ(listen.size(), 2u);
  // rfind from position 0 can only match at the start, so this tests a prefix; the port must not
  // stay 0, since ListenAddrs shows the bound port.
  EXPECT_EQ(listen[0].ToString().rfind("/ip4/0.0.0.0/tcp/", 0), 0u);
  EXPECT_NE(listen[0].ValueForProtocol(proto::kTcp), "0");
  EXPECT_EQ(listen[1].ToString().rfind("/ip6/::1/tcp/", 0), 0u);
  // Addrs is what the factory returns, not the listen addresses.
  EXPECT_EQ(a->Addrs(), std::vector{announced});
  // The port the dials of hole punching share is still ours alone: another node cannot take it.
  for (const Multiaddr& taken : listen) {
    // A second swarm on the exact bound address must fail with an in-use error.
    SwarmOptions twin;
    twin.identity = *Ed25519PrivateKey::Generate();
    twin.listen_addrs = {taken};
    auto second = Swarm::Create(io_.get_executor(), std::move(twin));
    EXPECT_FALSE(second.ok()) << taken.ToString();
    if (!second.ok()) EXPECT_NE(second.status().message().find("in use"), std::string::npos);
  }

  auto b = NewSwarm();
  Run([&]() -> Awaitable<void> {
    // Reachable through each family; Identify tells the announced address.
    PeerAddrInfo v6{a->id(), {listen[1]}};
    // b dials over IPv6 only; once Identify is done, b knows a by the announced address, not by
    // where it connected.
    Status s = co_await b->Connect(v6);
    EXPECT_TRUE(s.ok()) << s.message();
    EXPECT_TRUE(co_await Eventually([&] {
      auto p = b->Peer(a->id());
      return p && p->identified;
    }));
    EXPECT_EQ(b->Peer(a->id())->listen_addrs, std::vector{announced});
  });

  // A UDP address, a DNS name and an IPv4 address: Create must fail for each of them as a listen
  // address.
  for (const char* bad :
       {"/ip4/127.0.0.1/udp/0", "/dns4/localhost/tcp/0", "/ip4/192.0.2.1/tcp/0"}) {
    SwarmOptions o;
    o.identity = *Ed25519PrivateKey::Generate();
    o.listen_addrs = {*Multiaddr::Parse(bad)};
    auto failed = Swarm::Create(io_.get_executor(), std::move(o));
    EXPECT_FALSE(failed.ok()) << bad;
  }
}

TEST_F(SwarmTest, DialsNamesThroughTheResolver) {
  auto a = NewSwarm(), b = NewSwarm();
  // b's bound port behind a DNS name, which the dial resolves to loopback.
  const std::string port = *b->ListenAddrs()[0].ValueForProtocol(proto::kTcp);
  Run([&]() -> Awaitable<void> {
    PeerAddrInfo named{b->id(), {*Multiaddr::Parse("/dns4/localhost/tcp/" + port)}};
    Status s = co_await a->Connect(named);
    EXPECT_TRUE(s.ok()) << s.message();
  });
}

TEST_F(SwarmTest, CloseEndsDialsAndConnections) {
  // 20 s handshake timeouts, so only Close can end the stuck dial within the 5 s bound.
  auto a = NewSwarm([](SwarmOptions& o) { o.noise_timeout = o.negotiation_timeout = 20s; });
  auto b = NewSwarm();
  // A listener that accepts and never answers, so a dial to it hangs in its handshake.
  boost::asio::ip::tcp::acceptor silent(io_, {boost::asio::ip::address_v4::loopback(), 0});
  boost::asio::ip::tcp::socket held(io_);
  silent.async_accept(held, [](boost::system::error_code) {});
  // b's ID at the silent listener's port: the dial stalls in its handshake.
  const PeerAddrInfo stuck{
      b->id(),
      {*Multiaddr::Parse("/ip4/127.0.0.1/tcp/" + std::to_string(silent.local_endpoint().port()))}};
  auto c = NewSwarm();
  Run([&]() -> Awaitable<void> {
    (void)co_await a->Connect(InfoOf(*c));
    const auto start = std::chrono::steady_clock::now();
    // Closes a 200 ms into the stuck dial, which must then end with the close message.
    auto close_soon = [&]() -> Awaitable<void> {
      co_await Sleep(200ms);
      a->Close();
    };
    Status dial = co_await (a->Connect(stuck) && close_soon());
    EXPECT_EQ(dial.message(), "dial: swarm closed");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // Closing also ends a's connection to c, on both ends.
    EXPECT_TRUE(co_await Eventually([&] { return a->NumConnections() == 0; }));
    EXPECT_TRUE(co_await Eventually([&] { return c->NumConnections() == 0; }));
    Status after = co_await a->Connect(InfoOf(*b));
    // After Close, Connect is refused outright, without the dial prefix.
    EXPECT_EQ(after.message(), "swarm closed");
  });
}

}  // namespace
}  // namespace kiv::p2p
