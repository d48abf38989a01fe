// A peer that speaks meshsub badly, on purpose: garbage protobuf, frames over the size limit,
// forged signatures, floods of IHAVE and IWANT, and a peer that never reads. Each is cut off or
// ignored, what the router keeps for it stays within its bounds, and an honest peer's messages
// keep arriving.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>

#include "p2p/gossip_fixture.h"
#include "p2p/libp2p/gossip_rpc.h"
#include "p2p/libp2p/gossip_sign.h"
#include "p2p/libp2p/length_prefixed.h"

namespace kiv::p2p {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

const std::string kTopic = "kiv-hostile-topic";

Bytes Frame(const GossipRpc& rpc) {
  Bytes out;
  AppendLengthPrefixed(out, EncodeRpc(rpc));
  return out;
}

GossipRpc SubscribeRpc() {
  GossipRpc rpc;
  rpc.subscriptions.push_back({true, kTopic});
  return rpc;
}

// What the hostile peer saw of the router's stream to it.
struct Observed {
  size_t iwant_ids = 0;
  size_t messages = 0;
};

struct Attack {
  const char* name;
  // Frames the hostile peer writes after subscribing. `key` is its own identity; `known_id`
  // is the id of a message the router published before the attack.
  std::function<Bytes(const Ed25519PrivateKey& key, const std::string& known_id)> frames;
  bool cut;          // the router closes the stream
  bool never_reads;  // the hostile peer leaves the router's stream to it unread
  std::function<void(const GossipStats&, const Observed&)> check;
};

GossipPeerStats StatsOf(const GossipStats& s, const PeerId& peer) {
  for (const auto& p : s.peers) {
    if (p.peer == peer) return p;
  }
  return {};
}

const Attack kAttacks[] = {
    {"GarbageProtobuf",
     [](const Ed25519PrivateKey&, const std::string&) {
       Bytes out;
       AppendLengthPrefixed(out, Bytes{0x12, 0x7f, 0x01});  // a message running past the end
       return out;
     },
     true, false, [](const GossipStats& s, const Observed&) { EXPECT_EQ(s.refused_frames, 1u); }},
    {"OversizedFrame",
     [](const Ed25519PrivateKey&, const std::string&) {
       Bytes body((1 << 20) + 1, 0);
       Bytes out;
       AppendLengthPrefixed(out, body);
       return out;
     },
     true, false, [](const GossipStats& s, const Observed&) { EXPECT_EQ(s.refused_frames, 1u); }},
    {"ForgedSignatures",
     [](const Ed25519PrivateKey& key, const std::string&) {
       const Ed25519PrivateKey victim = *Ed25519PrivateKey::Generate();
       const PeerId victim_id = PeerId::FromPublicKey(victim.public_key());
       Bytes out;
       for (uint64_t i = 0; i < 300; ++i) {
         GossipMessage m = *SignGossipMessage(key, kTopic, "forged", i);
         if (i % 3 == 0) m.data = "altered";  // bad signature
         if (i % 3 == 1) m.from.assign(victim_id.bytes().begin(), victim_id.bytes().end());
         if (i % 3 == 2) m.signature.clear();  // unsigned
         SealMessage(m);
         GossipRpc rpc;
         rpc.publish.push_back(std::move(m));
         const Bytes f = Frame(rpc);
         out.insert(out.end(), f.begin(), f.end());
       }
       return out;
     },
     false, false,
     [](const GossipStats& s, const Observed&) {
       EXPECT_EQ(s.invalid_messages, 300u);
       EXPECT_EQ(s.delivered, 1u);  // the honest peer's message only
       EXPECT_EQ(s.seen, 2u);       // ours and the honest one
     }},
    {"IHaveFlood",
     [](const Ed25519PrivateKey&, const std::string&) {
       Bytes out;
       for (int r = 0; r < 40; ++r) {
         GossipRpc rpc;
         GossipIHave& ihave = rpc.control.ihave.emplace_back();
         ihave.topic = kTopic;
         for (int i = 0; i < 4000; ++i)
           ihave.message_ids.push_back("id-" + std::to_string(r) + "-" + std::to_string(i));
         const Bytes f = Frame(rpc);
         out.insert(out.end(), f.begin(), f.end());
       }
       return out;
     },
     false, false,
     [](const GossipStats& s, const Observed& o) {
       // No heartbeat runs during the attack: one heartbeat's allowance is all it gets.
       EXPECT_EQ(o.iwant_ids, 5000u);
       EXPECT_GE(s.ignored_ihaves, 30u);  // past the ten IHAVEs a heartbeat allows
       EXPECT_EQ(s.seen, 2u);
     }},
    {"IWantFlood",
     [](const Ed25519PrivateKey&, const std::string& known_id) {
       Bytes out;
       for (int r = 0; r < 50; ++r) {
         GossipRpc rpc;
         rpc.control.iwant.push_back({std::vector<std::string>(20, known_id)});
         const Bytes f = Frame(rpc);
         out.insert(out.end(), f.begin(), f.end());
       }
       return out;
     },
     false, false,
     [](const GossipStats& s, const Observed& o) {
       EXPECT_EQ(s.iwant_answers, 3u);
       EXPECT_EQ(o.messages, 1u + 3u);  // the flood-published copy and three answers
     }},
    {"NeverReads", [](const Ed25519PrivateKey&, const std::string&) { return Bytes{}; }, false,
     true, [](const GossipStats&, const Observed&) {}},
};

class GossipHostilePeerTest : public testing::GossipFixture,
                              public ::testing::WithParamInterface<Attack> {};

TEST_P(GossipHostilePeerTest, IsCutOffOrIgnoredWhileOthersKeepReceiving) {
  const Attack& attack = GetParam();
  GossipParams params = testing::FastGossipParams();
  // No heartbeat during the test, so per-heartbeat limits are exact.
  params.heartbeat_initial_delay = std::chrono::hours(1);
  params.max_queued_rpcs = 64;
  params.max_queued_bytes = 512 * 1024;
  Node router = NewNode(params);
  Node honest = NewNode();
  auto sub = SubscribeTo(router, kTopic);
  auto honest_sub = SubscribeTo(honest, kTopic);

  const Ed25519PrivateKey hostile_key = *Ed25519PrivateKey::Generate();
  auto hostile = NewSwarm([&](SwarmOptions& o) { o.identity = hostile_key; });
  Observed observed;
  std::vector<std::unique_ptr<PeerStream>> unread;
  hostile->SetStreamHandler(kMeshsubV11, [&](std::unique_ptr<PeerStream> s) -> Awaitable<void> {
    if (attack.never_reads) {
      unread.push_back(std::move(s));
      co_return;
    }
    for (;;) {
      auto frame = co_await ReadLengthPrefixed(*s, 4 << 20);
      if (!frame.ok()) co_return;
      auto rpc = DecodeRpc(*frame);
      if (!rpc.ok()) co_return;
      observed.messages += rpc->publish.size();
      for (const auto& w : rpc->control.iwant) observed.iwant_ids += w.message_ids.size();
    }
  });

  RunGossip([&]() -> Awaitable<void> {
    co_await Connect(honest, router);
    Status s = co_await hostile->Connect(InfoOf(*router.swarm));
    EXPECT_TRUE(s.ok()) << s.message();
    std::vector<std::string> protocols = {kMeshsubV11};
    auto stream = co_await hostile->NewStream(router.id(), std::move(protocols));
    if (!stream.ok()) {
      ADD_FAILURE() << stream.status().message();
      co_return;
    }
    const Bytes hello = Frame(SubscribeRpc());
    EXPECT_TRUE((co_await (*stream)->WriteAll(hello)).ok());
    EXPECT_TRUE(co_await Eventually([&] { return router.router->ListPeers(kTopic).size() == 2; }));

    // One message of ours before the attack, for the IWANT flood to ask for.
    EXPECT_TRUE(router.router->Publish(kTopic, "before").ok());
    auto before = co_await NextWithin(*honest_sub);
    EXPECT_TRUE(before && before->data == "before");
    std::string known_id;
    if (before) {
      known_id.assign(before->from.bytes().begin(), before->from.bytes().end());
      known_id += before->seqno;
    }

    const Bytes frames = attack.frames(hostile_key, known_id);
    if (!frames.empty()) (void)co_await (*stream)->WriteAll(frames);
    if (attack.never_reads) {
      // Far more than the peer's queue and its stream's window hold, at a pace the honest
      // peer keeps up with: each burst fits its queue, and the next waits until the honest
      // peer has taken the last (a fixed pause was too short on a slow machine). Publishing
      // hands the message to the router's executor, so the pause lets the burst reach the
      // queues before the wait looks at them.
      for (int i = 0; i < 2000; ++i) {
        EXPECT_TRUE(router.router->Publish(kTopic, std::string(1000, 'x')).ok());
        if (i % 50 == 49) {
          co_await Sleep(1ms);
          EXPECT_TRUE(co_await Eventually([&] {
            return StatsOf(router.router->Stats(), honest.id()).queued_rpcs == 0;
          }));
        }
      }
    }

    // The honest peer is still heard, and hears.
    EXPECT_TRUE(honest.router->Publish(kTopic, "still here").ok());
    auto m = co_await NextWithin(*sub);
    EXPECT_TRUE(m && m->data == "still here");
    if (attack.never_reads) {
      size_t got = 0;
      while (got < 2000) {
        auto n = co_await NextWithin(*honest_sub);
        if (!n) break;
        ++got;
      }
      EXPECT_EQ(got, 2000u);
    }

    // The attacker's stream: closed by the router, or still open.
    Bytes buf(1);
    asio::steady_timer wait(co_await asio::this_coro::executor, 500ms);
    auto read =
        co_await ((*stream)->ReadSome(buf) || wait.async_wait(asio::as_tuple(asio::use_awaitable)));
    EXPECT_EQ(read.index() == 0, attack.cut) << attack.name;

    const GossipStats stats = router.router->Stats();
    attack.check(stats, observed);
    const GossipPeerStats hostile_stats = StatsOf(stats, hostile->id());
    EXPECT_LE(hostile_stats.queued_rpcs, params.max_queued_rpcs);
    EXPECT_LE(hostile_stats.queued_bytes, params.max_queued_bytes);
    if (attack.never_reads) {
      EXPECT_GT(hostile_stats.dropped_rpcs, 0u);
      EXPECT_EQ(StatsOf(stats, honest.id()).dropped_rpcs, 0u);
    }
    (*stream)->Abort();
  });
}

INSTANTIATE_TEST_SUITE_P(Attacks, GossipHostilePeerTest, ::testing::ValuesIn(kAttacks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kiv::p2p
