/*
 * Tests varint length-prefixed messages over a loopback stream pair: boundaries are kept for empty
 * bodies and two-byte prefixes, and oversized, truncated and non-minimal input is refused with
 * exact error texts.
 */
#include "p2p/libp2p/length_prefixed.h"

#include <gtest/gtest.h>

#include "p2p/loopback.h"

namespace kiv::p2p {
namespace {

TEST(LengthPrefixedTest, MessagesKeepTheirBoundaries) {
  boost::asio::io_context io;
  auto pair = testing::ConnectLoopback(io);
  const Bytes big(300, 0x5a);  // a two-byte length prefix
  auto result = testing::Run(io, [&]() -> Awaitable<std::vector<Bytes>> {
    Bytes out;
    AppendLengthPrefixed(out, Bytes{1, 2, 3});
    AppendLengthPrefixed(out, Bytes{});
    AppendLengthPrefixed(out, big);
    EXPECT_TRUE((co_await pair.dialer->WriteAll(out)).ok());
    // After CloseWrite the fourth read finds a clean end of stream and returns NotFound, which
    // ends the loop; an end mid-message is a different error.
    EXPECT_TRUE((co_await pair.dialer->CloseWrite()).ok());
    std::vector<Bytes> got;
    for (;;) {
      auto msg = co_await ReadLengthPrefixed(*pair.listener, 1000);
      if (!msg.ok()) {
        EXPECT_TRUE(msg.status().IsNotFound()) << msg.status().message();
        break;
      }
      got.push_back(*msg);
    }
    co_return got;
  }());
  EXPECT_EQ(result, (std::vector<Bytes>{{1, 2, 3}, {}, big}));
}

TEST(LengthPrefixedTest, RefusesOversizedAndTruncatedMessages) {
  const struct {
    std::string wire_hex;
    std::string error;
  } cases[] = {
      {"ac02", "message of 300 bytes exceeds the 299-byte limit"},  // nothing of the body read
      {"05", "stream ended mid-message"},
      {"05010203", "stream ended mid-message"},
      {"ac", "stream ended inside a varint"},
      {"8100", "varint not minimally encoded"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh io_context and stream pair, so one failure leaves nothing for the
    // next.
    boost::asio::io_context io;
    auto pair = testing::ConnectLoopback(io);
    auto wire = HexDecode(c.wire_hex);
    auto status = testing::Run(io, [&]() -> Awaitable<Status> {
      EXPECT_TRUE((co_await pair.dialer->WriteAll(*wire)).ok());
      EXPECT_TRUE((co_await pair.dialer->CloseWrite()).ok());
      auto msg = co_await ReadLengthPrefixed(*pair.listener, 299);
      co_return msg.status();
    }());
    EXPECT_EQ(status.message(), c.error) << c.wire_hex;
  }
}

}  // namespace
}  // namespace kiv::p2p
