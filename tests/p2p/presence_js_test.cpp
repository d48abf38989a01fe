// Presence between the node binary and js-libp2p nodes: the js node's gossipsub checks the
// signatures of the node's presence messages and sees their exact form and rhythm; the node
// lists what js nodes claim, credited to the signing author across a relay, for as long as
// the claim holds; and it refuses what it must not take.
#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <thread>

#include "p2p/js_peer.h"
#include "p2p/swarm_fixture.h"
#include "support/pin_nodes.h"

namespace kiv::p2p {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr char kTopic[] = "zorbit-presence-v1";

std::string Text(const rapidjson::Value& v) {
  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer> w(buf);
  v.Accept(w);
  return buf.GetString();
}

std::string PublishCommand(const std::string& data) {
  rapidjson::Document cmd(rapidjson::kObjectType);
  auto& a = cmd.GetAllocator();
  cmd.AddMember("cmd", "publish", a);
  cmd.AddMember("topic", rapidjson::StringRef(kTopic), a);
  cmd.AddMember("data", rapidjson::Value(data.c_str(), a), a);
  return Text(cmd);
}

std::string Claim(const std::string& peer, const std::string& ttl, const std::string& ids) {
  return R"({"schemaVersion":1,"peerId":")" + peer + R"(","sentAt":1750000000,"ttlSec":)" + ttl +
         R"(,"runtimeMode":"p2p-only","globalZorbits":)" + ids + "}";
}

// The node's presence answer, parsed.
rapidjson::Document Presence(const kiv::testing::RunningNode& node) {
  rapidjson::Document d;
  d.Parse(node.Get("/api/p2p/presence").c_str());
  return d;
}

// The peers the node lists for `id`; empty when it lists none.
std::vector<std::string> PeersOf(const kiv::testing::RunningNode& node, const std::string& id) {
  rapidjson::Document d = Presence(node);
  std::vector<std::string> out;
  if (!d.IsObject() || !d.HasMember("data")) return out;
  const auto& bots = d["data"]["onlineBots"];
  if (!bots.HasMember(id.c_str())) return out;
  for (const auto& p : bots[id.c_str()]["peerIds"].GetArray()) out.push_back(p.GetString());
  return out;
}

size_t ResidentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
}

class PresenceJsTest : public testing::SwarmFixture {
 protected:
  void SetUp() override { KIV_SKIP_WITHOUT_JS_PEER(); }

  kiv::testing::RunningNode StartKiv(const std::string& identities) {
    return kiv::testing::StartPinNode(
        dir_, chain_, "kiv",
        R"("p2p_presence_interval_ms": 2000, "p2p_presence_global_zorbits": )" + identities, true);
  }

  struct JsInfo {
    std::string id;    // "" when the node did not start
    std::string addr;  // its first listen address with its id
  };
  static Awaitable<JsInfo> Ready(testing::JsPeer& js) {
    auto ready = co_await js.Next("ready");
    if (!ready.ok()) co_return JsInfo{};
    const std::string id = (**ready)["id"].GetString();
    std::string addr = (**ready)["addrs"][0].GetString();
    if (addr.find("/p2p/") == std::string::npos) addr += "/p2p/" + id;
    co_return JsInfo{id, addr};
  }
  static Awaitable<void> Subscribe(testing::JsPeer& js) {
    (void)co_await js.Send(std::string(R"({"cmd":"subscribe","topic":")") + kTopic + "\"}");
    (void)co_await js.Next("subscribed");
  }

  // Polls the node until `done` holds for its listing or `timeout` passes.
  static Awaitable<bool> Until(std::function<bool()> done, std::chrono::milliseconds timeout) {
    const auto until = Steady::now() + timeout;
    while (Steady::now() < until) {
      if (done()) co_return true;
      co_await Sleep(200ms);
    }
    co_return done();
  }

  kiv::testing::TempDir dir_;
  kiv::testing::PinChain chain_;
};

