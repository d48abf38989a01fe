/*
 * Tests for the bootstrap dialer: the single pass `connectBootstrapNodesOnce`, the loop
 * `connectBootstrapNodes`, and the config reload hook. Each test installs a `FakeHost` as the
 * current node and writes a bootstrap list into a temp config file. It then checks the dial and
 * backoff counters the fake keeps per peer, together with the log lines captured through the test
 * sink. Shared state such as the retry interval and the current node is global, so the fixture
 * sets it up in `SetUp` and puts it back in `TearDown`.
 */
#include "p2p/host_bootstrap.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>

#include "common/log.h"
#include "p2p/fake_host.h"
#include "p2p/host_node.h"
#include "p2p/loopback.h"
#include "p2p/sync_config.h"
#include "support/temp_dir.h"

namespace kiv::p2p {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// Holds one io_context for the fake host, the timers and the passes, so `Run` and `run` drive all
// of them on one thread.
class BootstrapTest : public ::testing::Test {
 protected:
  // Global state is reset first, so state left by an earlier test cannot affect this one.
  void SetUp() override {
    ResetForTesting();
    // Captured lines are guarded by `mu_` because the sink may be called from outside the test's
    // own flow.
    log::SetSinkForTesting([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
    host_ = std::make_shared<testing::FakeHost>(io_);
    setNode(host_);
  }
  // Undoes `SetUp` in reverse order and puts back the default retry interval that several tests
  // shorten or lengthen.
  void TearDown() override {
    setNode(nullptr);
    log::SetSinkForTesting(nullptr);
    SetBootstrapRetryInterval(kDefaultBootstrapRetryInterval);
    ResetForTesting();
  }

  // Builds the JSON by hand. For {"a", "b"} it writes {"p2p_bootstrap_nodes": ["a","b"]}, with no
  // escaping, so entries must not contain quotes.
  void Configure(const std::vector<std::string>& bootstrap) {
    std::string json = R"({"p2p_bootstrap_nodes": [)";
    for (size_t i = 0; i < bootstrap.size(); ++i) json += (i ? ",\"" : "\"") + bootstrap[i] + "\"";
    json += "]}";
    SetConfigPath(dir_.WriteFile("p2p.json", json));
    ASSERT_TRUE(ReloadConfig().ok());
  }

  // Counts lines, not occurrences: a line containing the needle twice still adds one.
  int Count(const std::string& needle) {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& l : lines_) n += l.find(needle) != std::string::npos;
    return n;
  }

  // Waits on the shared io_context, so the loop under test keeps running during the pause.
  Awaitable<void> Pause(std::chrono::milliseconds d) {
    asio::steady_timer t(io_, d);
    co_await t.async_wait(asio::use_awaitable);
  }

  asio::io_context io_;
  std::shared_ptr<testing::FakeHost> host_;
  kiv::testing::TempDir dir_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// A full peer address on a fixed IPv4, the form a bootstrap entry needs before it is dialled.
std::string Addr(const PeerId& id) {
  return "/ip4/10.0.0.5/tcp/4001/p2p/" + id.ToString();
}

// A peer that is already connected should cost neither a dial nor a backoff reset. Each peer that
// is not connected gets one backoff reset before each dial.
TEST_F(BootstrapTest, ConnectedPeerCostsNoDialAndOthersAreDialledOnce) {
  const PeerId connected = testing::RandomPeerId(), fresh = testing::RandomPeerId();
  host_->SetConnected(connected, true);
  Configure({Addr(connected), Addr(fresh)});

  testing::Run(io_, connectBootstrapNodesOnce(RunContext::Background(io_.get_executor())));

  EXPECT_EQ(host_->dials[connected], 0);
  EXPECT_EQ(host_->backoff_clears[connected], 0);
  EXPECT_EQ(host_->dials[fresh], 1);
  EXPECT_EQ(host_->backoff_clears[fresh], 1);
  // Attempts are counted from 1 in the log.
  EXPECT_EQ(Count("p2p: bootstrap connected " + fresh.ToString() + " on attempt 1"), 1);
}

// Bad entries are logged and skipped, and a failing peer uses up all its attempts before the next
// entry is tried.
TEST_F(BootstrapTest, UnreachablePeerGetsFifteenAttemptsThenTheNextEntryIsTried) {
  // A 1ms retry interval keeps the fifteen waits short.
  SetBootstrapRetryInterval(1ms);
  const PeerId down = testing::RandomPeerId(), up = testing::RandomPeerId();
  host_->connect_results[down] = Status::Unavailable("connection refused");
  // The second entry parses as a multiaddress but has no "/p2p" part, so it fails as a peer
  // address rather than as an address.
  Configure({"not-an-addr", "/ip4/1.2.3.4/tcp/4001", Addr(down), Addr(up)});

  testing::Run(io_, connectBootstrapNodesOnce(RunContext::Background(io_.get_executor())));

  EXPECT_EQ(Count("p2p: invalid bootstrap addr \"not-an-addr\": "), 1);
  EXPECT_EQ(Count("p2p: invalid bootstrap peer addr \"/ip4/1.2.3.4/tcp/4001\": "), 1);
  // One backoff reset per attempt, matching the connected case above.
  EXPECT_EQ(host_->dials[down], bootstrapMaxAttempts);
  EXPECT_EQ(host_->backoff_clears[down], bootstrapMaxAttempts);
  // Fifteen lines share this prefix, one per failed attempt, and only the last carries "15/15".
  EXPECT_EQ(Count("p2p: bootstrap connect failed to " + down.ToString() + " on attempt "), 15);
  EXPECT_EQ(Count("p2p: bootstrap connect failed to " + down.ToString() +
                  " on attempt 15/15: connection refused"),
            1);
  EXPECT_EQ(host_->dials[up], 1);
}

// With a one-hour pause and a 20ms context, the context ends during the first pause. The pass then
// stops without retrying `down` or moving on to `next`.
TEST_F(BootstrapTest, ContextEndingDuringThePauseEndsThePass) {
  SetBootstrapRetryInterval(1h);
  const PeerId down = testing::RandomPeerId(), next = testing::RandomPeerId();
  host_->connect_results[down] = Status::Unavailable("refused");
  Configure({Addr(down), Addr(next)});
  auto ctx = RunContext::WithTimeout(io_.get_executor(), 20ms);

  testing::Run(io_, connectBootstrapNodesOnce(ctx));

  EXPECT_EQ(host_->dials[down], 1);
  EXPECT_EQ(host_->dials[next], 0);
}

// Without a current node the pass returns before parsing or dialling anything.
TEST_F(BootstrapTest, NoHostEndsThePassBeforeAnyDial) {
  setNode(nullptr);
  const PeerId peer = testing::RandomPeerId();
  Configure({Addr(peer)});
  testing::Run(io_, connectBootstrapNodesOnce(RunContext::Background(io_.get_executor())));
  EXPECT_EQ(host_->dials[peer], 0);
}

// The interval is long enough that only the start pass and reload-triggered passes dial.
TEST_F(BootstrapTest, ReloadsInQuickSuccessionCauseAtMostOneExtraPass) {
  SetBootstrapRetryInterval(1h);  // no tick during the test
  const PeerId peer = testing::RandomPeerId();
  // Every dial "succeeds" without a lasting connection, so each pass dials once.
  host_->connect_results[peer] = Status::OK();
  Configure({Addr(peer)});
  // From here on each `ReloadConfig` asks for a bootstrap pass.
  InstallBootstrapReloadHook();
  auto ctx = RunContext::Background(io_.get_executor());

  auto scenario = [&]() -> Awaitable<void> {
    co_await Pause(20ms);
    EXPECT_TRUE(bootstrapLoopRunning());
    host_->SetConnected(peer, false);
    const int before = host_->dials[peer];
    // Five reloads in a row while a loop is running are expected to merge into one extra pass.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(ReloadConfig().ok());
    co_await Pause(50ms);
    // Measured from `before`, so the start pass is not counted here.
    EXPECT_EQ(host_->dials[peer] - before, 1);
    ctx->Cancel();
  };
  asio::co_spawn(io_, connectBootstrapNodes(ctx), asio::detached);
  // A loop is already running, so this call adds no pass and no dial.
  asio::co_spawn(io_, connectBootstrapNodes(ctx), asio::detached);  // returns at once
  testing::Run(io_, scenario());

  // Two dials in total: the start pass of the single loop plus the one merged reload pass.
  EXPECT_EQ(host_->dials[peer], 2);  // the start pass (one loop only) and one extra
  EXPECT_FALSE(bootstrapLoopRunning());
}

// With no loop running, a reload starts a pass by itself on the io_context.
TEST_F(BootstrapTest, ReloadWithoutLoopRunsOnePassOfItsOwn) {
  const PeerId peer = testing::RandomPeerId();
  Configure({Addr(peer)});
  InstallBootstrapReloadHook();
  ASSERT_TRUE(ReloadConfig().ok());
  // `run` returns once the pass has finished and no work is left.
  io_.run();
  EXPECT_EQ(host_->dials[peer], 1);
  EXPECT_TRUE(host_->IsConnected(peer));
}

// With a 10ms interval inside a 200ms context, the scenario disconnects the peer every 10ms so
// each pass has a dial to make.
TEST_F(BootstrapTest, LoopRunsAPassOnEveryTick) {
  SetBootstrapRetryInterval(10ms);
  const PeerId peer = testing::RandomPeerId();
  Configure({Addr(peer)});
  auto ctx = RunContext::WithTimeout(io_.get_executor(), 200ms);
  auto scenario = [&]() -> Awaitable<void> {
    for (int i = 0; i < 20; ++i) {
      co_await Pause(10ms);
      host_->SetConnected(peer, false);
    }
  };
  asio::co_spawn(io_, scenario(), asio::detached);
  testing::Run(io_, connectBootstrapNodes(ctx));
  // The start pass plus one per tick at most: late ticks are dropped, never run back to back.
  EXPECT_GE(host_->dials[peer], 3);
  EXPECT_LE(host_->dials[peer], 21);
  EXPECT_FALSE(bootstrapLoopRunning());
}

}  // namespace
}  // namespace kiv::p2p
