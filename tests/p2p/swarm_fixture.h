// Swarms on loopback for tests, and a way to run a test coroutine that closes every swarm it
// made once it ends (or once a generous deadline passes, so a hung test fails rather than
// hangs).
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "p2p/libp2p/swarm.h"

namespace kiv::p2p::testing {

class SwarmFixture : public ::testing::Test {
 protected:
  // A swarm on 127.0.0.1 with a free port and short timeouts; `tweak` changes its options.
  std::shared_ptr<Swarm> NewSwarm(const std::function<void(SwarmOptions&)>& tweak = {});

  // A swarm that tells peers only an address where nothing listens, so that dialling it back
  // fails: a node behind a NAT, as far as its peers can tell.
  std::shared_ptr<Swarm> NewUnreachableSwarm();

  static PeerAddrInfo InfoOf(const Swarm& s) { return {s.id(), s.ListenAddrs()}; }

  // Runs `test` on the io_context, then closes every swarm and lets everything wind down.
  void Run(std::function<Awaitable<void>()> test,
           std::chrono::seconds deadline = std::chrono::seconds(60));

  // Polls `done` every 10 ms until it holds or `timeout` passes; returns whether it held.
  static Awaitable<bool> Eventually(std::function<bool()> done,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(5));
  static Awaitable<void> Sleep(std::chrono::milliseconds d);

  boost::asio::io_context io_;
  std::vector<std::shared_ptr<Swarm>> swarms_;
};

// A handler that echoes everything and closes its side at the end of the input.
Host::StreamHandler EchoHandler();

}  // namespace kiv::p2p::testing
