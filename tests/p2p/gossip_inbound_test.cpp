#include "p2p/libp2p/gossip_inbound.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "p2p/libp2p/gossip_sign.h"

namespace kiv::p2p {
namespace {

namespace asio = boost::asio;

struct Handled {
  std::string data;
  bool author_ok = false;
  bool checked = false;
};

// RPCs of one message each, every third with a broken signature, every fifth with nothing to
// check: whatever order their checks end in, they are handled in the order they were added,
// each with its own check.
TEST(GossipInboundTest, RpcsAreHandledInTheOrderReadWithTheirOwnChecks) {
  asio::io_context io;
  const Ed25519PrivateKey key = *Ed25519PrivateKey::Generate();
  std::vector<Handled> handled;
  auto inbound = GossipInbound::Create(
      io.get_executor(),
      [&](GossipRpc rpc, const CheckedAuthors& authors) {
        ASSERT_EQ(rpc.publish.size(), 1u);
        ASSERT_EQ(authors.size(), 1u);
        handled.push_back(
            {rpc.publish[0].data, authors[0] && authors[0]->ok(), authors[0].has_value()});
      },
      1000, size_t{1} << 30);
  constexpr int kRpcs = 200;
  for (int i = 0; i < kRpcs; ++i) {
    GossipMessage m = *SignGossipMessage(key, "t", std::to_string(i), i);
    if (i % 3 == 0) m.signature[0] ^= 1;
    const bool check = i % 5 != 0;
    inbound->Add(GossipRpc{.publish = {m}}, {check}, 100);
  }
  auto drained = asio::co_spawn(io, inbound->WaitDrained(), asio::use_future);
  io.run();
  ASSERT_TRUE(drained.get());
  ASSERT_EQ(handled.size(), static_cast<size_t>(kRpcs));
  for (int i = 0; i < kRpcs; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(handled[i].data, std::to_string(i));
    EXPECT_EQ(handled[i].checked, i % 5 != 0);
    if (handled[i].checked) {
      EXPECT_EQ(handled[i].author_ok, i % 3 != 0);
    }
  }
}

// Three RPCs waiting for their checks: a reader waits for room only when they reach one of the
// bounds, and then until one is handled; a closed queue handles nothing more.
TEST(GossipInboundTest, AReaderWaitsForRoomOnlyAtTheBounds) {
  const Ed25519PrivateKey key = *Ed25519PrivateKey::Generate();
  const GossipMessage m = *SignGossipMessage(key, "t", "x", 1);
  const struct {
    const char* name;
    size_t max_rpcs, max_bytes;
    bool full;
  } cases[] = {
      {"below both", 4, 400, false},
      {"at the count", 3, 400, true},
      {"at the bytes", 4, 300, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    size_t handled = 0;
    auto inbound = GossipInbound::Create(
        io.get_executor(), [&](GossipRpc, const CheckedAuthors&) { ++handled; }, c.max_rpcs,
        c.max_bytes);
    std::optional<size_t> handled_at_room;
    asio::co_spawn(
        io,
        [&]() -> Awaitable<void> {
          // Checks that end meanwhile are handled only once this coroutine waits.
          for (int i = 0; i < 3; ++i) inbound->Add(GossipRpc{.publish = {m}}, {true}, 100);
          const bool room = co_await inbound->WaitForRoom();
          if (room) handled_at_room = handled;
          // The checks come back through this executor: it runs until they have.
          const bool drained = co_await inbound->WaitDrained();
          EXPECT_TRUE(drained);
        },
        asio::detached);
    io.run();
    ASSERT_TRUE(handled_at_room.has_value());
    if (c.full) {
      EXPECT_GE(*handled_at_room, 1u);
    } else {
      EXPECT_EQ(*handled_at_room, 0u);
    }
    EXPECT_EQ(handled, 3u);

    inbound->Close();
    io.restart();
    inbound->Add(GossipRpc{.publish = {m}}, {false}, 1);
    io.run();
    EXPECT_EQ(handled, 3u);
  }
}

// Checks still running when their queue's owner and its event loop are gone end without
// touching either: no checking thread owns the queue, so none destroys it (and its timer) after
// the loop, and none posts to the loop once the queue is gone.
TEST(GossipInboundTest, ChecksThatOutliveTheQueueAndItsLoopTouchNeither) {
  const Ed25519PrivateKey key = *Ed25519PrivateKey::Generate();
  const GossipMessage m = *SignGossipMessage(key, "t", "x", 1);
  constexpr size_t kMessages = 400;  // checks that take far longer than the teardown
  {
    asio::io_context io;
    auto inbound = GossipInbound::Create(
        io.get_executor(), [](GossipRpc, const CheckedAuthors&) {}, 64, size_t{1} << 20);
    GossipRpc rpc;
    rpc.publish.assign(kMessages, m);
    inbound->Add(std::move(rpc), std::vector<bool>(kMessages, true), kMessages * 100);
    inbound.reset();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the checks end meanwhile
}

}  // namespace
}  // namespace kiv::p2p
