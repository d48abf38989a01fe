/*
 * Tests the Kademlia code: encoding of messages and the replies and lookups of KadDht over two
 * linked fake hosts, a and b. Make builds a DHT with a 300 ms query timeout and records it, so
 * that TearDown can close each one and run the io_context briefly to let pending coroutines
 * finish. Some tests run whole queries through testing::RunToEnd or testing::Run. Others call
 * Answer directly, which checks a server's reply to a message without any stream.
 */
#include "p2p/libp2p/kad_dht.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "p2p/fake_host.h"
#include "p2p/libp2p/length_prefixed.h"
#include "p2p/loopback.h"

namespace kiv::p2p {
namespace {

using namespace std::chrono_literals;

TEST(KadMessage, RoundTripsEveryFieldAndRejectsUnknownTypes) {
  KadMessage m;
  m.type = KadMessageType::kGetProviders;
  m.key = {1, 2, 3};
  m.record = KadRecord{{9}, {8, 7}, "2026-01-01T00:00:00Z"};
  m.closer_peers = {
      KadPeer{{0x00, 0x02, 0xAA, 0xBB}, {{4, 127, 0, 0, 1}}, KadConnection::kConnected}};
  m.provider_peers = {KadPeer{{0x12, 0x01, 0x55}, {}, KadConnection::kNotConnected}};
  Bytes wire = EncodeKadMessage(m);
  Result<KadMessage> back = DecodeKadMessage(wire);
  ASSERT_TRUE(back.ok()) << back.status().message();
  EXPECT_EQ(*back, m);

  // A PUT_VALUE (type 0) still carries its type on the wire; an unknown field is skipped.
  KadMessage put;
  Bytes put_wire = EncodeKadMessage(put);
  // 0x08 tags field 1 as a varint, so the zero type is written rather than left out.
  EXPECT_EQ(put_wire, (Bytes{0x08, 0x00}));
  put_wire.insert(put_wire.end(), {0x58, 0x05});  // field 11, varint
  EXPECT_TRUE(DecodeKadMessage(put_wire).ok());
  // The type value 6 falls outside the known types and must be refused.
  EXPECT_FALSE(DecodeKadMessage(Bytes{0x08, 0x06}).ok());
  // 0x42 tags field 8 as length-delimited with a length of 5, but only one byte follows.
  EXPECT_FALSE(DecodeKadMessage(Bytes{0x42, 0x05, 0x0A}).ok());  // truncated peer
}

class KadDhtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = std::make_shared<testing::FakeHost>(io_);
    b_ = std::make_shared<testing::FakeHost>(io_);
    a_->Link(*b_);
  }
  void TearDown() override {
    // Closing comes before run_for, so the DHTs' background work can end while the context still
    // runs.
    for (auto& d : dhts_) d->Close();
    io_.run_for(50ms);
  }
  std::shared_ptr<KadDht> Make(std::shared_ptr<testing::FakeHost> host, KadMode mode) {
    KadOptions opts;
    opts.mode = mode;
    // A short timeout keeps the tests with unresponsive peers quick.
    opts.query_timeout = 300ms;
    auto dht = NewKadDht(host, opts).value();
    dhts_.push_back(dht);
    return dht;
  }

  boost::asio::io_context io_;
  std::shared_ptr<testing::FakeHost> a_, b_;
  std::vector<std::shared_ptr<KadDht>> dhts_;
};

TEST_F(KadDhtTest, FindNodeAnswersTheClosestKnownPeersWithTheirAddresses) {
  auto client = Make(a_, KadMode::kAuto);
  auto server = Make(b_, KadMode::kServer);
  std::vector<PeerId> known;
  for (int i = 0; i < 30; ++i) {
    known.push_back(testing::RandomPeerId());
    b_->SetConnected(known.back(), true, Direction::kOutbound,
                     *Multiaddr::Parse("/ip4/10.0.0." + std::to_string(i + 1) + "/tcp/4001"));
  }
  const PeerId& target = known[3];

  auto found = testing::RunToEnd(io_, client->FindNode(b_->id(), target.bytes()));
  ASSERT_TRUE(found.ok()) << found.status().message();
  ASSERT_EQ(found->size(), kKadBucketSize);
  EXPECT_EQ((*found)[0].id, target);
  ASSERT_EQ((*found)[0].addrs.size(), 1u);
  EXPECT_EQ((*found)[0].addrs[0].ToString(), "/ip4/10.0.0.4/tcp/4001");
  for (const auto& p : *found) EXPECT_NE(p.id, a_->id()) << "the asking peer is not returned";

  // Our side is a client until found reachable: the server cannot ask it back.
  auto back = testing::RunToEnd(io_, server->FindNode(a_->id(), target.bytes()));
  // In kAuto mode the client does not serve until SetPubliclyReachable(true), so the server's
  // first query fails and its second succeeds.
  EXPECT_FALSE(back.ok());
  client->SetPubliclyReachable(true);
  back = testing::RunToEnd(io_, server->FindNode(a_->id(), target.bytes()));
  ASSERT_TRUE(back.ok()) << back.status().message();
  EXPECT_TRUE(client->routing_table().Contains(b_->id()));
}