TEST_F(PresenceJsTest, JsHearsSignedCanonicalMessagesOnTimeAndKivListsWhatJsClaims) {
  kiv::testing::RunningNode kiv = StartKiv(R"([" IDQ1KIVBOT ", "idz1kiv", "idq1kivbot", "abc"])");
  testing::JsPeer js(io_);
  ASSERT_TRUE(js.Start().ok());
  Run(
      [&]() -> Awaitable<void> {
        const std::string js_id = (co_await Ready(js)).id;
        EXPECT_FALSE(js_id.empty());
        co_await Subscribe(js);
        (void)co_await js.Send(R"({"cmd":"dial","addr":")" + kiv.Multiaddr() + R"("})");
        EXPECT_TRUE((co_await js.Next("dialed")).ok());

        // js-libp2p delivers only messages whose signature verifies (StrictSign).
        auto is_presence = [](const rapidjson::Document& d) {
          return std::string(d["topic"].GetString()) == kTopic;
        };
        std::vector<Steady::time_point> arrivals;
        for (int i = 0; i < 4; ++i) {
          auto m = co_await js.Next("message", is_presence, 25s);
          EXPECT_TRUE(m.ok()) << m.status().message() << kiv.proc->output();
          if (!m.ok()) co_return;
          arrivals.push_back(Steady::now());
          const rapidjson::Document& msg = **m;
          EXPECT_EQ(std::string(msg["from"].GetString()), kiv.peer_id);
          rapidjson::Document ann;
          ann.Parse(msg["data"].GetString());
          EXPECT_TRUE(ann.IsObject()) << msg["data"].GetString();
          if (!ann.IsObject()) co_return;
          std::vector<std::string> keys;
          for (const auto& member : ann.GetObject()) keys.push_back(member.name.GetString());
          EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "peerId", "sentAt", "ttlSec",
                                                    "runtimeMode", "globalZorbits"}));
          EXPECT_TRUE(ann["schemaVersion"].IsInt() && ann["schemaVersion"].GetInt() == 1);
          EXPECT_EQ(std::string(ann["peerId"].GetString()), kiv.peer_id);
          EXPECT_TRUE(ann["sentAt"].IsInt64());
          EXPECT_NEAR(static_cast<double>(ann["sentAt"].GetInt64()),
                      static_cast<double>(std::time(nullptr)), 5);
          EXPECT_TRUE(ann["ttlSec"].IsInt() && ann["ttlSec"].GetInt() == 55);
          EXPECT_EQ(std::string(ann["runtimeMode"].GetString()), "chain-enabled");
          EXPECT_EQ(Text(ann["globalZorbits"]), R"(["idq1kivbot","idz1kiv"])");
        }
        // The interval is 2 s here with the default's share of jitter (±15 %).
        for (size_t i = 1; i < arrivals.size(); ++i) {
          const auto gap =
              std::chrono::duration_cast<std::chrono::milliseconds>(arrivals[i] - arrivals[i - 1]);
          EXPECT_GE(gap, 1600ms) << i;
          EXPECT_LE(gap, 2400ms) << i;
        }

        // The js node claims X for 5 s: listed under its own id, then gone after 6 s.
        (void)co_await js.Send(PublishCommand(Claim(js_id, "5", R"(["IDQ1JSBOT"])")));
        auto published = co_await js.Next("published");
        EXPECT_TRUE(published.ok() && (**published)["recipients"].GetInt() >= 1);
        const auto sent = Steady::now();
        EXPECT_TRUE(co_await Until([&] { return !PeersOf(kiv, "idq1jsbot").empty(); }, 3s));
        EXPECT_EQ(PeersOf(kiv, "idq1jsbot"), std::vector<std::string>{js_id});
        rapidjson::Document st = Presence(kiv);
        EXPECT_TRUE(st["data"]["healthy"].GetBool()) << Text(st);
        EXPECT_EQ(st["data"]["peerCount"].GetInt(), 1);
        EXPECT_FALSE(st["data"].HasMember("unhealthyReason"));
        EXPECT_EQ(Text(st["data"]["onlineBots"]["idq1kivbot"]["peerIds"]),
                  "[\"" + kiv.peer_id + "\"]");
        // The node status with its host: who it is, where, whom it sees, and its disk use,
        // which counts the stores (far more than the host's own identity file).
        rapidjson::Document status;
        status.Parse(kiv.Get("/api/p2p/status").c_str());
        EXPECT_TRUE(status.IsObject());
        if (status.IsObject()) {
          const auto& d = status["data"];
          EXPECT_EQ(std::string(d["peerId"].GetString()), kiv.peer_id);
          EXPECT_EQ(d["peerCount"].GetInt(), 1);
          EXPECT_EQ(std::string(d["runtimeMode"].GetString()), "chain-enabled");
          EXPECT_NE(Text(d["listenAddrs"]).find("/tcp/" + std::to_string(kiv.p2p_port)),
                    std::string::npos)
              << Text(d);
          EXPECT_GT(d["storageUsedBytes"].GetUint64(), 10u * 1024) << Text(d);
          EXPECT_FALSE(d["storageLimitReached"].GetBool());
        }
        EXPECT_EQ(kiv.Get("/api/p2p/peers"),
                  R"({"code":1,"message":"ok","data":[")" + js_id + R"("]})");
        co_await Sleep(
            std::chrono::duration_cast<std::chrono::milliseconds>(sent + 6s - Steady::now()));
        EXPECT_TRUE(PeersOf(kiv, "idq1jsbot").empty()) << Text(Presence(kiv));
        (void)co_await js.Send(R"({"cmd":"stop"})");
      },
      90s);
}

