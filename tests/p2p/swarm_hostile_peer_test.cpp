// The swarm against peers that misbehave: they stall in the handshake, forge their Noise
// signature, send a broken Yamux frame or open streams without end.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "p2p/libp2p/connection_upgrade.h"
#include "p2p/libp2p/key_codec.h"
#include "p2p/libp2p/multistream.h"
#include "p2p/libp2p/noise_payload.h"
#include "p2p/libp2p/noise_session.h"
#include "p2p/libp2p/ping.h"
#include "p2p/libp2p/swarm.h"
#include "p2p/libp2p/tcp_stream.h"
#include "p2p/swarm_fixture.h"

namespace kiv::p2p {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

class HostilePeerTest : public testing::SwarmFixture {};

// Opens a bare TCP connection to the swarm's first listen address, with no libp2p negotiation, so
// the test can speak the protocol by hand; a failed connect is recorded but a stream is still
// returned.
Awaitable<std::unique_ptr<TcpByteStream>> RawDial(const Swarm& target) {
  tcp::socket socket(co_await asio::this_coro::executor);
  auto endpoint = MultiaddrToEndpoint(target.ListenAddrs()[0]);
  auto [ec] = co_await socket.async_connect(*endpoint, asio::as_tuple(asio::use_awaitable));
  EXPECT_FALSE(ec) << ec.message();
  co_return std::make_unique<TcpByteStream>(std::move(socket));
}

// Reads until the other side hangs up; how long that took.
Awaitable<std::chrono::milliseconds> UntilHungUp(ByteStream& s) {
  const auto start = std::chrono::steady_clock::now();
  Bytes buf(4096);
  for (;;) {
    // Whatever arrives is thrown away; any read failure, end of stream included, counts as the
    // hang-up.
    auto n = co_await s.ReadSome(buf);
    if (!n.ok()) break;
  }
  co_return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start);
}

// Runs multistream-select as the proposer of one protocol and keeps only whether it was agreed.
Awaitable<Status> Propose(ByteStream& s, std::string_view protocol) {
  std::vector<std::string> protocols = {std::string(protocol)};
  auto agreed = co_await SelectProtocol(s, protocols);
  co_return agreed.status();
}

// A fresh identity per call, expecting the target's peer ID, so the handshake checks it reached
// that swarm.
NoiseConfig DialerNoise(const Swarm& target) {
  NoiseConfig c;
  c.identity = *Ed25519PrivateKey::Generate();
  c.expected_peer = target.id();
  return c;
}

// How far a hand-driven inbound dial gets before it falls silent.
enum class StallAt { kConnect, kSecurityAgreed, kInsideNoise, kMuxerNegotiation };

