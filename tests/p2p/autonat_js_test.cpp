// AutoNAT v1 against js-libp2p over loopback: a js peer asks our service to dial it back, and
// our client asks the js service. The js service refuses loopback addresses (it dials only
// public ones), so that answer is a refusal our client must read and not count.
#include <gtest/gtest.h>

#include "p2p/js_peer.h"
#include "p2p/libp2p/autonat_client.h"
#include "p2p/host_reachability.h"
#include "p2p/libp2p/autonat_service.h"
#include "p2p/swarm_fixture.h"

namespace kiv::p2p {
namespace {

using namespace std::chrono_literals;

class AutonatJsTest : public testing::SwarmFixture {
 protected:
  void SetUp() override { KIV_SKIP_WITHOUT_JS_PEER(); }

  // Starts the js peer with `flags` and returns its address record.
  Awaitable<std::optional<PeerAddrInfo>> StartJs(testing::JsPeer& js) {
    auto ready = co_await js.Next("ready");
    if (!ready.ok()) {
      ADD_FAILURE() << ready.status().message();
      co_return std::nullopt;
    }
    co_return *SplitPeerAddr(*Multiaddr::Parse((**ready)["addrs"][0].GetString()));
  }
};

TEST_F(AutonatJsTest, AJsPeerIsDialledBackAtItsOwnAddressOnly) {
  testing::JsPeer js(io_);
  ASSERT_TRUE(js.Start().ok());
  auto kiv = NewSwarm();
  auto service = std::make_shared<AutonatService>(SwarmDialBack(kiv));
  service->Register(*kiv);
  Run([&]() -> Awaitable<void> {
    auto info = co_await StartJs(js);
    if (!info) co_return;
    const std::string kiv_addr = kiv->ListenAddrs()[0].ToString() + "/p2p/" + kiv->id().ToString();
    (void)co_await js.Send(R"({"cmd":"dial","addr":")" + kiv_addr + R"("})");
    EXPECT_TRUE((co_await js.Next("dialed")).ok());

    const std::string js_addr = info->addrs[0].ToString();
    (void)co_await js.Send(R"({"cmd":"autonatDial","addrs":[")" + js_addr + R"("]})");
    auto answer = co_await js.Next("autonat");
    if (!answer.ok()) {
      ADD_FAILURE() << answer.status().message();
      co_return;
    }
    EXPECT_EQ((**answer)["status"].GetInt(), 0);  // OK
    EXPECT_EQ(std::string((**answer)["addr"].GetString()), js_addr);

    // Another host's address is refused, not dialled.
    (void)co_await js.Send(R"({"cmd":"autonatDial","addrs":["/ip4/127.0.0.2/tcp/4001"]})");
    answer = co_await js.Next("autonat");
    if (!answer.ok()) {
      ADD_FAILURE() << answer.status().message();
      co_return;
    }
    EXPECT_EQ((**answer)["status"].GetInt(), 101);  // E_DIAL_REFUSED
    (void)co_await js.Send(R"({"cmd":"stop"})");
  });
}

TEST_F(AutonatJsTest, OurClientReadsTheJsServiceAnswer) {
  testing::JsPeer js(io_);
  ASSERT_TRUE(js.Start(std::vector<std::string>{"--autonat"}).ok());
  auto kiv = NewSwarm();
  Run([&]() -> Awaitable<void> {
    auto info = co_await StartJs(js);
    if (!info) co_return;
    EXPECT_TRUE((co_await kiv->Connect(*info)).ok());
    auto answer = co_await AskDialBack(*kiv, info->id, kiv->ListenAddrs(), 10s);
    if (!answer.ok()) {
      ADD_FAILURE() << answer.status().message();
      co_return;
    }
    EXPECT_EQ(answer->status, AutonatStatus::kDialRefused) << answer->status_text;
    // A refusal is no verdict: the client stays unknown rather than guessing.
    auto client = std::make_shared<AutonatClient>(kiv);
    EXPECT_EQ(co_await client->ProbeOnce(), Reachability::kUnknown);
    (void)co_await js.Send(R"({"cmd":"stop"})");
  });
}

}  // namespace
}  // namespace kiv::p2p