TEST_F(PresenceJsTest, AClaimRelayedThroughAnotherNodeIsCreditedToItsAuthor) {
  kiv::testing::RunningNode kiv = StartKiv("[]");
  testing::JsPeer a(io_), r(io_);
  ASSERT_TRUE(a.Start().ok());
  ASSERT_TRUE(r.Start().ok());
  Run(
      [&]() -> Awaitable<void> {
        const JsInfo a_info = co_await Ready(a), r_info = co_await Ready(r);
        for (testing::JsPeer* js : {&a, &r}) co_await Subscribe(*js);
        // A – R – Kiv: A never meets Kiv, R relays.
        (void)co_await r.Send(R"({"cmd":"dial","addr":")" + kiv.Multiaddr() + R"("})");
        EXPECT_TRUE((co_await r.Next("dialed")).ok());
        (void)co_await a.Send(R"({"cmd":"dial","addr":")" + r_info.addr + R"("})");
        EXPECT_TRUE((co_await a.Next("dialed")).ok());
        co_await Sleep(3s);  // meshes formed

        (void)co_await a.Send(PublishCommand(Claim(a_info.id, "55", R"(["idq1froma"])")));
        EXPECT_TRUE((co_await a.Next("published")).ok());
        // R signs a message that names A as its sender: refused, and not relayed further.
        (void)co_await r.Send(PublishCommand(Claim(a_info.id, "55", R"(["idq1forged"])")));
        EXPECT_TRUE((co_await r.Next("published")).ok());
        EXPECT_TRUE(co_await Until([&] { return !PeersOf(kiv, "idq1froma").empty(); }, 10s))
            << Text(Presence(kiv));
        EXPECT_EQ(PeersOf(kiv, "idq1froma"), std::vector<std::string>{a_info.id});
        co_await Sleep(1s);
        EXPECT_TRUE(PeersOf(kiv, "idq1forged").empty());
        EXPECT_TRUE(kiv.proc->WaitForOutput("presence: bad message from " + r_info.id, 5s))
            << kiv.proc->output();
        for (testing::JsPeer* js : {&a, &r}) (void)co_await js->Send(R"({"cmd":"stop"})");
      },
      60s);
}