TEST_F(HostilePeerTest, InboundHandshakeThatStallsIsDroppedAtItsTimeout) {
  const struct {
    StallAt at;
    const char* name;
  } cases[] = {
      {StallAt::kConnect, "says nothing"},
      {StallAt::kSecurityAgreed, "stops after agreeing on Noise"},
      {StallAt::kInsideNoise, "stops after the first Noise message"},
      {StallAt::kMuxerNegotiation, "stops before proposing a muxer"},
  };
  // Both of b's handshake timeouts are 300 ms, so each stall should end well inside the 2500 ms
  // bound below; all four cases run against the same swarm.
  auto b = NewSwarm([](SwarmOptions& o) { o.negotiation_timeout = o.noise_timeout = 300ms; });
  Run([&]() -> Awaitable<void> {
    for (const auto& c : cases) {
      auto raw = co_await RawDial(*b);
      // Held as a plain ByteStream so the Noise session can take its place in the muxer case.
      std::unique_ptr<ByteStream> conn = std::move(raw);
      // Every case but kConnect first agrees on /noise.
      if (c.at != StallAt::kConnect) EXPECT_TRUE((co_await Propose(*conn, "/noise")).ok());
      if (c.at == StallAt::kInsideNoise) {
        // Sends only the initiator's first XX message, with an empty payload, and never the third.
        auto hs = noise::XXHandshake::Create(noise::Role::kInitiator,
                                             *noise::X25519KeyPair::Generate(), {});
        Bytes frame;
        AppendNoiseFrame(frame, *hs->WriteMessage({}));
        EXPECT_TRUE((co_await conn->WriteAll(frame)).ok());
      }
      if (c.at == StallAt::kMuxerNegotiation) {
        // The whole Noise handshake succeeds; the stall comes before any muxer is proposed.
        auto session =
            co_await NoiseHandshake(std::move(conn), noise::Role::kInitiator, DialerNoise(*b));
        EXPECT_TRUE(session.ok()) << session.status().message();
        conn = std::move(*session);
      }
      // Waits until b counts the handshake as in progress, so the hang-up that follows comes from
      // b's timeout.
      EXPECT_TRUE(co_await Eventually([&] { return b->NumInboundHandshakes() == 1; })) << c.name;
      const auto waited = co_await UntilHungUp(*conn);
      EXPECT_LT(waited, 2500ms) << c.name;
      // After hanging up b must keep no handshake and no connection, so each case starts from
      // nothing.
      EXPECT_TRUE(co_await Eventually([&] { return b->NumInboundHandshakes() == 0; })) << c.name;
      EXPECT_EQ(b->NumConnections(), 0u) << c.name;
    }
  });
}

TEST_F(HostilePeerTest, OutboundHandshakeThatStallsFailsAtItsTimeout) {
  auto a = NewSwarm([](SwarmOptions& o) { o.negotiation_timeout = 300ms; });
  // A listener that accepts and never writes; held keeps the accepted socket open, so a's dial
  // waits instead of seeing the connection close.
  tcp::acceptor silent(io_, {asio::ip::address_v4::loopback(), 0});
  tcp::socket held(io_);
  silent.async_accept(held, [](boost::system::error_code) {});
  // A random peer ID: the dial never gets far enough to check it.
  const PeerAddrInfo target{
      PeerId::FromPublicKey(Ed25519PrivateKey::Generate()->public_key()),
      {*Multiaddr::Parse("/ip4/127.0.0.1/tcp/" + std::to_string(silent.local_endpoint().port()))}};
  Run([&]() -> Awaitable<void> {
    const auto start = std::chrono::steady_clock::now();
    Status s = co_await a->Connect(target);
    // The first step, agreeing on a security protocol through multistream, is what times out,
    // after a's 300 ms.
    EXPECT_EQ(s.code(), StatusCode::kTimeout) << s.message();
    EXPECT_NE(s.message().find("security negotiation: multistream timed out after 300 ms"),
              std::string::npos)
        << s.message();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
  });
}

// One side of a Noise handshake run by hand, signing with a key other than the one it shows.
Awaitable<void> ForgeNoise(ByteStream& conn, noise::Role role, const Ed25519PrivateKey& shown) {
  const auto statik = *noise::X25519KeyPair::Generate();
  auto hs = noise::XXHandshake::Create(role, statik, {}).value();
  NoiseFrameReader reader(conn);
  const auto stranger = *Ed25519PrivateKey::Generate();
  // The payload presents shown's public key but carries stranger's signature over the static key,
  // so it cannot verify against the key shown.
  NoiseHandshakePayload payload{
      MarshalPublicKey(shown.public_key()), *stranger.Sign(NoiseSignedData(statik.public_key)), {}};
  Bytes frame;
  // In XX the initiator writes the first message and reads the second, while the responder reads
  // the first; either way the next message it writes is the one carrying the payload.
  if (role == noise::Role::kInitiator) {
    AppendNoiseFrame(frame, *hs.WriteMessage({}));
    (void)co_await conn.WriteAll(frame);
    auto second = co_await reader.Next();
    EXPECT_TRUE(second.ok() && hs.ReadMessage(*second).ok());
  } else {
    auto first = co_await reader.Next();
    EXPECT_TRUE(first.ok() && hs.ReadMessage(*first).ok());
  }
  // The frame buffer is reused for the payload message; afterwards the forger keeps the connection
  // until the other side drops it.
  frame.clear();
  AppendNoiseFrame(frame, *hs.WriteMessage(EncodeNoisePayload(payload)));
  (void)co_await conn.WriteAll(frame);
  (void)co_await UntilHungUp(conn);
}

