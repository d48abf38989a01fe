/*
 * Builds test swarms on loopback with short timeouts, keeping each one in swarms_ so that Run can
 * close them all. Run spawns the test coroutine on io_ beside a watchdog timer. Whichever comes
 * first, the end of the test or the deadline, closes every swarm so pending operations end and io_
 * runs out of work. Eventually and Sleep are the waiting helpers for test coroutines, and
 * EchoHandler serves streams for round-trip checks.
 */
#include "p2p/swarm_fixture.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kiv::p2p::testing {

namespace asio = boost::asio;

std::shared_ptr<Swarm> SwarmFixture::NewSwarm(const std::function<void(SwarmOptions&)>& tweak) {
  SwarmOptions o;
  o.identity = *Ed25519PrivateKey::Generate();
  // Port 0 lets the system pick a free port; the bound one shows in ListenAddrs.
  o.listen_addrs = {*Multiaddr::Parse("/ip4/127.0.0.1/tcp/0")};
  o.connect_timeout = o.negotiation_timeout = o.noise_timeout = o.identify_timeout =
      std::chrono::milliseconds(3000);
  o.dial_backoff_base = std::chrono::milliseconds(200);
  o.duplicate_linger = std::chrono::milliseconds(300);
  // Applied after the defaults, so a tweak overrides any of them.
  if (tweak) tweak(o);
  auto swarm = Swarm::Create(io_.get_executor(), std::move(o));
  EXPECT_TRUE(swarm.ok()) << swarm.status().message();
  if (!swarm.ok()) return nullptr;
  swarms_.push_back(*swarm);
  return *swarm;
}

std::shared_ptr<Swarm> SwarmFixture::NewUnreachableSwarm() {
  auto gone = NewSwarm();
  // Its bound port is kept and the swarm closed, so nothing listens there; the new swarm announces
  // only that dead address, whatever it really listens on.
  const Multiaddr dead_port = gone->ListenAddrs()[0];
  gone->Close();
  return NewSwarm([dead_port](SwarmOptions& o) {
    o.address_factory = [dead_port](const std::vector<Multiaddr>&) {
      return std::vector<Multiaddr>{dead_port};
    };
  });
}

void SwarmFixture::Run(std::function<Awaitable<void>()> test, std::chrono::seconds deadline) {
  bool finished = false;
  asio::steady_timer watchdog(io_, deadline);
  auto close_all = [this] {
    for (auto& s : swarms_) s->Close();
  };
  // A cancelled wait (the test finished first) gives an error and does nothing; only an expired
  // deadline fails the test and closes the swarms to unblock the coroutine.
  watchdog.async_wait([&](boost::system::error_code ec) {
    if (ec) return;
    ADD_FAILURE() << "test coroutine still running after " << deadline.count() << " s";
    close_all();
  });
  asio::co_spawn(
      io_,
      [&]() -> Awaitable<void> {
        co_await test();
        finished = true;
        watchdog.cancel();
        close_all();
      },
      asio::detached);
  // restart lets Run be called again on the same io_ after an earlier run stopped; the extra ten
  // seconds give closing swarms time to wind down after the watchdog fires.
  io_.restart();
  io_.run_for(deadline + std::chrono::seconds(10));
  EXPECT_TRUE(finished);
}

Awaitable<void> SwarmFixture::Sleep(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  // as_tuple turns a cancelled wait into an error code instead of an exception, so a cancel just
  // ends the sleep early.
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

Awaitable<bool> SwarmFixture::Eventually(std::function<bool()> done,
                                         std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // done is checked before the clock, so a condition that already holds returns true even past
    // the timeout.
    if (done()) co_return true;
    if (std::chrono::steady_clock::now() >= until) co_return false;
    co_await Sleep(std::chrono::milliseconds(10));
  }
}

Host::StreamHandler EchoHandler() {
  return [](std::unique_ptr<PeerStream> s) -> Awaitable<void> {
    Bytes buf(64 * 1024);
    for (;;) {
      auto n = co_await s->ReadSome(buf);
      // Any read error, end of input included, ends the loop and half-closes; a failed write
      // returns without closing.
      if (!n.ok()) break;
      Status w = co_await s->WriteAll(std::span<const uint8_t>(buf.data(), *n));
      if (!w.ok()) co_return;
    }
    (void)co_await s->CloseWrite();
  };
}

}  // namespace kiv::p2p::testing
