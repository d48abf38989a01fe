// AutoNAT v1: the message codec, which claimed addresses the service dials back, its
// throttle, how a round of answers settles, and both sides between two swarms on loopback.
#include <gtest/gtest.h>

#include "p2p/libp2p/autonat_client.h"
#include "p2p/libp2p/autonat_message.h"
#include "p2p/host_reachability.h"
#include "p2p/libp2p/autonat_service.h"
#include "p2p/libp2p/autonat_throttle.h"
#include "p2p/swarm_fixture.h"

namespace kiv::p2p {
namespace {

using namespace std::chrono_literals;

// A parse failure is reported with its text, and a default Multiaddr is returned so the test goes
// on.
Multiaddr Addr(const std::string& text) {
  auto a = Multiaddr::Parse(text);
  EXPECT_TRUE(a.ok()) << text;
  return a.ok() ? *a : Multiaddr();
}

// A new Ed25519 key each call, so every peer id in a test is distinct.
PeerId NewPeerId() {
  return PeerId::FromPublicKey(Ed25519PrivateKey::Generate()->public_key());
}

TEST(AutonatMessageTest, RequestAndAnswerRoundTrip) {
  const PeerId peer = NewPeerId();
  AutonatMessage request;
  request.dial = AutonatDial{peer.bytes(), {Addr("/ip4/1.2.3.4/tcp/4001"), Addr("/ip6/::1/tcp/9")}};
  // The request keeps the peer id bytes and both the IPv4 and the IPv6 address through encode and
  // decode.
  auto decoded = DecodeAutonat(EncodeAutonat(request));
  ASSERT_TRUE(decoded.ok()) << decoded.status().message();
  EXPECT_EQ(decoded->type, AutonatMessage::Type::kDial);
  ASSERT_TRUE(decoded->dial);
  EXPECT_EQ(decoded->dial->peer_id, peer.bytes());
  EXPECT_EQ(decoded->dial->addrs, request.dial->addrs);

  AutonatMessage answer;
  answer.type = AutonatMessage::Type::kDialResponse;
  answer.response = AutonatResponse{AutonatStatus::kDialError, "no luck", Addr("/ip4/1.2.3.4/tcp/1")};
  decoded = DecodeAutonat(EncodeAutonat(answer));
  ASSERT_TRUE(decoded.ok());
  ASSERT_TRUE(decoded->response);
  EXPECT_EQ(decoded->response->status, AutonatStatus::kDialError);
  EXPECT_EQ(decoded->response->status_text, "no luck");
  EXPECT_EQ(decoded->response->addr, answer.response->addr);
}

TEST(AutonatMessageTest, TheWireFormIsTheProtobufOfTheProtocol) {
  // type DIAL_RESPONSE (1), dialResponse {status E_DIAL_REFUSED (101), statusText "x"}.
  const Bytes wire = {0x08, 0x01, 0x1a, 0x05, 0x08, 0x65, 0x12, 0x01, 'x'};
  // Decoding and re-encoding must give back exactly the same bytes, so the encoder writes fields
  // in the same order and form.
  auto decoded = DecodeAutonat(wire);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->type, AutonatMessage::Type::kDialResponse);
  EXPECT_EQ(decoded->response->status, AutonatStatus::kDialRefused);
  EXPECT_EQ(EncodeAutonat(*decoded), wire);
  EXPECT_FALSE(DecodeAutonat(Bytes{0x12, 0x09, 0x0a}).ok());  // a field cut short
}

// Only plain TCP addresses at the observed IP are dialled back. The asker's own /p2p suffix is
// stripped, while another peer's id, loopback, port 0, a repeat, a circuit or IPv6 rules an
// address out. The last argument caps how many addresses are returned.
TEST(AutonatServiceTest, DialsOnlyPlainTcpAtTheObservedIp) {
  const PeerId peer = NewPeerId(), other = NewPeerId();
  const Multiaddr observed = Addr("/ip4/5.6.7.8/tcp/51000");
  struct Case {
    std::string claimed;
    bool dialled;
  } cases[] = {
      {"/ip4/5.6.7.8/tcp/4001", true},
      {"/ip4/5.6.7.8/tcp/4002/p2p/" + peer.ToString(), true},  // its own /p2p is dropped
      {"/ip4/5.6.7.8/tcp/4003/p2p/" + other.ToString(), false},
      {"/ip4/9.9.9.9/tcp/4001", false},  // a third party
      {"/ip4/127.0.0.1/tcp/4001", false},
      {"/ip4/5.6.7.8/tcp/0", false},
      {"/ip4/5.6.7.8/tcp/4001", false},  // listed twice: dialled once
      {"/ip4/5.6.7.8/tcp/4004/p2p/" + other.ToString() + "/p2p-circuit", false},
      {"/ip6/::1/tcp/4001", false},
  };
  std::vector<Multiaddr> claimed, expected;
  for (const Case& c : cases) {
    claimed.push_back(Addr(c.claimed));
    // Each expected address is the claimed one with its /p2p part removed.
    if (c.dialled) expected.push_back(claimed.back().DecapsulateCode(proto::kP2p));
  }
  EXPECT_EQ(DialBackAddrs(claimed, peer, observed, 16), expected);
  EXPECT_EQ(DialBackAddrs(claimed, peer, observed, 1).size(), 1u);
  const Multiaddr relayed = Addr("/ip4/5.6.7.8/tcp/4001/p2p/" + other.ToString() + "/p2p-circuit");
  // An observed address that goes through a relay gives no IP to match, so nothing is dialled; the
  // same holds for an empty observed address.
  EXPECT_TRUE(DialBackAddrs(claimed, peer, relayed, 16).empty());
  EXPECT_TRUE(DialBackAddrs(claimed, peer, Multiaddr(), 16).empty());
}

TEST(AutonatServiceTest, ThrottleBoundsRequestsPerPeerAndOverallWithinTheWindow) {
  // The limits are 2 per peer and 3 overall within 60 seconds, as the admits below show.
  DialThrottle throttle(2, 3, 60s);
  const auto t0 = DialThrottle::Clock::now();
  const PeerId a = NewPeerId(), b = NewPeerId();
  EXPECT_TRUE(throttle.Admit(a, t0));
  EXPECT_TRUE(throttle.Admit(a, t0));
  EXPECT_FALSE(throttle.Admit(a, t0));  // per peer
  EXPECT_TRUE(throttle.Admit(b, t0));
  EXPECT_FALSE(throttle.Admit(NewPeerId(), t0));  // overall
  // Exactly 60 s after t0 is admitted again, so entries stamped t0 no longer count at the window's
  // end.
  EXPECT_TRUE(throttle.Admit(a, t0 + 60s));       // the window moved on
}

// More dialled than failed is public, more failed is private, and a tie, including 0/0, stays
// unknown.
TEST(AutonatClientTest, SettlesOnTheMajorityOfDefiniteAnswers) {
  struct Case {
    size_t dialled, failed;
    Reachability expected;
  } cases[] = {
      {1, 0, Reachability::kPublic},  {3, 1, Reachability::kPublic},
      {0, 1, Reachability::kPrivate}, {1, 2, Reachability::kPrivate},
      {0, 0, Reachability::kUnknown}, {2, 2, Reachability::kUnknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SettleReachability(c.dialled, c.failed), c.expected) << c.dialled << "/" << c.failed;
  }
}

// A wildcard IPv4 address takes the observed IP and keeps its own port 4001. A private address is
// kept as it is. The IPv6 wildcard and the circuit address are dropped, as is the wildcard when
// there is no observed address.
TEST(AutonatClientTest, WildcardAddressesTakeTheObservedIp) {
  const auto observed = std::optional<Multiaddr>(Addr("/ip4/5.6.7.8/tcp/50000"));
  const std::vector<Multiaddr> ours = {
      Addr("/ip4/0.0.0.0/tcp/4001"), Addr("/ip4/10.0.0.2/tcp/4001"), Addr("/ip6/::/tcp/4001"),
      Addr("/ip4/5.6.7.8/tcp/4001/p2p/" + NewPeerId().ToString() + "/p2p-circuit")};
  EXPECT_EQ(AddrsToVerify(ours, observed),
            (std::vector<Multiaddr>{Addr("/ip4/5.6.7.8/tcp/4001"), Addr("/ip4/10.0.0.2/tcp/4001")}));
  EXPECT_EQ(AddrsToVerify(ours, std::nullopt),
            (std::vector<Multiaddr>{Addr("/ip4/10.0.0.2/tcp/4001")}));
}

class AutonatSwarmTest : public testing::SwarmFixture {
 protected:
  // A swarm serving AutoNAT with `options`.
  std::shared_ptr<Swarm> NewServer(AutonatServiceOptions options = {}) {
    auto swarm = NewSwarm();
    auto service = std::make_shared<AutonatService>(SwarmDialBack(swarm), options);
    service->Register(*swarm);
    services_.push_back(service);
    return swarm;
  }
  // Holds each service so it outlives NewServer, and lets tests call Answer directly.
  std::vector<std::shared_ptr<AutonatService>> services_;
};

TEST_F(AutonatSwarmTest, APeerThatListensIsPublicAndOneClaimingADeadPortIsPrivate) {
  auto server = NewServer();
  auto reachable = NewSwarm();
  auto unreachable = NewUnreachableSwarm();
  Run([&]() -> Awaitable<void> {
    auto reachable_client = std::make_shared<AutonatClient>(reachable);
    auto unreachable_client = std::make_shared<AutonatClient>(unreachable);
    EXPECT_TRUE((co_await reachable->Connect(InfoOf(*server))).ok());
    EXPECT_TRUE((co_await unreachable->Connect(InfoOf(*server))).ok());
    EXPECT_EQ(co_await reachable_client->ProbeOnce(), Reachability::kPublic);
    EXPECT_EQ(co_await unreachable_client->ProbeOnce(), Reachability::kPrivate);
    // The dial back came under another identity and left the asking connection alone.
    EXPECT_TRUE(reachable->IsConnected(server->id()));
    // The server's only connections are the two asking peers; the dial-back connections do not
    // remain counted on it.
    EXPECT_EQ(server->NumConnections(), 2u);
  });
}

TEST_F(AutonatSwarmTest, AnswersRefuseMismatchedPeersAndRepeatedRequests) {
  // With a per-peer limit of 2, the third request in the window is refused.
  auto server = NewServer(AutonatServiceOptions{.per_peer_limit = 2});
  auto client = NewSwarm();
  Run([&]() -> Awaitable<void> {
    EXPECT_TRUE((co_await client->Connect(InfoOf(*server))).ok());
    // A request naming someone else is a bad request.
    AutonatMessage forged;
    // The request comes from the client but names a fresh peer id, which the service rejects as a
    // bad request.
    forged.dial = AutonatDial{NewPeerId().bytes(), client->ListenAddrs()};
    auto answer = co_await services_[0]->Answer(client->id(), client->ListenAddrs()[0], forged);
    EXPECT_EQ(answer.status, AutonatStatus::kBadRequest);

    // The third request within the window is refused without a dial.
    std::vector<AutonatStatus> statuses;
    for (int i = 0; i < 3; ++i) {
      auto r = co_await AskDialBack(*client, server->id(), client->ListenAddrs(), 5s);
      if (!r.ok()) ADD_FAILURE() << r.status().message();
      statuses.push_back(r.ok() ? r->status : AutonatStatus::kInternalError);
    }
    EXPECT_EQ(statuses, (std::vector<AutonatStatus>{AutonatStatus::kOk, AutonatStatus::kOk,
                                                    AutonatStatus::kDialRefused}));
    // Addresses at another IP are never dialled.
    std::vector<Multiaddr> elsewhere_addrs = {Addr("/ip4/127.0.0.2/tcp/1")};
    auto elsewhere = co_await AskDialBack(*client, server->id(), elsewhere_addrs, 5s);
    EXPECT_TRUE(elsewhere.ok() && elsewhere->status == AutonatStatus::kDialRefused);
  });
}

}  // namespace
}  // namespace kiv::p2p