TEST_F(HostilePeerTest, PeerWhoseNoiseSignatureDoesNotMatchItsKeyIsRefused) {
  auto b = NewSwarm();
  const auto shown = *Ed25519PrivateKey::Generate();
  tcp::acceptor forger(io_, {asio::ip::address_v4::loopback(), 0});
  Run([&]() -> Awaitable<void> {
    // We dial the forger.
    auto answer = [&]() -> Awaitable<void> {
      // Plays the responder on the accepted connection: answers the /noise proposal, then forges.
      auto [ec, socket] = co_await forger.async_accept(asio::as_tuple(asio::use_awaitable));
      TcpByteStream conn(std::move(socket));
      std::vector<std::string> security = {"/noise"};
      EXPECT_TRUE((co_await AnswerProtocol(conn, security)).ok());
      co_await ForgeNoise(conn, noise::Role::kResponder, shown);
    };
    // The ID matches the key the forger shows, so only the signature check can refuse it.
    const PeerAddrInfo target{PeerId::FromPublicKey(shown.public_key()),
                              {*Multiaddr::Parse("/ip4/127.0.0.1/tcp/" +
                                                 std::to_string(forger.local_endpoint().port()))}};
    // Runs b's dial and the forger's answer together; the result is the dial's status, whose
    // message joins the dial prefix, the address and the Noise error.
    Status dialled = co_await (b->Connect(target) && answer());
    EXPECT_EQ(dialled.message(),
              "dial " + target.id.ToString() + ": " + target.addrs[0].ToString() +
                  ": noise: remote's signature of its static key does not verify");

    // The forger dials us.
    auto raw = co_await RawDial(*b);
    // The other direction: the forger dials b and forges as initiator; ForgeNoise returns only
    // after b hangs up, so the counts below are taken after the drop.
    EXPECT_TRUE((co_await Propose(*raw, "/noise")).ok());
    co_await ForgeNoise(*raw, noise::Role::kInitiator, shown);
    EXPECT_EQ(b->NumConnections(), 0u);
    EXPECT_FALSE(b->IsConnected(target.id));
  });
}

// A client that has done the whole upgrade by hand and holds the secured connection.
Awaitable<std::unique_ptr<NoiseSession>> SecuredRaw(const Swarm& target) {
  // Security agreed, Noise as initiator, then Yamux agreed, but no Yamux session runs on top, so
  // the caller can write raw bytes as frames.
  std::unique_ptr<ByteStream> raw = co_await RawDial(target);
  EXPECT_TRUE((co_await Propose(*raw, "/noise")).ok());
  auto session =
      co_await NoiseHandshake(std::move(raw), noise::Role::kInitiator, DialerNoise(target));
  EXPECT_TRUE(session.ok()) << session.status().message();
  EXPECT_TRUE((co_await Propose(**session, kYamuxProtocolId)).ok());
  co_return std::move(*session);
}

