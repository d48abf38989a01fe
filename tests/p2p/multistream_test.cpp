/*
 * Tests multistream-select by running SelectProtocol and AnswerProtocol, or one of them against
 * hand-written bytes, on the two ends of a loopback TCP pair in one io_context. Both sides run as
 * coroutines joined with &&, and testing::Run drives the context until both end. Results are
 * checked only afterwards. Expected wire bytes are built from Msg.
 */
#include "p2p/libp2p/multistream.h"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "p2p/libp2p/length_prefixed.h"
#include "p2p/loopback.h"

namespace kiv::p2p {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
using Protocols = std::vector<std::string>;

struct Outcome {
  // Both start as errors, so a side that never stores a result counts as failed.
  Result<std::string> dialer = Status::Error("not run");
  Result<std::string> listener = Status::Error("not run");
};

Outcome Negotiate(const Protocols& proposals, const Protocols& supported) {
  boost::asio::io_context io;
  auto pair = testing::ConnectLoopback(io);
  Outcome out;
  testing::Run(io, [&]() -> Awaitable<void> {
    auto dial = [&]() -> Awaitable<void> {
      out.dialer = co_await SelectProtocol(*pair.dialer, proposals);
      // A dialer that gives up closes the stream, which ends the listener too.
      if (!out.dialer.ok()) pair.dialer->Abort();
    };
    auto listen = [&]() -> Awaitable<void> {
      out.listener = co_await AnswerProtocol(*pair.listener, supported);
    };
    co_await (dial() && listen());
  }());
  return out;
}

// Everything the peer sent, up to its closing the stream.
Awaitable<std::string> ReadAll(ByteStream& s) {
  std::string all;
  uint8_t buf[4096];
  for (;;) {
    auto n = co_await s.ReadSome(buf);
    // Any failed read, end of stream included, returns what was gathered so far, so the peer must
    // close or abort for this to return.
    if (!n.ok()) co_return all;
    all.append(reinterpret_cast<char*>(buf), *n);
  }
}

// Views a string's bytes without copying; the string must outlive the span and, for Out, already
// have its final size.
std::span<const uint8_t> In(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
std::span<uint8_t> Out(std::string& s) {
  return {reinterpret_cast<uint8_t*>(s.data()), s.size()};
}

std::string Msg(std::string_view text) {
  // One message is a length byte counting the text plus its newline, then the text and the
  // newline, so Msg("na") is a byte of 3, then na and a newline. One byte is a valid varint only
  // for texts under 127 characters.
  return std::string(1, static_cast<char>(text.size() + 1)) + std::string(text) + "\n";
}

TEST(MultistreamTest, NegotiatesTheFirstProtocolBothSidesSpeak) {
  const struct {
    Protocols proposals;
    Protocols supported;
    std::string chosen;
  } cases[] = {
      {{"/noise"}, {"/noise"}, "/noise"},
      {{"/yamux/2.0.0", "/yamux/1.0.0"}, {"/mplex/6.7.0", "/yamux/1.0.0"}, "/yamux/1.0.0"},
      {{"/a", "/b", "/c"}, {"/c", "/b"}, "/b"},
  };
  for (const auto& c : cases) {
    // The dialer's order decides: in the last case /a is refused and /b accepted, although the
    // listener lists /c first.
    Outcome out = Negotiate(c.proposals, c.supported);
    ASSERT_TRUE(out.dialer.ok()) << out.dialer.status().message();
    ASSERT_TRUE(out.listener.ok()) << out.listener.status().message();
    EXPECT_EQ(*out.dialer, c.chosen);
    EXPECT_EQ(*out.listener, c.chosen);
  }
}

TEST(MultistreamTest, DialerReportsThatNoProtocolWasAccepted) {
  // The dialer fails after its last proposal and aborts, so the listener fails too rather than
  // wait for more.
  Outcome out = Negotiate({"/a", "/b"}, {"/c"});
  EXPECT_EQ(out.dialer.status().code(), StatusCode::kUnavailable);
  EXPECT_EQ(out.dialer.status().message(), "multistream: remote supports none of /a, /b");
  EXPECT_FALSE(out.listener.ok());
}

TEST(MultistreamTest, DialerSendsHeaderAndProposalTogetherAndTakesNa) {
  boost::asio::io_context io;
  auto pair = testing::ConnectLoopback(io);
  Result<std::string> chosen = Status::Error("not run");
  std::string first_bytes;
  testing::Run(io, [&]() -> Awaitable<void> {
    const Protocols proposals = {"/ipfs/kad/1.0.0", "/ipfs/kad/0.2.3"};
    auto dial = [&]() -> Awaitable<void> {
      chosen = co_await SelectProtocol(*pair.dialer, proposals);
    };
    auto remote = [&]() -> Awaitable<void> {
      // Nothing is sent until both of the dialer's first messages have arrived.
      const std::string want = Msg("/multistream/1.0.0") + Msg("/ipfs/kad/1.0.0");
      first_bytes.resize(want.size());
      (void)co_await ReadExact(*pair.listener, Out(first_bytes));
      // Refusing the first proposal with na makes the dialer send its second, which is accepted by
      // echoing it back.
      const std::string reply = Msg("/multistream/1.0.0") + Msg("na");
      (void)co_await pair.listener->WriteAll(In(reply));
      const std::string second = Msg("/ipfs/kad/0.2.3");
      std::string got(second.size(), '\0');
      (void)co_await ReadExact(*pair.listener, Out(got));
      EXPECT_EQ(got, second);
      (void)co_await pair.listener->WriteAll(In(got));
    };
    co_await (dial() && remote());
  }());
  // Length bytes 0x13 and 0x10 are each text's length plus one for the newline.
  EXPECT_EQ(first_bytes, "\x13/multistream/1.0.0\n\x10/ipfs/kad/1.0.0\n");
  ASSERT_TRUE(chosen.ok()) << chosen.status().message();
  EXPECT_EQ(*chosen, "/ipfs/kad/0.2.3");
}

TEST(MultistreamTest, ListenerAnswersLsAndUnknownProtocols) {
  boost::asio::io_context io;
  auto pair = testing::ConnectLoopback(io);
  std::string answer;
  Result<std::string> listener = Status::Error("not run");
  testing::Run(io, [&]() -> Awaitable<void> {
    const Protocols supported = {"/ipfs/id/1.0.0", "/ipfs/ping/1.0.0"};
    auto listen = [&]() -> Awaitable<void> {
      listener = co_await AnswerProtocol(*pair.listener, supported);
      // Aborting after the choice ends the stream, which lets ReadAll on the other side return.
      pair.listener->Abort();
    };
    auto remote = [&]() -> Awaitable<void> {
      const std::string out =
          Msg("/multistream/1.0.0") + Msg("ls") + Msg("/nope") + Msg("/ipfs/ping/1.0.0");
      (void)co_await pair.dialer->WriteAll(In(out));
      answer = co_await ReadAll(*pair.dialer);
    };
    co_await (listen() && remote());
  }());
  // The ls answer is one message whose body is each supported protocol as its own message, then a
  // newline; the outer length byte covers that whole body.
  const std::string list = Msg("/ipfs/id/1.0.0") + Msg("/ipfs/ping/1.0.0") + "\n";
  EXPECT_EQ(answer, Msg("/multistream/1.0.0") + std::string(1, static_cast<char>(list.size())) +
                        list + Msg("na") + Msg("/ipfs/ping/1.0.0"));
  ASSERT_TRUE(listener.ok()) << listener.status().message();
  EXPECT_EQ(*listener, "/ipfs/ping/1.0.0");
}

TEST(MultistreamTest, RefusesBadHeadersAndOversizedMessages) {
  const struct {
    std::string wire;
    std::string error;
  } cases[] = {
      {Msg("/multistream/2.0.0"), "multistream: unexpected header \"/multistream/2.0.0\""},
      {"\x12/multistream/1.0.0", "multistream: message does not end with a newline"},
      {std::string("\x81\x08", 2),
       "multistream: message of 1025 bytes exceeds the 1024-byte limit"},
      {Msg("/multistream/1.0.0") + "\x03na", "multistream: stream ended mid-message"},
  };
  // In the second case the length covers the header's eighteen characters but no newline; in the
  // last, a byte of 3 announces three bytes but only two arrive.
  for (const auto& c : cases) {
    boost::asio::io_context io;
    auto pair = testing::ConnectLoopback(io);
    Result<std::string> listener = Status::Error("not run");
    // The dialer writes the raw bytes and shuts its writing side before the listener starts, so
    // the listener reads them all and then meets the end of the stream.
    testing::Run(io, [&]() -> Awaitable<void> {
      (void)co_await pair.dialer->WriteAll(In(c.wire));
      (void)co_await pair.dialer->CloseWrite();
      const Protocols supported = {"/x"};
      listener = co_await AnswerProtocol(*pair.listener, supported);
    }());
    EXPECT_EQ(listener.status().message(), c.error);
  }
}

}  // namespace
}  // namespace kiv::p2p
