// PIN sync between the node binary and a js-libp2p node: the js node hears the node's
// announcements on the PIN topic (its gossipsub checks their signatures) and fetches a PIN over
// the pin-sync stream; then it announces a PIN of its own and serves it, and the node fetches,
// stores and serves it from its HTTP API.
#include <gtest/gtest.h>

#include <thread>

#include "common/json_codec.h"
#include "p2p/js_peer.h"
#include "p2p/pin_announcement.h"
#include "p2p/swarm_fixture.h"
#include "support/pin_nodes.h"

namespace kiv::p2p {
namespace {

using namespace std::chrono_literals;

// Skips each test when no js peer is available.
class PinSyncJsTest : public testing::SwarmFixture {
 protected:
  void SetUp() override { KIV_SKIP_WITHOUT_JS_PEER(); }
};

// Serialises a rapidjson value compactly, for building commands and comparing responses as text.
std::string Text(const rapidjson::Value& v) {
  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer> w(buf);
  v.Accept(w);
  return buf.GetString();
}

TEST_F(PinSyncJsTest, AnnouncementsAndFetchesCrossBothWays) {
  kiv::testing::TempDir dir;
  kiv::testing::PinChain chain;
  // Starts the node binary in full sync mode, so it fetches what it hears announced.
  kiv::testing::RunningNode kiv =
      kiv::testing::StartPinNode(dir, chain, "kiv", R"("p2p_sync_mode": "full")", true);
  testing::JsPeer js(io_);
  ASSERT_TRUE(js.Start().ok());

  pin::PinInscription from_js;
  // The id is 64 'e' characters followed by "i0".
  from_js.Id = std::string(64, 'e') + "i0";
  from_js.Path = "/protocols/simplebuzz";
  from_js.Address = kiv::testing::PinChain::OwnerAddress("js owner");
  from_js.ChainName = "btc";
  from_js.Timestamp = 1750000000;
  from_js.GenesisHeight = 77;
  from_js.ContentType = "text/plain";
  from_js.ContentBody = Bytes{'f', 'r', 'o', 'm', ' ', 'j', 's'};
  // ContentLength equals the 7 bytes of the body and is the size announced below.
  from_js.ContentLength = 7;

  Run(
      [&]() -> Awaitable<void> {
        // The js peer's id from "ready" later becomes the author of its own announcement.
        auto ready = co_await js.Next("ready");
        if (!ready.ok()) {
          ADD_FAILURE() << "js peer did not start";
          co_return;
        }
        const std::string js_id = (**ready)["id"].GetString();
        (void)co_await js.Send(R"({"cmd":"subscribe","topic":"zorbit-pins"})");
        (void)co_await js.Next("subscribed");
        (void)co_await js.Send(R"({"cmd":"dial","addr":")" + kiv.Multiaddr() + R"("})");
        auto dialed = co_await js.Next("dialed");
        EXPECT_TRUE(dialed.ok()) << dialed.status().message() << kiv.proc->output();
        co_await Sleep(2s);  // subscriptions exchanged both ways

        // Kiv indexes a block and announces its PIN; the js node's gossipsub accepted it.
        const kiv::testing::ChainPin indexed =
            chain.AddPinBlock("kiv owner", "create", "/info/name", "kiv");
        // Waits up to 30 s for a message whose data contains the indexed id, skipping other
        // traffic on the topic.
        auto message = co_await js.Next(
            "message",
            [&](const rapidjson::Document& d) {
              return std::string(d["data"].GetString()).find(indexed.id) != std::string::npos;
            },
            30s);
        EXPECT_TRUE(message.ok()) << message.status().message() << kiv.proc->output();
        if (message.ok()) {
          // The js node reports the node as sender. The announcement itself also names the node in
          // PeerID.
          EXPECT_EQ((**message)["from"].GetString(), kiv.peer_id);
          auto ann = json::Decode<PinAnnouncement>((**message)["data"].GetString());
          EXPECT_TRUE(ann.ok());
          if (ann.ok()) {
            EXPECT_EQ(ann->PeerID, kiv.peer_id);
            EXPECT_EQ(ann->Path, "/info/name");
            EXPECT_TRUE(ann->Confirmed);
            EXPECT_EQ(ann->SizeBytes, 3);
          }
        }

        // The js node fetches that PIN from Kiv: the record Kiv's API shows.
        (void)co_await js.Send(R"({"cmd":"fetchPin","peer":")" + kiv.peer_id + R"(","pinId":")" +
                               indexed.id + R"("})");
        auto fetched = co_await js.Next("fetched");
        EXPECT_TRUE(fetched.ok()) << fetched.status().message();
        if (fetched.ok()) {
          const rapidjson::Value& response = (**fetched)["response"];
          EXPECT_TRUE(response.HasMember("pin")) << Text(response);
          EXPECT_FALSE(response.HasMember("error")) << Text(response);
          if (response.HasMember("pin")) {
            auto got = json::Decode<pin::PinInscription>(Text(response["pin"]));
            EXPECT_TRUE(got.ok());
            if (got.ok()) {
              EXPECT_EQ(got->Id, indexed.id);
              // The Zorbit value in the fetched record must appear in the node's API answer for
              // the same id.
              EXPECT_NE(kiv.Get("/api/pin/" + indexed.id).find(got->Zorbit), std::string::npos);
            }
          }
        }
        (void)co_await js.Send(R"({"cmd":"fetchPin","peer":")" + kiv.peer_id +
                               R"(","pinId":"unknowni0"})");
        // An id the node does not have comes back as an error object, not as a failed stream.
        auto unknown = co_await js.Next("fetched");
        if (unknown.ok()) {
          EXPECT_EQ(Text((**unknown)["response"]), R"({"error":"not found"})");
        }

        // The js node serves a PIN and announces it; Kiv fetches, stores and serves it.
        (void)co_await js.Send(R"({"cmd":"servePin","pin":)" + json::Encode(from_js) + "}");
        (void)co_await js.Next("serving");
        // Authored by the js peer, so the node fetches from it. The size 7 is the body length.
        PinAnnouncement ann{from_js.Id,
                            from_js.Path,
                            from_js.Address,
                            "",
                            "btc",
                            from_js.Timestamp,
                            from_js.GenesisHeight,
                            true,
                            7,
                            js_id};
        // The command is built as a document so the announcement JSON is escaped as a string value
        // inside "data".
        rapidjson::Document publish(rapidjson::kObjectType);
        auto& a = publish.GetAllocator();
        publish.AddMember("cmd", "publish", a);
        publish.AddMember("topic", "zorbit-pins", a);
        const std::string data = json::Encode(ann);
        publish.AddMember("data", rapidjson::Value(data.c_str(), a), a);
        (void)co_await js.Send(Text(publish));
        auto published = co_await js.Next("published");
        EXPECT_TRUE(published.ok()) << published.status().message();
        // Waits up to 20 s for the node's stored record and returns it as JSON text.
        const std::string stored = kiv.WaitForPin(from_js.Id, 20s);
        EXPECT_NE(stored.find("\"path\":\"/protocols/simplebuzz\""), std::string::npos)
            << stored << kiv.proc->output();
        EXPECT_NE(stored.find("\"contentLength\":7"), std::string::npos) << stored;
        (void)co_await js.Send(R"({"cmd":"stop"})");
      },
      std::chrono::seconds(120));
}

}  // namespace
}  // namespace kiv::p2p