TEST_F(KadDhtTest, LookupEndsWithThePeersThatAnswered) {
  auto client = Make(a_, KadMode::kClient);
  Make(b_, KadMode::kServer);
  a_->SetConnected(b_->id(), true);
  // b knows peers nobody can reach: they drop out of the lookup.
  for (int i = 0; i < 3; ++i) b_->SetConnected(testing::RandomPeerId(), true);

  std::vector<PeerId> closest = testing::Run(io_, client->GetClosestPeers(a_->id().bytes()));
  EXPECT_EQ(closest, std::vector<PeerId>{b_->id()});
}

TEST_F(KadDhtTest, SilentPeerTimesOut) {
  auto client = Make(a_, KadMode::kClient);
  std::shared_ptr<PeerStream> held;
  b_->SetStreamHandler(kKadProtocol, [&](std::unique_ptr<PeerStream> s) -> Awaitable<void> {
    // Keeping the stream open without ever replying forces the client to give up through the 300
    // ms query timeout, well inside the 5 s bound.
    held = std::move(s);  // reads nothing, answers nothing
    co_return;
  });
  const auto start = std::chrono::steady_clock::now();
  auto found = testing::RunToEnd(io_, client->FindNode(b_->id(), a_->id().bytes()));
  EXPECT_FALSE(found.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(KadDhtTest, ProvidersOnlyForTheSenderAndPingAnswered) {
  auto server = Make(b_, KadMode::kServer);
  const PeerId other = testing::RandomPeerId();
  KadMessage add;
  add.type = KadMessageType::kAddProvider;
  add.key = {0x12, 0x20, 1, 2, 3};
  // The provider list names both a and other, but only the sender a may be stored as a provider,
  // as the GET_PROVIDERS reply below shows.
  add.provider_peers = {KadPeer{a_->id().bytes(), {}, KadConnection::kNotConnected},
                        KadPeer{other.bytes(), {}, KadConnection::kNotConnected}};
  auto none = server->Answer(a_->id(), add);
  ASSERT_TRUE(none.ok());
  // ADD_PROVIDER succeeds but yields no reply message.
  EXPECT_FALSE(none->has_value());

  KadMessage get;
  get.type = KadMessageType::kGetProviders;
  get.key = add.key;
  auto got = server->Answer(other, get);
  ASSERT_TRUE(got.ok() && got->has_value());
  ASSERT_EQ((*got)->provider_peers.size(), 1u);
  EXPECT_EQ((*got)->provider_peers[0].id, a_->id().bytes());

  KadMessage ping;
  ping.type = KadMessageType::kPing;
  auto pong = server->Answer(other, ping);
  ASSERT_TRUE(pong.ok() && pong->has_value());
  EXPECT_EQ((*pong)->type, KadMessageType::kPing);

  KadMessage put;
  put.type = KadMessageType::kPutValue;
  // The server refuses PUT_VALUE with an error.
  EXPECT_FALSE(server->Answer(other, put).ok());
}

TEST(KadProviderStore, BoundedInKeysProvidersAndAge) {
  using Clock = KadProviderStore::Clock;
  // Trace: peers 1 and 2 fill key k1. Peer 3 at t0+2s evicts peer 1, the oldest, leaving {2,3}.
  // The ids are sorted because Get's order is not checked.
  KadProviderStore store(/*max_keys=*/1, /*max_per_key=*/2, std::chrono::hours(1));
  const auto t0 = Clock::now();
  auto peer = [](uint8_t n) { return KadPeer{{n}, {}, KadConnection::kNotConnected}; };
  const Bytes k1 = {1}, k2 = {2};
  store.Add(k1, peer(1), t0);
  store.Add(k1, peer(2), t0 + 1s);
  store.Add(k1, peer(3), t0 + 2s);  // replaces the oldest
  std::vector<Bytes> ids;
  for (const auto& p : store.Get(k1, t0 + 3s)) ids.push_back(p.id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<Bytes>{{2}, {3}}));

  // While k1's entries are live the single key slot is taken, so k2 is dropped. At t0+2h they are
  // older than the one-hour limit, and k2 fits.
  store.Add(k2, peer(4), t0 + 3s);  // no room for a second key
  EXPECT_TRUE(store.Get(k2, t0 + 3s).empty());
  EXPECT_TRUE(store.Get(k1, t0 + 2h).empty());  // expired
  store.Add(k2, peer(4), t0 + 2h);
  EXPECT_EQ(store.Get(k2, t0 + 2h).size(), 1u);
}

TEST_F(KadDhtTest, RefreshLooksUpOurOwnIdOnceThereIsAPeer) {
  auto dht = Make(a_, KadMode::kClient);
  std::vector<Bytes> asked;
  // Records the key of each FIND_NODE request and answers with no closer peers.
  b_->SetStreamHandler(kKadProtocol, [&](std::unique_ptr<PeerStream> s) -> Awaitable<void> {
    Result<Bytes> body = co_await ReadLengthPrefixed(*s, kMaxKadMessage);
    if (!body.ok()) co_return;
    Result<KadMessage> req = DecodeKadMessage(*body);
    if (!req.ok() || req->type != KadMessageType::kFindNode) co_return;
    asked.push_back(req->key);
    KadMessage reply;
    reply.type = KadMessageType::kFindNode;
    (void)co_await WriteLengthPrefixed(*s, EncodeKadMessage(reply));
  });
  ASSERT_TRUE(dht->Bootstrap().ok());
  io_.run_for(20ms);
  EXPECT_TRUE(asked.empty());  // nobody to ask yet

  a_->SetConnected(b_->id(), true);
  // restart clears the stopped state in case the earlier run ran out of work. Without it, run_for
  // would return at once.
  io_.restart();
  io_.run_for(100ms);
  EXPECT_EQ(asked, std::vector<Bytes>{a_->id().bytes()});
}

TEST_F(KadDhtTest, IdentifiedPeersWithoutTheProtocolAreLeftOutAndListenAddrsFillIn) {
  const PeerId no_kad = testing::RandomPeerId(), unidentified = testing::RandomPeerId(),
               inbound = testing::RandomPeerId();
  const Multiaddr listen = *Multiaddr::Parse("/ip4/10.0.0.9/tcp/4001");
  KadOptions opts;
  opts.mode = KadMode::kServer;
  // no_kad is identified without the Kad protocol and is left out. unidentified has no protocol
  // list and is kept. inbound lists Kad, and peer_addrs supplies its listen address, since an
  // inbound connection gives none.
  opts.peer_protocols = [&](const PeerId& p) -> std::optional<std::vector<std::string>> {
    if (p == no_kad) return std::vector<std::string>{"/ipfs/id/1.0.0"};
    if (p == inbound) return std::vector<std::string>{kKadProtocol};
    return std::nullopt;
  };
  opts.peer_addrs = [&](const PeerId& p) {
    return p == inbound ? std::vector<Multiaddr>{listen} : std::vector<Multiaddr>{};
  };
  auto server = NewKadDht(b_, opts).value();
  dhts_.push_back(server);
  for (const PeerId& p : {no_kad, unidentified, inbound})
    b_->SetConnected(p, true, Direction::kInbound);

  KadMessage find;
  find.type = KadMessageType::kFindNode;
  find.key = inbound.bytes();
  auto reply = server->Answer(a_->id(), find);
  ASSERT_TRUE(reply.ok() && reply->has_value());
  ASSERT_EQ((*reply)->closer_peers.size(), 2u);
  // inbound comes first at distance zero from the key, unidentified second, and no_kad does not
  // appear.
  EXPECT_EQ((*reply)->closer_peers[0].id, inbound.bytes());
  EXPECT_EQ((*reply)->closer_peers[0].addrs, std::vector<Bytes>{listen.ToBytes()});
  EXPECT_EQ((*reply)->closer_peers[1].id, unidentified.bytes());
  EXPECT_FALSE(server->routing_table().Contains(no_kad));
}

}  // namespace
}  // namespace kiv::p2p