TEST_F(HostilePeerTest, MalformedYamuxFrameClosesOnlyThatConnection) {
  auto b = NewSwarm(), c = NewSwarm();
  Run([&]() -> Awaitable<void> {
    EXPECT_TRUE((co_await c->Connect(InfoOf(*b))).ok());
    auto secured = co_await SecuredRaw(*b);
    // c's connection and the hand-made one make two on b.
    EXPECT_TRUE(co_await Eventually([&] { return b->NumConnections() == 2; }));
    // Version 1 does not exist.
    const Bytes bad_frame = {1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    // b must hang up on the bad frame within 2 s while leaving c's connection up and still able to
    // carry a ping.
    EXPECT_TRUE((co_await secured->WriteAll(bad_frame)).ok());
    EXPECT_LT(co_await UntilHungUp(*secured), 2000ms);
    EXPECT_TRUE(co_await Eventually([&] { return b->NumConnections() == 1; }));
    EXPECT_TRUE(b->IsConnected(c->id()));
    auto rtt = co_await Ping(*c, b->id());
    EXPECT_TRUE(rtt.ok()) << rtt.status().message();
  });
}

TEST_F(HostilePeerTest, FloodOfStreamsIsHeldToTheLimits) {
  // b holds at most 64 streams with at most 64 waiting to be accepted; the flooder opens 5000.
  constexpr size_t kLimit = 64;
  constexpr size_t kOpened = 5000;
  auto b = NewSwarm([](SwarmOptions& o) {
    o.yamux.max_streams = kLimit;
    o.yamux.accept_backlog = kLimit;
    o.negotiation_timeout = 500ms;
  });
  auto c = NewSwarm();
  Run([&]() -> Awaitable<void> {
    std::unique_ptr<ByteStream> raw = co_await RawDial(*b);
    UpgradeConfig config;
    const auto identity = *Ed25519PrivateKey::Generate();
    // config keeps only a pointer, so identity must outlive the upgrade.
    config.identity = &identity;
    config.expected_peer = b->id();
    // The flooding side's own limits sit above 5000 so that only b's limits can hold the flood
    // back.
    config.yamux.max_streams = kOpened + 10;
    config.yamux.max_unacked_streams = kOpened + 10;
    auto up = co_await UpgradeConnection(std::move(raw), true, config);
    EXPECT_TRUE(up.ok()) << up.status().message();
    YamuxSession& flood = *up->session;
    flood.Start();

    // Streams opened and never negotiated, kept open on our side.
    std::vector<std::unique_ptr<YamuxStream>> held;
    size_t most_seen = 0;
    for (size_t i = 0; i < kOpened; ++i) {
      auto s = co_await flood.OpenStream();
      // Opens may fail once b pushes back; only those that opened are held.
      if (s.ok()) held.push_back(std::move(*s));
      // Every hundred opens a 1 ms sleep lets b take streams in and b's count is sampled; the peak
      // must stay within 64 yet be above zero, proving the flood did reach b.
      if (i % 100 == 0) {
        co_await Sleep(1ms);  // let b take them in
        most_seen = std::max(most_seen, b->NumStreams());
      }
    }
    co_await Sleep(100ms);
    most_seen = std::max(most_seen, b->NumStreams());
    EXPECT_LE(most_seen, kLimit);
    EXPECT_GT(most_seen, 0u);

    // Streams that never agree on a protocol are dropped at the negotiation timeout.
    EXPECT_TRUE(co_await Eventually([&] { return b->NumStreams() == 0; }, 3s)) << b->NumStreams();
    // b still serves everyone, the flooding peer too.
    EXPECT_TRUE((co_await c->Connect(InfoOf(*b))).ok());
    auto rtt = co_await Ping(*c, b->id());
    EXPECT_TRUE(rtt.ok()) << rtt.status().message();
    // With the held streams released, a fresh stream on the same flooding session must still agree
    // on ping and get its echo, so b kept that connection.
    held.clear();
    auto again = co_await flood.OpenStream();
    EXPECT_TRUE(again.ok()) << again.status().message();
    if (again.ok()) {
      EXPECT_TRUE((co_await Propose(**again, kPingProtocol)).ok());
      auto echoed = co_await PingOnce(**again);
      EXPECT_TRUE(echoed.ok()) << echoed.status().message();
    }
    // Ends the hand-built session before Run closes the swarms.
    flood.Abort();
  });
}

}  // namespace
}  // namespace kiv::p2p
