// The swarm against js-libp2p, an independent implementation, in both dial directions:
// multistream-select, Noise and Yamux agree, both sides verify the other's peer ID, Identify
// and Ping work each way, and 50 MB cross over 20 concurrent streams each way intact.
#include <openssl/evp.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>

#include "p2p/js_peer.h"
#include "p2p/libp2p/length_prefixed.h"
#include "p2p/libp2p/ping.h"
#include "p2p/swarm_fixture.h"

namespace kiv::p2p {
namespace {

using namespace std::chrono_literals;

// The protocol ID both sides register for the hash-and-reply exchange.
const std::string kSink = "/kiv/interop/sink/1.0.0";
constexpr size_t kStreams = 20;
// 50,000,000 / 20 = 2,500,000 bytes per stream, so each direction moves 50 MB in total.
constexpr size_t kBytesPerStream = 50 * 1000 * 1000 / kStreams;

// Owns an OpenSSL digest context for the lifetime of the object, so `Final` is called once per
// instance.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  void Update(std::span<const uint8_t> data) { EVP_DigestUpdate(ctx_, data.data(), data.size()); }
  Bytes Final() {
    // 32 bytes is the SHA-256 output size.
    Bytes out(32);
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, out.data(), &n);
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

// Answers a stream with the SHA-256 of everything read from it, as the js peer does.
Host::StreamHandler SinkHandler() {
  // Reads until the stream reports NotFound, which ends the data. Any other error ends the handler
  // without a reply.
  return [](std::unique_ptr<PeerStream> s) -> Awaitable<void> {
    Sha256 hash;
    Bytes buf(64 * 1024);
    for (;;) {
      auto n = co_await s->ReadSome(buf);
      if (!n.ok()) {
        if (!n.status().IsNotFound()) co_return;
        break;
      }
      hash.Update(std::span<const uint8_t>(buf.data(), *n));
    }
    const Bytes digest = hash.Final();
    Status w = co_await s->WriteAll(digest);
    // Closing the write side tells the sender the 32-byte answer is complete.
    if (w.ok()) (void)co_await s->CloseWrite();
  };
}

// Sends `size` bytes on a new sink stream and tells whether the peer's hash matches ours.
Awaitable<bool> SendToSink(Host& host, PeerId peer, size_t size, uint8_t seed) {
  std::vector<std::string> protocols = {kSink};
  auto stream = co_await host.NewStream(peer, std::move(protocols));
  if (!stream.ok()) {
    ADD_FAILURE() << stream.status().message();
    co_return false;
  }
  Sha256 hash;
  Bytes chunk(64 * 1024);
  // Fills a 64 KiB chunk at a time, with the last chunk shorter, and hashes exactly what is
  // written.
  for (size_t sent = 0; sent < size;) {
    const size_t n = std::min(chunk.size(), size - sent);
    for (size_t i = 0; i < n; ++i)
      chunk[i] = static_cast<uint8_t>((sent + i) * 2654435761u >> 13 ^ seed);
    std::span<const uint8_t> part(chunk.data(), n);
    hash.Update(part);
    Status s = co_await (*stream)->WriteAll(part);
    if (!s.ok()) {
      ADD_FAILURE() << s.message();
      co_return false;
    }
    sent += n;
  }
  // The sink only answers once it sees the end of the data, so the write side must be closed
  // before reading the reply.
  Status closed = co_await (*stream)->CloseWrite();
  EXPECT_TRUE(closed.ok()) << closed.message();
  Bytes answer(32);
  Status read = co_await ReadExact(**stream, answer);
  EXPECT_TRUE(read.ok()) << read.message();
  // False if the reply could not be read or its hash differs from the one computed while sending.
  co_return read.ok() && answer == hash.Final();
}

// Returns an empty list for a missing or non-array value instead of failing, so the checks below
// report a missing item.
std::vector<std::string> Strings(const rapidjson::Value& array) {
  std::vector<std::string> out;
  if (!array.IsArray()) return out;
  for (const auto& v : array.GetArray()) out.push_back(v.GetString());
  return out;
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The bool parameter picks who dials: true means this side dials the js peer.
class JsInteropTest : public testing::SwarmFixture, public ::testing::WithParamInterface<bool> {
 protected:
  // Skips the whole suite when no js peer can be run.
  void SetUp() override { KIV_SKIP_WITHOUT_JS_PEER(); }
};

TEST_P(JsInteropTest, ConnectsIdentifiesPingsAndMovesDataBothWays) {
  const bool kiv_dials = GetParam();
  testing::JsPeer js(io_);
  ASSERT_TRUE(js.Start().ok());
  auto kiv = NewSwarm();
  kiv->SetStreamHandler(kSink, SinkHandler());
  const std::string kiv_id = kiv->id().ToString();

  Run(
      [&]() -> Awaitable<void> {
        auto ready = co_await js.Next("ready");
        if (!ready.ok()) {
          ADD_FAILURE() << ready.status().message();
          co_return;
        }
        // The "ready" event's first address already ends in "/p2p/<id>", and that ID is checked
        // against the reported one.
        const auto js_addr = *Multiaddr::Parse((**ready)["addrs"][0].GetString());
        const PeerAddrInfo js_info = *SplitPeerAddr(js_addr);
        EXPECT_EQ(js_info.id.ToString(), (**ready)["id"].GetString());

        // Connection, each side checking whom it reached.
        if (kiv_dials) {
          Status s = co_await kiv->Connect(js_info);
          EXPECT_TRUE(s.ok()) << s.message();
        } else {
          // The js peer needs a full peer address to dial and then verify this side's ID.
          const std::string addr = kiv->ListenAddrs()[0].ToString() + "/p2p/" + kiv_id;
          (void)co_await js.Send(R"({"cmd":"dial","addr":")" + addr + R"("})");
          auto dialed = co_await js.Next("dialed");
          EXPECT_TRUE(dialed.ok()) << dialed.status().message();
          if (dialed.ok()) EXPECT_EQ((**dialed)["peer"].GetString(), kiv_id);
        }
        auto connected = co_await js.Next("connected");
        EXPECT_TRUE(connected.ok()) << connected.status().message();
        if (connected.ok()) {
          EXPECT_EQ((**connected)["peer"].GetString(), kiv_id);
          // Direction is as the js side sees it, so this side dialling shows as "inbound" there.
          EXPECT_EQ((**connected)["direction"].GetString(),
                    std::string(kiv_dials ? "inbound" : "outbound"));
        }
        EXPECT_TRUE(co_await Eventually([&] { return kiv->IsConnected(js_info.id); }));

        // Identify, each way.
        auto told = co_await js.Next("identify");
        EXPECT_TRUE(told.ok()) << told.status().message();
        if (told.ok()) {
          const auto& e = **told;
          EXPECT_EQ(e["peer"].GetString(), kiv_id);
          EXPECT_EQ(e["agentVersion"].GetString(), std::string("kiv/") + KIV_VERSION);
          EXPECT_EQ(e["protocolVersion"].GetString(), std::string("ipfs/0.1.0"));
          const auto protocols = Strings(e["protocols"]);
          // The sink protocol must be announced alongside the built-in Identify and Ping
          // protocols.
          for (const std::string p : {"/ipfs/id/1.0.0", "/ipfs/ping/1.0.0", kSink.c_str()}) {
            EXPECT_TRUE(Contains(protocols, p)) << p;
          }
          EXPECT_TRUE(Contains(Strings(e["listenAddrs"]), kiv->ListenAddrs()[0].ToString()));
        }
        EXPECT_TRUE(co_await Eventually([&] {
          auto p = kiv->Peer(js_info.id);
          return p && p->identified;
        }));
        // `value_or` gives an empty record when the peer is unknown, so the checks below fail
        // instead of dereferencing nothing.
        const auto about_js = kiv->Peer(js_info.id).value_or(PeerRecord{});
        EXPECT_FALSE(about_js.agent_version.empty());
        EXPECT_EQ(about_js.protocol_version, "ipfs/0.1.0");
        EXPECT_TRUE(Contains(about_js.protocols, "/ipfs/ping/1.0.0"));
        EXPECT_TRUE(Contains(about_js.protocols, kSink));
        EXPECT_NE(
            std::find(about_js.listen_addrs.begin(), about_js.listen_addrs.end(), js_info.addrs[0]),
            about_js.listen_addrs.end());

        // Ping, each way.
        auto rtt = co_await Ping(*kiv, js_info.id);
        EXPECT_TRUE(rtt.ok()) << rtt.status().message();
        (void)co_await js.Send(R"({"cmd":"ping","peer":")" + kiv_id + R"("})");
        auto pinged = co_await js.Next("ping");
        EXPECT_TRUE(pinged.ok()) << pinged.status().message();

        // 50 MB over 20 concurrent streams, each way.
        size_t running = kStreams, matched = 0;
        // A timer that never expires on its own serves as a completion signal: the last stream to
        // finish cancels it.
        boost::asio::steady_timer all_done(io_, std::chrono::steady_clock::time_point::max());
        for (size_t i = 0; i < kStreams; ++i) {
          boost::asio::co_spawn(
              io_,
              [&, i]() -> Awaitable<void> {
                // The stream index is the seed, so each stream's data differs.
                if (co_await SendToSink(*kiv, js_info.id, kBytesPerStream, static_cast<uint8_t>(i)))
                  ++matched;
                if (--running == 0) all_done.cancel();
              },
              boost::asio::detached);
        }
        // `as_tuple` turns the cancellation into a result instead of an exception, so the wait
        // ends normally.
        co_await all_done.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        EXPECT_EQ(matched, kStreams);

        (void)co_await js.Send(R"({"cmd":"send","peer":")" + kiv_id + R"(","protocol":")" + kSink +
                               R"(","streams":)" + std::to_string(kStreams) + R"(,"bytes":)" +
                               std::to_string(kBytesPerStream) + "}");
        // Allows up to 120 seconds for the js side to send and check all its streams.
        auto sent = co_await js.Next("sent", {}, 120s);
        EXPECT_TRUE(sent.ok()) << sent.status().message();
        if (sent.ok()) EXPECT_EQ((**sent)["matched"].GetInt(), static_cast<int>(kStreams));

        // All streams in both directions were expected to share the one connection.
        EXPECT_EQ(kiv->NumConnections(), 1u);
        (void)co_await js.Send(R"({"cmd":"stop"})");
      },
      std::chrono::seconds(240));
}

// Names the two instances after the dialling side.
INSTANTIATE_TEST_SUITE_P(BothDirections, JsInteropTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "KivDials" : "JsDials"; });

}  // namespace
}  // namespace kiv::p2p
