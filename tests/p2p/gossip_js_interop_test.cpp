// The gossip router against js-libp2p's gossipsub: two js nodes that know only the Kiv node,
// one dialled by it and one dialling it. What Kiv publishes passes the js nodes' signature
// checks; what a js node publishes reaches Kiv with its author, and reaches the other js node
// only through Kiv's relay, its signature still good there.
#include <cstdlib>

#include "p2p/gossip_fixture.h"
#include "p2p/js_peer.h"

namespace kiv::p2p {
namespace {

using namespace std::chrono_literals;

// The topic Kiv and both js nodes join. It is spliced into JSON command text, so it must contain
// no quote or backslash.
const std::string kTopic = "kiv-interop-topic";

// True only when `list` is a JSON array with `id` among its string elements. A missing or
// non-array field, such as an error answer, counts as not listed, and non-string entries are
// skipped.
bool ListsPeer(const rapidjson::Value& list, const std::string& id) {
  if (!list.IsArray()) return false;
  for (const auto& v : list.GetArray()) {
    if (v.IsString() && id == v.GetString()) return true;
  }
  return false;
}

class GossipJsInteropTest : public testing::GossipFixture {
 protected:
  // Skips the whole suite where no js peer can run, before any node or process is made.
  void SetUp() override { KIV_SKIP_WITHOUT_JS_PEER(); }

  // Polls the js node until it counts `peer` among the topic's subscribers.
  static Awaitable<bool> JsSeesSubscriber(testing::JsPeer& js, const std::string& peer) {
    // Up to 100 polls 100 ms apart, so about ten seconds before giving up. A failed answer ends
    // the wait at once with false.
    for (int i = 0; i < 100; ++i) {
      (void)co_await js.Send(R"({"cmd":"topicPeers","topic":")" + kTopic + R"("})");
      auto answer = co_await js.Next("topicPeers");
      if (!answer.ok()) co_return false;
      if (ListsPeer((**answer)["peers"], peer)) co_return true;
      co_await Sleep(100ms);
    }
    co_return false;
  }

  // Waits for the js node's next "message" event whose data equals `data`, passing over others. On
  // failure it records a test failure naming the data and yields null, so callers check the
  // pointer before reading fields.
  static Awaitable<std::shared_ptr<rapidjson::Document>> JsMessage(testing::JsPeer& js,
                                                                   const std::string& data) {
    auto m = co_await js.Next(
        "message", [&](const rapidjson::Document& d) { return d["data"].GetString() == data; });
    EXPECT_TRUE(m.ok()) << data << ": " << m.status().message();
    co_return m.ok() ? *m : nullptr;
  }
};

TEST_F(GossipJsInteropTest, SignedMessagesCrossBothWaysAndAreRelayed) {
  testing::JsPeer js1(io_), js2(io_);
  ASSERT_TRUE(js1.Start().ok());
  ASSERT_TRUE(js2.Start().ok());
  Node kiv = NewNode();
  auto sub = SubscribeTo(kiv, kTopic);
  const std::string kiv_id = kiv.id().ToString();

  RunGossip(
      [&]() -> Awaitable<void> {
        // Each js process announces "ready" with its addresses and id before it takes commands.
        auto ready1 = co_await js1.Next("ready");
        auto ready2 = co_await js2.Next("ready");
        if (!ready1.ok() || !ready2.ok()) {
          ADD_FAILURE() << "js peers did not start";
          co_return;
        }
        // js1's first listen address, split into peer id and address, is what Kiv dials. Kiv never
        // dials js2; js2 dials Kiv instead.
        const PeerAddrInfo js1_info =
            *SplitPeerAddr(*Multiaddr::Parse((**ready1)["addrs"][0].GetString()));
        const PeerId js2_id = *PeerId::Parse((**ready2)["id"].GetString());
        // Both js nodes subscribe before any link exists, so their subscriptions go out when the
        // connections come up.
        for (testing::JsPeer* js : {&js1, &js2}) {
          (void)co_await js->Send(R"({"cmd":"subscribe","topic":")" + kTopic + R"("})");
          auto subscribed = co_await js->Next("subscribed");
          EXPECT_TRUE(subscribed.ok()) << subscribed.status().message();
        }

        // Kiv dials js1 and js2 dials Kiv, so both directions of connection setup are exercised.
        // The js nodes never connect to each other.
        Status dialled = co_await kiv.swarm->Connect(js1_info);
        EXPECT_TRUE(dialled.ok()) << dialled.message();
        const std::string kiv_addr = kiv.swarm->ListenAddrs()[0].ToString() + "/p2p/" + kiv_id;
        (void)co_await js2.Send(R"({"cmd":"dial","addr":")" + kiv_addr + R"("})");
        auto dialed = co_await js2.Next("dialed");
        EXPECT_TRUE(dialed.ok()) << dialed.status().message();

        // Both sides know each other's subscriptions and Kiv's mesh holds both js nodes.
        EXPECT_TRUE(
            co_await Eventually([&] { return kiv.router->MeshPeers(kTopic).size() == 2; }, 15s));
        // Publishing before each js node lists Kiv as a subscriber could leave Kiv's message
        // unread there.
        EXPECT_TRUE(co_await JsSeesSubscriber(js1, kiv_id));
        EXPECT_TRUE(co_await JsSeesSubscriber(js2, kiv_id));

        // receivedFrom equal to from shows that each js node got this straight from Kiv.
        EXPECT_TRUE(kiv.router->Publish(kTopic, "hello from kiv").ok());
        for (testing::JsPeer* js : {&js1, &js2}) {
          auto m = co_await JsMessage(*js, "hello from kiv");
          if (!m) continue;
          EXPECT_EQ((*m)["topic"].GetString(), kTopic);
          EXPECT_EQ((*m)["from"].GetString(), kiv_id);
          EXPECT_EQ((*m)["receivedFrom"].GetString(), kiv_id);
        }

        (void)co_await js1.Send(R"({"cmd":"publish","topic":")" + kTopic +
                                R"(","data":"hello from js"})");
        auto published = co_await js1.Next("published");
        EXPECT_TRUE(published.ok()) << published.status().message();
        // Kiv's own subscription must see js1 as both author and direct sender.
        auto at_kiv = co_await NextWithin(*sub, 10s);
        EXPECT_TRUE(at_kiv);
        if (at_kiv) {
          EXPECT_EQ(at_kiv->data, "hello from js");
          EXPECT_EQ(at_kiv->from, js1_info.id);
          EXPECT_EQ(at_kiv->received_from, js1_info.id);
        }
        // js2 has no link to js1, so this copy can only have come through Kiv. Its author is still
        // js1, it was received from Kiv, and js2's gossipsub accepted its signature.
        auto at_js2 = co_await JsMessage(js2, "hello from js");
        if (at_js2) {
          EXPECT_EQ((*at_js2)["from"].GetString(), js1_info.id.ToString());
          EXPECT_EQ((*at_js2)["receivedFrom"].GetString(), kiv_id);
        }
        // Kiv refused none of the js messages.
        EXPECT_EQ(kiv.router->Stats().invalid_messages, 0u);
        // Two js processes with one identity would make the relay check prove nothing.
        EXPECT_NE(js2_id, js1_info.id);

        // Stops each js process so none outlives the test; the 120-second bound below caps the
        // whole exchange.
        for (testing::JsPeer* js : {&js1, &js2}) (void)co_await js->Send(R"({"cmd":"stop"})");
      },
      std::chrono::seconds(120));
}

}  // namespace
}  // namespace kiv::p2p