TEST_F(PresenceJsTest, MalformedUnsignedAndFloodingMessagesAreRefusedWithMemoryBounded) {
  // The node's allocator returns freed pages at once, so its resident size is what it holds:
  // by default it keeps them for seconds, and on a busy machine the messages still being
  // decoded then looked like growth of the cache.
  setenv("MALLOC_CONF", "dirty_decay_ms:0,muzzy_decay_ms:0", 1);
  kiv::testing::RunningNode kiv = StartKiv("[]");
  unsetenv("MALLOC_CONF");
  testing::JsPeer js(io_), unsigned_js(io_);
  ASSERT_TRUE(js.Start().ok());
  ASSERT_TRUE(unsigned_js.Start(/*unsigned_messages=*/true).ok());
  Run(
      [&]() -> Awaitable<void> {
        const JsInfo info = co_await Ready(js), u_info = co_await Ready(unsigned_js);
        for (testing::JsPeer* p : {&js, &unsigned_js}) {
          co_await Subscribe(*p);
          (void)co_await p->Send(R"({"cmd":"dial","addr":")" + kiv.Multiaddr() + R"("})");
          EXPECT_TRUE((co_await p->Next("dialed")).ok());
        }
        co_await Sleep(3s);

        std::string flood;
        for (int i = 0; i < 10000; ++i)
          flood += (i ? ",\"" : "\"") +
                   ("idq1" + std::string(38 - std::to_string(i).size(), 'q') + std::to_string(i)) +
                   "\"";
        const std::string hostile[] = {
            "{not json",
            Claim(info.id, "\"5\"", R"(["idq1textttl"])"),
            Claim(info.id, "55", "[" + flood + "]"),
        };
        for (const std::string& data : hostile) {
          (void)co_await js.Send(PublishCommand(data));
          EXPECT_TRUE((co_await js.Next("published")).ok());
        }
        (void)co_await unsigned_js.Send(
            PublishCommand(Claim(u_info.id, "55", R"(["idq1unsigned"])")));
        (void)co_await unsigned_js.Next("published");
        // A good claim after them: once it is listed, the others had their chance.
        (void)co_await js.Send(PublishCommand(Claim(info.id, "55", R"(["idq1marker"])")));
        EXPECT_TRUE(co_await Until([&] { return !PeersOf(kiv, "idq1marker").empty(); }, 10s));
        co_await Sleep(1s);
        rapidjson::Document st = Presence(kiv);
        EXPECT_EQ(st["data"]["onlineBots"].MemberCount(), 1u)
            << "only the good claim: " << Text(st["data"]["onlineBots"]).substr(0, 300);

        // Valid claims of ever new identities fill the cache up to its bound and no further:
        // once it is full, as many claims again add little to the node's memory (filling it
        // took about 20 MiB).
        int next = 0;
        auto claim_fresh = [&](int messages) -> Awaitable<void> {
          for (int m = 0; m < messages; ++m) {
            std::string ids;
            for (int i = 0; i < 1000; ++i, ++next)
              ids += (i ? ",\"idq1f" : "\"idq1f") + std::to_string(next) + "\"";
            (void)co_await js.Send(PublishCommand(Claim(info.id, "120", "[" + ids + "]")));
            EXPECT_TRUE((co_await js.Next("published")).ok());
          }
        };
        auto listed = [&] {
          rapidjson::Document d = Presence(kiv);
          return d.IsObject() ? d["data"]["onlineBots"].MemberCount() : 0u;
        };
        const size_t rss_start = ResidentKiB(kiv.proc->pid());
        co_await claim_fresh(70);
        co_await Until([&] { return listed() >= 64 * 1024; }, 20s);
        co_await Sleep(1s);
        EXPECT_EQ(listed(), 64u * 1024) << "the cache's bound";
        const size_t rss_full = ResidentKiB(kiv.proc->pid());
        co_await claim_fresh(70);
        co_await Sleep(3s);
        EXPECT_EQ(listed(), 64u * 1024);
        const size_t rss_after = ResidentKiB(kiv.proc->pid());
        std::printf(
            "resident memory of the node: %zu KiB at start, %zu KiB full, %zu KiB after "
            "as many claims again\n",
            rss_start, rss_full, rss_after);
#ifndef __SANITIZE_ADDRESS__  // its quarantine keeps freed blocks resident by design
        EXPECT_LT(rss_after, rss_full + 24 * 1024) << rss_full << " KiB -> " << rss_after;
#endif
        EXPECT_TRUE(kiv.proc->WaitForOutput("over the limit of 65536", 5s)) << kiv.proc->output();
        for (testing::JsPeer* p : {&js, &unsigned_js}) (void)co_await p->Send(R"({"cmd":"stop"})");
      },
      120s);
}

}  // namespace
}  // namespace kiv::p2p
