// Routers on real swarms over loopback: messages reach every subscriber once, relays keep the
// author, meshes form and keep within their bounds, peers outside a mesh catch up through
// IHAVE/IWANT, and a peer joining late is served.
#include "p2p/libp2p/gossip_router.h"

#include <algorithm>

#include "p2p/gossip_fixture.h"
#include "p2p/libp2p/gossip_rpc.h"
#include "p2p/libp2p/gossip_sign.h"
#include "p2p/libp2p/length_prefixed.h"

namespace kiv::p2p {
namespace {

using namespace std::chrono_literals;

// The topic every router in these tests joins.
const std::string kTopic = "kiv-test-topic";

// Linear membership test over a peer list.
bool Has(const std::vector<PeerId>& peers, const PeerId& peer) {
  return std::find(peers.begin(), peers.end(), peer) != peers.end();
}

class GossipRouterTest : public testing::GossipFixture {};

TEST_F(GossipRouterTest, MessagesReachEverySubscriberOnceWithTheirAuthor) {
  // D stays unconnected until later, to stand in as a late joiner.
  Node a = NewNode(), b = NewNode(), c = NewNode(), d = NewNode();
  auto sub_a = SubscribeTo(a, kTopic);
  auto sub_b = SubscribeTo(b, kTopic);
  auto sub_c = SubscribeTo(c, kTopic);
  RunGossip([&]() -> Awaitable<void> {
    // A line: what A says reaches C only through B.
    co_await Connect(a, b);
    co_await Connect(b, c);
    // B is the middle of the line, so its mesh holds two peers and each end's mesh holds one.
    // Publishing before the meshes settle could miss a hop.
    const bool meshed = co_await Eventually([&] {
      return b.router->MeshPeers(kTopic).size() == 2 && a.router->MeshPeers(kTopic).size() == 1 &&
             c.router->MeshPeers(kTopic).size() == 1;
    });
    EXPECT_TRUE(meshed);

    EXPECT_TRUE(a.router->Publish(kTopic, "from a").ok());
    auto at_b = co_await NextWithin(*sub_b);
    auto at_c = co_await NextWithin(*sub_c);
    EXPECT_TRUE(at_b && at_c);
    if (at_b && at_c) {
      EXPECT_EQ(at_b->data, "from a");
      EXPECT_EQ(at_b->topic, kTopic);
      EXPECT_EQ(at_b->from, a.id());
      EXPECT_EQ(at_b->received_from, a.id());
      // B gets an 8-byte seqno; C's copy carries the same one below, so the relay does not
      // renumber the message.
      EXPECT_EQ(at_b->seqno.size(), 8u);
      EXPECT_EQ(at_c->data, "from a");
      EXPECT_EQ(at_c->from, a.id());
      // C's copy came through B yet keeps A as author.
      EXPECT_EQ(at_c->received_from, b.id());
      EXPECT_EQ(at_c->seqno, at_b->seqno);
    }

    // Our own message is not handed to our own subscription, nor its echoes.
    EXPECT_TRUE(c.router->Publish(kTopic, "from c").ok());
    // A gets C's message through B. C's own subscription must not see it, which the duplicate
    // check at the end confirms.
    auto at_a = co_await NextWithin(*sub_a);
    EXPECT_TRUE(at_a);
    if (at_a) {
      EXPECT_EQ(at_a->data, "from c");
      EXPECT_EQ(at_a->from, c.id());
      EXPECT_EQ(at_a->received_from, b.id());
    }
    // Takes C's message off B's subscription so the final check for extras does not count it.
    at_b = co_await NextWithin(*sub_b);
    EXPECT_TRUE(at_b && at_b->data == "from c");

    // A fourth node joining late at the far end.
    auto sub_d = SubscribeTo(d, kTopic);
    // D links only to C, so A's next message must cross both B and C to reach it.
    co_await Connect(d, c);
    const bool joined = co_await Eventually([&] {
      return Has(c.router->MeshPeers(kTopic), d.id()) && Has(d.router->MeshPeers(kTopic), c.id());
    });
    EXPECT_TRUE(joined);
    EXPECT_TRUE(a.router->Publish(kTopic, "late").ok());
    auto at_d = co_await NextWithin(*sub_d);
    EXPECT_TRUE(at_d);
    if (at_d) {
      EXPECT_EQ(at_d->data, "late");
      EXPECT_EQ(at_d->from, a.id());
      EXPECT_EQ(at_d->received_from, c.id());
    }
    // B and C get "late" too; draining them here keeps the duplicate check clean.
    for (Subscription* s : {sub_b.get(), sub_c.get()}) {
      auto m = co_await NextWithin(*s);
      EXPECT_TRUE(m && m->data == "late");
    }

    // Nothing came twice, and A never saw its own messages.
    for (Subscription* s : {sub_a.get(), sub_b.get(), sub_c.get(), sub_d.get()}) {
      // 300 ms of silence on every subscription means no duplicates and no echoes of a node's own
      // messages. The text after << is built only when the expectation fails, that is, only when
      // `extra` holds a message.
      auto extra = co_await NextWithin(*s, 300ms);
      EXPECT_FALSE(extra) << extra->data;
    }
    // A delivered only "from c", its own two messages excluded. B delivered "from a", "from c" and
    // "late".
    EXPECT_EQ(a.router->Stats().delivered, 1u);
    EXPECT_EQ(b.router->Stats().delivered, 3u);
  });
}

TEST_F(GossipRouterTest, AMessageTheValidatorRefusesIsNeitherDeliveredNorRelayed) {
  Node a = NewNode(), b = NewNode(), c = NewNode();
  auto sub_a = SubscribeTo(a, kTopic);
  auto sub_b = SubscribeTo(b, kTopic);
  auto sub_c = SubscribeTo(c, kTopic);
  // Records each message B's validator is asked about, in order.
  std::vector<PubSubMessage> judged;
  // Only B, the middle node, validates; returning false refuses "bad".
  b.router->SetTopicValidator(kTopic, [&](const PubSubMessage& m) {
    judged.push_back(m);
    return m.data != "bad";
  });
  RunGossip([&]() -> Awaitable<void> {
    co_await Connect(a, b);
    co_await Connect(b, c);
    // Only B's mesh is awaited, since B must relay to C.
    EXPECT_TRUE(co_await Eventually([&] { return b.router->MeshPeers(kTopic).size() == 2; }));
    EXPECT_TRUE(a.router->Publish(kTopic, "bad").ok());
    EXPECT_TRUE(a.router->Publish(kTopic, "good").ok());
    auto at_b = co_await NextWithin(*sub_b);
    auto at_c = co_await NextWithin(*sub_c);
    EXPECT_TRUE(at_b && at_b->data == "good");
    // C's first message is "good", so "bad" stopped at B instead of being relayed.
    EXPECT_TRUE(at_c && at_c->data == "good") << "the refused one did not go on to C";
    // Nothing more arrives at C within 300 ms.
    EXPECT_FALSE(co_await NextWithin(*sub_c, 300ms));
    EXPECT_EQ(b.router->Stats().invalid_messages, 1u);
    // The validator saw both messages, each once.
    EXPECT_EQ(judged.size(), 2u);
    if (!judged.empty()) {
      // The validator gets the author and the direct sender already filled in.
      EXPECT_EQ(judged[0].from, a.id());
      EXPECT_EQ(judged[0].received_from, a.id());
    }
    // Without a validator again, everything passes.
    b.router->SetTopicValidator(kTopic, nullptr);
    EXPECT_TRUE(a.router->Publish(kTopic, "bad").ok());
    at_c = co_await NextWithin(*sub_c);
    // The same data now passes B and reaches C.
    EXPECT_TRUE(at_c && at_c->data == "bad");
  });
}

TEST_F(GossipRouterTest, MeshKeepsItsBoundsAndPeersOutsideItCatchUpThroughGossip) {
  // Mesh degree 2 with bounds 1 to 3 on every node, so six leaves exceed what the hub keeps.
  GossipParams params = testing::FastGossipParams();
  params.d = 2;
  params.d_lo = 1;
  params.d_hi = 3;
  Node hub = NewNode(params);
  std::vector<Node> leaves;
  std::vector<std::unique_ptr<Subscription>> subs;
  auto hub_sub = SubscribeTo(hub, kTopic);
  for (int i = 0; i < 6; ++i) {
    leaves.push_back(NewNode(params));
    subs.push_back(SubscribeTo(leaves.back(), kTopic));
  }
  RunGossip([&]() -> Awaitable<void> {
    // A star: each leaf connects only to the hub.
    for (const Node& leaf : leaves) co_await Connect(leaf, hub);
    // Every leaf grafts the hub, which keeps no more than d_hi and prunes the rest; both ends
    // of every link agree on it.
    auto settled = [&] {
      // Settled means the hub's mesh is non-empty, holds at most d_hi peers, and agrees with every
      // leaf on whether that leaf is in the mesh.
      const auto mesh = hub.router->MeshPeers(kTopic);
      if (mesh.empty() || mesh.size() > params.d_hi) return false;
      for (const Node& leaf : leaves) {
        if (Has(mesh, leaf.id()) != Has(leaf.router->MeshPeers(kTopic), hub.id())) return false;
      }
      return true;
    };
    EXPECT_TRUE(co_await Eventually(settled));
    co_await Sleep(200ms);  // several heartbeats later it still holds
    EXPECT_TRUE(settled());
    // The hub still counts all six leaves as topic peers, whether or not they are in its mesh.
    EXPECT_EQ(hub.router->ListPeers(kTopic).size(), leaves.size());

    EXPECT_TRUE(leaves[0].router->Publish(kTopic, "to all").ok());
    auto at_hub = co_await NextWithin(*hub_sub);
    EXPECT_TRUE(at_hub && at_hub->data == "to all");
    // Every other leaf can only hear leaves[0] through the hub.
    for (size_t i = 1; i < leaves.size(); ++i) {
      auto m = co_await NextWithin(*subs[i]);
      EXPECT_TRUE(m) << "leaf " << i;
      if (!m) continue;
      EXPECT_EQ(m->data, "to all");
      EXPECT_EQ(m->from, leaves[0].id());
      EXPECT_EQ(m->received_from, hub.id());
    }
    // At most d_hi leaves are in the hub's mesh, so at least two of the five were served
    // after an IHAVE.
    EXPECT_GE(hub.router->Stats().iwant_answers, 2u);
  });
}

TEST_F(GossipRouterTest, CancelledSubscriptionLeavesTheTopic) {
  Node a = NewNode(), b = NewNode();
  auto sub_a = SubscribeTo(a, kTopic);
  auto sub_b = SubscribeTo(b, kTopic);
  RunGossip([&]() -> Awaitable<void> {
    co_await Connect(a, b);
    EXPECT_TRUE(co_await Eventually([&] { return Has(a.router->MeshPeers(kTopic), b.id()); }));
    EXPECT_TRUE(Has(a.router->ListPeers(kTopic), b.id()));
    // Cancelling B's only subscription makes its pending read fail. A then drops B from both its
    // topic peer list and its mesh.
    sub_b->Cancel();
    auto next = co_await sub_b->Next();
    EXPECT_FALSE(next.ok());
    EXPECT_TRUE(co_await Eventually([&] {
      return a.router->ListPeers(kTopic).empty() && a.router->MeshPeers(kTopic).empty();
    }));
    // B still publishes on the topic it joined; A still reads it.
    EXPECT_TRUE(b.router->Publish(kTopic, "after leaving").ok());
    auto m = co_await NextWithin(*sub_a);
    EXPECT_TRUE(m && m->data == "after leaving");
  });
}

TEST_F(GossipRouterTest, APeerWhoseConnectionClosesIsForgottenAndTakenBackWhenItReturns) {
  Node a = NewNode(), b = NewNode();
  auto sub_a = SubscribeTo(a, kTopic);
  auto sub_b = SubscribeTo(b, kTopic);
  RunGossip([&]() -> Awaitable<void> {
    co_await Connect(a, b);
    EXPECT_TRUE(co_await Eventually([&] { return Has(a.router->MeshPeers(kTopic), b.id()); }));
    // The closed connection's notice finds the peer in the router's table, which forgets it
    // there (short-lived connections, such as reachability dial-backs, do this all the time).
    a.swarm->Disconnect(b.id());
    // The peer list emptying shows that the close notice made A forget B.
    EXPECT_TRUE(co_await Eventually([&] { return a.router->ListPeers(kTopic).empty(); }));
    // Reconnecting must put B back into A's mesh, not leave it forgotten.
    co_await Connect(a, b);
    EXPECT_TRUE(co_await Eventually([&] { return Has(a.router->MeshPeers(kTopic), b.id()); }));
    EXPECT_TRUE(b.router->Publish(kTopic, "back again").ok());
    auto m = co_await NextWithin(*sub_a);
    EXPECT_TRUE(m && m->data == "back again");
  });
}

TEST_F(GossipRouterTest, SpeaksTheOlderProtocolToPeersThatKnowOnlyIt) {
  Node a = NewNode();
  auto sub = SubscribeTo(a, kTopic);
  // A peer of the first protocol version, written by hand: it subscribes, reads what the
  // router sends it and publishes one signed message.
  const Ed25519PrivateKey old_key = *Ed25519PrivateKey::Generate();
  auto old = NewSwarm([&](SwarmOptions& o) { o.identity = old_key; });
  std::vector<std::string> heard;
  // Serves only kMeshsubV10. It reads length-prefixed frames of at most 1 MiB (1 << 20), decodes
  // each as an RPC and keeps the data of published messages whose signature verifies. Any read or
  // decode error ends the stream.
  old->SetStreamHandler(kMeshsubV10, [&](std::unique_ptr<PeerStream> s) -> Awaitable<void> {
    for (;;) {
      auto frame = co_await ReadLengthPrefixed(*s, 1 << 20);
      if (!frame.ok()) co_return;
      auto rpc = DecodeRpc(*frame);
      if (!rpc.ok()) co_return;
      for (const GossipMessage& m : rpc->publish) {
        if (VerifyGossipMessage(m).ok()) heard.push_back(m.data);
      }
    }
  });
  RunGossip([&]() -> Awaitable<void> {
    Status s = co_await old->Connect(InfoOf(*a.swarm));
    EXPECT_TRUE(s.ok()) << s.message();
    // Offering only the older protocol id makes A answer on it.
    std::vector<std::string> protocols = {kMeshsubV10};
    auto stream = co_await old->NewStream(a.id(), std::move(protocols));
    if (!stream.ok()) {
      ADD_FAILURE() << stream.status().message();
      co_return;
    }
    // One frame carries both the subscription and a message signed with seqno 1.
    GossipRpc hello;
    hello.subscriptions.push_back({true, kTopic});
    hello.publish.push_back(*SignGossipMessage(old_key, kTopic, "from the old peer", 1));
    Bytes frame;
    AppendLengthPrefixed(frame, EncodeRpc(hello));
    EXPECT_TRUE((co_await (*stream)->WriteAll(frame)).ok());

    auto m = co_await NextWithin(*sub);
    // A delivers the message with the old peer as author.
    EXPECT_TRUE(m && m->data == "from the old peer" && m->from == old->id());
    // The subscription in the same frame makes the old peer a topic peer of A.
    EXPECT_TRUE(co_await Eventually([&] { return Has(a.router->ListPeers(kTopic), old->id()); }));
    EXPECT_TRUE(a.router->Publish(kTopic, "to the old peer").ok());
    // A's publish must reach the old peer over the v1.0 stream, where the handler collects it.
    EXPECT_TRUE(co_await Eventually([&] { return heard.size() == 1; }));
    EXPECT_EQ(heard, std::vector<std::string>{"to the old peer"});
    const auto stats = a.router->Stats();
    // A has exactly one peer and records that it speaks the older protocol.
    EXPECT_EQ(stats.peers.size(), 1u);
    if (!stats.peers.empty()) EXPECT_EQ(stats.peers[0].protocol, kMeshsubV10);
    (*stream)->Abort();
  });
}

TEST_F(GossipRouterTest, RefusesTopicsNotJoinedAndEverythingOnceClosed) {
  Node a = NewNode();
  // Publish and Subscribe fail before Join, and an empty topic name cannot be joined. Joining
  // twice succeeds both times.
  EXPECT_FALSE(a.router->Publish(kTopic, "x").ok());
  EXPECT_FALSE(a.router->Subscribe(kTopic).ok());
  EXPECT_FALSE(a.router->Join("").ok());
  EXPECT_TRUE(a.router->Join(kTopic).ok());
  EXPECT_TRUE(a.router->Join(kTopic).ok());
  EXPECT_TRUE(a.router->Publish(kTopic, "x").ok());
  // A 2 MiB (2 << 20 byte) payload is refused while a one-byte one passes.
  EXPECT_FALSE(a.router->Publish(kTopic, std::string(2 << 20, 'x')).ok());
  auto sub = a.router->Subscribe(kTopic);
  ASSERT_TRUE(sub.ok());
  // Closing before the loop runs still ends the open subscription, whose Next then fails.
  a.router->Close();
  RunGossip([&]() -> Awaitable<void> {
    auto next = co_await (*sub)->Next();
    EXPECT_FALSE(next.ok());
    co_return;
  });
  // After Close, Publish reports kUnavailable in particular, and Join fails even for a topic never
  // joined.
  EXPECT_EQ(a.router->Publish(kTopic, "x").code(), StatusCode::kUnavailable);
  EXPECT_FALSE(a.router->Join("other").ok());
  EXPECT_FALSE(a.router->Subscribe(kTopic).ok());
}

TEST_F(GossipRouterTest, FactoryRefusesAKeyThatIsNotTheHosts) {
  auto swarm = NewSwarm();
  const Ed25519PrivateKey other = *Ed25519PrivateKey::Generate();
  // The router must be built with the key matching the swarm's identity; a null swarm is refused
  // as well.
  EXPECT_FALSE(NewGossipRouter(swarm, other).ok());
  EXPECT_FALSE(NewGossipRouter(nullptr, other).ok());
}

}  // namespace
}  // namespace kiv::p2p
