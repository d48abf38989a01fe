/*
 * Tests a yamux session pair over a local TCP connection by driving coroutines on one io_context.
 * Connect builds a client and a server session; ConnectRaw keeps the client end as a raw stream,
 * which the test writes hand-built frames to with Frame and Concat and reads back with ReadFrame.
 * Run spawns the test's own coroutine and steps the context until that coroutine ends, while
 * helper coroutines spawned as detached run alongside on the same context. The helpers treat a
 * NotFound status from ReadSome as the end of a stream.
 */
#include "p2p/libp2p/yamux_session.h"

#include <gtest/gtest.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/hash.h"
#include "p2p/tcp_test_stream.h"

namespace kiv::p2p {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using testing::TcpTestPair;
using testing::TcpTestStream;
using yamux::FrameHeader;
using yamux::FrameType;
using yamux::kHeaderSize;
using Bytes = std::vector<uint8_t>;

// Suspends only the calling coroutine. It serves as the poll interval in wait loops and as the
// timer side of `||` races.
Awaitable<void> Sleep(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// The same seed always gives the same bytes, so each stream gets distinct data that can be
// reproduced. Each byte keeps only the low 8 bits of one 32-bit generator output.
Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

Bytes AsBytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// Appends until the stream ends. NotFound counts as a clean end and becomes OK; any other error is
// returned, and out keeps what arrived before it.
Awaitable<Status> ReadAll(ByteStream& s, Bytes& out) {
  uint8_t buf[64 * 1024];
  for (;;) {
    auto n = co_await s.ReadSome(buf);
    if (!n.ok()) co_return n.status().IsNotFound() ? Status::OK() : n.status();
    out.insert(out.end(), buf, buf + *n);
  }
}

// Repeats ReadSome, moving p forward and shrinking n by each partial read, until exactly n bytes
// have arrived. Any error, NotFound included, is returned as is. If n is zero, it returns OK
// without reading.
Awaitable<Status> ReadExactly(ByteStream& s, uint8_t* p, size_t n) {
  while (n > 0) {
    auto got = co_await s.ReadSome(std::span<uint8_t>(p, n));
    if (!got.ok()) co_return got.status();
    p += *got;
    n -= *got;
  }
  co_return Status::OK();
}

// A failed write returns at once, without CloseWrite. For 2 MiB (2,097,152 bytes) the loop sends
// 20 pieces of 100,000 bytes, then one of 97,152.
Awaitable<Status> WriteAndClose(ByteStream& s, const Bytes& data) {
  // Uneven pieces, so frames and window updates do not line up with the writes.
  for (size_t off = 0; off < data.size();) {
    const size_t n = std::min<size_t>(data.size() - off, 100'000);
    if (Status st = co_await s.WriteAll(std::span(data).subspan(off, n)); !st.ok()) co_return st;
    off += n;
  }
  co_return co_await s.CloseWrite();
}

// Takes ownership, so the stream is destroyed when the coroutine ends. Once the peer's FIN arrives
// as NotFound, it half-closes its own direction. A failed write returns without that close.
Awaitable<void> Echo(std::unique_ptr<YamuxStream> s) {
  uint8_t buf[32 * 1024];
  for (;;) {
    auto n = co_await s->ReadSome(buf);
    if (!n.ok()) {
      EXPECT_TRUE(n.status().IsNotFound()) << n.status().message();
      break;
    }
    Status st = co_await s->WriteAll(std::span(buf, *n));
    EXPECT_TRUE(st.ok()) << st.message();
    if (!st.ok()) co_return;
  }
  EXPECT_TRUE((co_await s->CloseWrite()).ok());
}

// A hand-written peer speaking raw frames over the other end of the connection.
Bytes Frame(FrameType type, uint16_t flags, uint32_t id, uint32_t length, size_t payload = 0) {
  // The buffer starts as all 0x5A filler, and only the first kHeaderSize bytes are overwritten
  // with the header. Because length and payload are separate parameters, a frame can claim a
  // length different from the bytes it carries.
  Bytes out(kHeaderSize + payload, 0x5A);
  yamux::EncodeFrameHeader({type, flags, id, length},
                           std::span<uint8_t, kHeaderSize>(out.data(), kHeaderSize));
  return out;
}

// Joins frames into one buffer, so a single write sends them in order.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Reads a body of exactly header->length bytes only for data frames, and stores it only when
// payload is non-null. Other types carry a value in their length field (a ping's 77, a GoAway
// code), so no body follows them. A header that fails to decode is returned without reading
// further.
Awaitable<Result<FrameHeader>> ReadFrame(ByteStream& raw, Bytes* payload = nullptr) {
  std::array<uint8_t, kHeaderSize> h{};
  if (Status st = co_await ReadExactly(raw, h.data(), h.size()); !st.ok()) co_return st;
  auto header = yamux::DecodeFrameHeader(h);
  if (header.ok() && header->type == FrameType::kData) {
    Bytes body(header->length);
    if (Status st = co_await ReadExactly(raw, body.data(), body.size()); !st.ok()) co_return st;
    if (payload) *payload = std::move(body);
  }
  co_return header;
}

// The fixture owns the context and the sessions. Helpers capture them by reference, so they must
// stay alive until the context is drained.
class YamuxSessionTest : public ::testing::Test {
 protected:
  // Start runs on both sessions before any test coroutine. Assigning client_ and server_ destroys
  // whatever sessions they held before.
  void Connect(YamuxOptions client = {}, YamuxOptions server = {}) {
    auto [a, b] = TcpTestPair(io_);
    client_ = std::make_unique<YamuxSession>(std::move(a), YamuxRole::kClient, client);
    server_ = std::make_unique<YamuxSession>(std::move(b), YamuxRole::kServer, server);
    client_->Start();
    server_->Start();
  }

  // A server session whose client is `raw_`, written to by hand.
  void ConnectRaw(YamuxOptions server = {}) {
    // The session owns the server end; raw_ holds the other end for direct reads and writes.
    auto [a, b] = TcpTestPair(io_);
    raw_ = std::move(a);
    server_ = std::make_unique<YamuxSession>(std::move(b), YamuxRole::kServer, server);
    server_->Start();
  }

  // The completion handler sets done and turns a thrown exception into a test failure. restart is
  // needed because an earlier run that ran out of work leaves the context stopped.
  template <typename F>
  void Run(F task) {
    bool done = false;
    io_.restart();
    asio::co_spawn(io_, std::move(task), [&](std::exception_ptr e) {
      done = true;
      if (!e) return;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        ADD_FAILURE() << "test coroutine threw: " << ex.what();
      }
    });
    // Runs one handler at a time and stops as soon as done is set. Detached coroutines that are
    // still waiting stay pending. If no work is left before done is set, run_one returns 0 and the
    // assert below fails.
    while (!done && io_.run_one()) {
    }
    ASSERT_TRUE(done) << "the test coroutine never finished";
  }

  // Destroys the sessions, then aborts the raw end, then runs the context until no work remains.
  // The handlers still pending therefore finish before the fixture's members go away.
  void TearDown() override {
    client_.reset();
    server_.reset();
    if (raw_) raw_->Abort();
    io_.restart();
    io_.run();
  }

  // Declared first, so it is destroyed last, after every object that uses it.
  asio::io_context io_;
  std::unique_ptr<YamuxSession> client_;
  std::unique_ptr<YamuxSession> server_;
  std::unique_ptr<TcpTestStream> raw_;
};

// 20 streams each send 2 MiB of their own random data to an echo at the same time, so their frames
// interleave. Each direction moves several initial windows, and the echoed SHA-256 must match.
TEST_F(YamuxSessionTest, ManyStreamsCarryDataBothWaysAtOnce) {
  constexpr int kStreams = 20;
  constexpr size_t kBytes = 2 * 1024 * 1024;
  Connect();
  asio::co_spawn(
      io_,
      [&]() -> Awaitable<void> {
        // Spawns an echo per accepted stream, so one stream's traffic never holds up accepting the
        // next.
        for (int i = 0; i < kStreams; ++i) {
          auto s = co_await server_->AcceptStream();
          EXPECT_TRUE(s.ok()) << s.status().message();
          if (!s.ok()) co_return;
          asio::co_spawn(io_, Echo(std::move(s).value()), asio::detached);
        }
      },
      asio::detached);
  int finished = 0;
  for (int i = 0; i < kStreams; ++i) {
    asio::co_spawn(
        io_,
        [&, i]() -> Awaitable<void> {
          // Captures i by value, since the loop variable moves on before this coroutine runs.
          // finished is shared by reference.
          const Bytes sent = RandomBytes(kBytes, i);
          auto s = co_await client_->OpenStream();
          EXPECT_TRUE(s.ok()) << s.status().message();
          if (!s.ok()) co_return;
          Bytes echoed;
          // Writing and reading run concurrently. The echo can send back only as fast as this side
          // reads, so writing everything first would stop once both directions' windows filled.
          auto [ws, rs] = co_await (WriteAndClose(**s, sent) && ReadAll(**s, echoed));
          EXPECT_TRUE(ws.ok()) << ws.message();
          EXPECT_TRUE(rs.ok()) << rs.message();
          EXPECT_EQ(echoed.size(), sent.size());
          EXPECT_EQ(Sha256(echoed), Sha256(sent)) << "stream " << i;
          ++finished;
        },
        asio::detached);
  }
  // Polls every 5 ms. A closed client session ends the wait early instead of leaving it hanging.
  Run([&]() -> Awaitable<void> {
    while (finished < kStreams && !client_->closed()) co_await Sleep(std::chrono::milliseconds(5));
  });
  EXPECT_EQ(finished, kStreams);
  // After both directions of every stream have closed, neither session keeps an entry for it.
  EXPECT_EQ(client_->num_streams(), 0u);
  EXPECT_EQ(server_->num_streams(), 0u);
}

TEST_F(YamuxSessionTest, HalfCloseLetsTheOtherSideKeepWriting) {
  Connect();
  asio::co_spawn(
      io_,
      [&]() -> Awaitable<void> {
        auto s = co_await server_->AcceptStream();
        EXPECT_TRUE(s.ok());
        if (!s.ok()) co_return;
        Bytes request;
        EXPECT_TRUE((co_await ReadAll(**s, request)).ok());
        // The server saw the client's FIN as the end of the request, yet can still write its
        // reply.
        EXPECT_EQ(request, AsBytes("request"));
        // The client's FIN ended only its direction.
        EXPECT_TRUE((co_await (*s)->WriteAll(AsBytes("response"))).ok());
        EXPECT_TRUE((co_await (*s)->CloseWrite()).ok());
        // The server's write side has now closed too, so the stream leaves the server's table.
        EXPECT_EQ(server_->num_streams(), 0u);
      },
      asio::detached);
  Run([&]() -> Awaitable<void> {
    auto s = co_await client_->OpenStream();
    EXPECT_TRUE(s.ok());
    if (!s.ok()) co_return;
    EXPECT_TRUE((co_await (*s)->WriteAll(AsBytes("request"))).ok());
    EXPECT_TRUE((co_await (*s)->CloseWrite()).ok());
    // Writing after our own CloseWrite fails with kInvalidArgument, while reading still works.
    Status after = co_await (*s)->WriteAll(AsBytes("more"));
    EXPECT_EQ(after.code(), StatusCode::kInvalidArgument) << after.message();
    Bytes response;
    EXPECT_TRUE((co_await ReadAll(**s, response)).ok());
    EXPECT_EQ(response, AsBytes("response"));
    uint8_t b;
    // Once the stream has ended, a further read keeps returning NotFound.
    EXPECT_TRUE((co_await (*s)->ReadSome(std::span(&b, 1))).status().IsNotFound());
    EXPECT_EQ(client_->num_streams(), 0u);
  });
}

TEST_F(YamuxSessionTest, ResetFailsBothDirectionsOfThatStreamOnly) {
  Connect();
  std::unique_ptr<YamuxStream> dropped_by_client;
  asio::co_spawn(
      io_,
      [&]() -> Awaitable<void> {
        auto first = co_await server_->AcceptStream();
        EXPECT_TRUE(first.ok());
        if (!first.ok()) co_return;
        uint8_t hello[5];
        // Reading all 5 bytes first means the client's data has arrived before the server resets
        // the stream.
        EXPECT_TRUE((co_await ReadExactly(**first, hello, 5)).ok());
        (*first)->Abort();
        auto second = co_await server_->AcceptStream();
        EXPECT_TRUE(second.ok());
        if (second.ok()) dropped_by_client = std::move(second).value();
      },
      asio::detached);
  Run([&]() -> Awaitable<void> {
    auto s = co_await client_->OpenStream();
    EXPECT_TRUE(s.ok());
    if (!s.ok()) co_return;
    EXPECT_TRUE((co_await (*s)->WriteAll(AsBytes("hello"))).ok());
    uint8_t b;
    // The server's Abort fails both this read and the next write with the same reset message.
    auto r = co_await (*s)->ReadSome(std::span(&b, 1));
    EXPECT_EQ(r.status().message(), "yamux: stream reset");
    EXPECT_EQ((co_await (*s)->WriteAll(AsBytes("x"))).message(), "yamux: stream reset");

    // Dropping a stream that is still open resets it for the peer.
    auto other = co_await client_->OpenStream();
    EXPECT_TRUE(other.ok());
    if (!other.ok()) co_return;
    while (!dropped_by_client) co_await Sleep(std::chrono::milliseconds(1));
    // This destroys the client's stream while it is still open. The server must learn of this
    // through the reset the destruction sends.
    other->reset();
    auto after = co_await dropped_by_client->ReadSome(std::span(&b, 1));
    EXPECT_EQ(after.status().message(), "yamux: stream reset");

    // A Ping after two resets shows the session itself still works. The counts show both reset
    // streams left both tables.
    EXPECT_TRUE((co_await client_->Ping()).ok());
    EXPECT_EQ(client_->num_streams(), 0u);
    EXPECT_EQ(server_->num_streams(), 0u);
  });
}

TEST_F(YamuxSessionTest, WriterWaitsForCreditAndResumesWhenThePeerReads) {
  Connect();
  // One full initial window plus 1 MiB.
  const Bytes data = RandomBytes(yamux::kInitialWindow + 1024 * 1024, 3);
  Run([&]() -> Awaitable<void> {
    auto out = co_await client_->OpenStream();
    EXPECT_TRUE(out.ok());
    if (!out.ok()) co_return;
    const auto window = std::span(data).first(yamux::kInitialWindow);
    // The first window's worth fits without the server reading or even accepting the stream.
    EXPECT_TRUE((co_await (*out)->WriteAll(window)).ok());
    auto in = co_await server_->AcceptStream();
    EXPECT_TRUE(in.ok());
    if (!in.ok()) co_return;

    // Nobody reads: one more byte finds no credit, and the caller's timeout ends the wait.
    auto blocked = co_await ((*out)->WriteAll(std::span(data).subspan(window.size(), 1)) ||
                             Sleep(std::chrono::milliseconds(200)));
    // Index 1 means the timer won the race, so the write was still waiting for credit when `||`
    // cancelled it.
    EXPECT_EQ(blocked.index(), 1u);

    Bytes received;
    // Resends from window.size(), including the byte of the cancelled write. received == data then
    // also shows the cancelled write left nothing on the stream.
    auto [ws, rs] =
        co_await (WriteAndClose(**out, Bytes(data.begin() + window.size(), data.end())) &&
                  ReadAll(**in, received));
    EXPECT_TRUE(ws.ok()) << ws.message();
    EXPECT_TRUE(rs.ok()) << rs.message();
    EXPECT_TRUE(received == data);
  });
}

TEST_F(YamuxSessionTest, ACallersTimeoutEndsAReadAndLeavesTheStreamUsable) {
  Connect();
  Run([&]() -> Awaitable<void> {
    auto out = co_await client_->OpenStream();
    auto in = co_await server_->AcceptStream();
    EXPECT_TRUE(out.ok() && in.ok());
    if (!out.ok() || !in.ok()) co_return;
    uint8_t buf[16];
    // No data is pending, so the 50 ms timer wins and the read is cancelled.
    auto timed_out = co_await ((*in)->ReadSome(buf) || Sleep(std::chrono::milliseconds(50)));
    EXPECT_EQ(timed_out.index(), 1u);
    EXPECT_TRUE((co_await (*out)->WriteAll(AsBytes("late"))).ok());
    uint8_t late[4];
    // The data written after the cancellation arrives whole. So the cancelled read neither took
    // bytes nor broke the stream.
    EXPECT_TRUE((co_await ReadExactly(**in, late, 4)).ok());
    EXPECT_EQ(Bytes(late, late + 4), AsBytes("late"));
  });
}

TEST_F(YamuxSessionTest, InboundStreamsOverALimitAreRefused) {
  // kept is how many of the client's six streams should survive. accepting says whether the server
  // runs an accept loop.
  struct Case {
    const char* name;
    size_t max_streams;
    size_t backlog;
    bool accepting;
    size_t kept;
  };
  // With accepting on, only max_streams 4 limits the server. With nobody accepting, the backlog of
  // 2 fills first.
  const Case cases[] = {
      {"stream limit", 4, 256, true, 4},
      {"accept backlog", 1000, 2, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    YamuxOptions server;
    server.max_streams = c.max_streams;
    server.accept_backlog = c.backlog;
    // Each case gets new sessions; the previous case's sessions were already destroyed below.
    Connect({}, server);
    std::vector<std::unique_ptr<YamuxStream>> accepted;
    if (c.accepting) {
      asio::co_spawn(
          io_,
          [&]() -> Awaitable<void> {
            for (;;) {
              auto s = co_await server_->AcceptStream();
              if (!s.ok()) co_return;
              accepted.push_back(std::move(s).value());
            }
          },
          asio::detached);
    }
    Run([&]() -> Awaitable<void> {
      std::vector<std::unique_ptr<YamuxStream>> opened;
      for (int i = 0; i < 6; ++i) {
        auto s = co_await client_->OpenStream();
        EXPECT_TRUE(s.ok());
        if (!s.ok()) co_return;
        EXPECT_TRUE((co_await (*s)->WriteAll(AsBytes("x"))).ok());
        opened.push_back(std::move(s).value());
      }
      // The refusals travel ahead of the ping's answer.
      EXPECT_TRUE((co_await client_->Ping()).ok());
      // Only streams at index kept and above were refused: kept..5, which is two streams in each
      // case.
      for (size_t i = c.kept; i < opened.size(); ++i) {
        uint8_t b;
        auto r = co_await opened[i]->ReadSome(std::span(&b, 1));
        EXPECT_EQ(r.status().message(), "yamux: stream reset") << "stream " << i;
      }
      EXPECT_EQ(client_->num_streams(), c.kept);
      EXPECT_EQ(server_->num_streams(), c.kept);
    });
    // The accept loop captures accepted by reference. The sessions are destroyed and the context
    // drained here, so that loop ends, through a failed AcceptStream, before accepted is checked
    // and leaves scope.
    client_.reset();
    server_.reset();
    io_.restart();
    io_.run();
    if (c.accepting) {
      EXPECT_EQ(accepted.size(), c.kept);
    }
  }
}

TEST_F(YamuxSessionTest, OpenStreamStopsAtOurLimits) {
  YamuxOptions client;
  client.max_streams = 3;
  // With two unacknowledged opens allowed and three streams in total, each limit can be hit in
  // turn.
  client.max_unacked_streams = 2;
  Connect(client);
  Run([&]() -> Awaitable<void> {
    auto a = co_await client_->OpenStream();
    auto b = co_await client_->OpenStream();
    EXPECT_TRUE(a.ok() && b.ok());
    // a and b are both still unacknowledged, so a third open is refused before the total limit
    // matters.
    auto c = co_await client_->OpenStream();
    EXPECT_EQ(c.status().message(), "yamux: too many streams not yet acknowledged by the peer");
    // Accepting acknowledges; the peer's ACK frees a place.
    auto in = co_await server_->AcceptStream();
    EXPECT_TRUE(in.ok());
    // The server sends its ACK before the ping on the same connection. The pong returning
    // therefore means the client has already handled the ACK.
    EXPECT_TRUE((co_await server_->Ping()).ok());
    // d makes three open streams (a, b, d), so e reaches max_streams 3.
    auto d = co_await client_->OpenStream();
    EXPECT_TRUE(d.ok()) << d.status().message();
    auto e = co_await client_->OpenStream();
    EXPECT_EQ(e.status().message(), "yamux: stream limit reached");
  });
}

// A peer opening streams as fast as it can, reading nothing back for a while: the refusals
// queue up only to a bound, the table stays at the backlog, and the session still answers.
TEST_F(YamuxSessionTest, AFloodOfStreamsIsRefusedWithinBoundedMemory) {
  // Each frame is a header-only window update with SYN on a new odd id: 1, 3, 5 and so on. A ping
  // with value 77 follows them and marks the end of the flood.
  constexpr uint32_t kFlood = 1'000'000;
  YamuxOptions server;
  ConnectRaw(server);
  size_t most_queued = 0;
  size_t most_streams = 0;
  Run([&]() -> Awaitable<void> {
    Bytes flood;
    flood.reserve((kFlood + 1) * kHeaderSize);
    for (uint32_t i = 0; i < kFlood; ++i) {
      auto f = Frame(FrameType::kWindowUpdate, yamux::kFlagSyn, 2 * i + 1, 0);
      flood.insert(flood.end(), f.begin(), f.end());
    }
    auto ping = Frame(FrameType::kPing, yamux::kFlagSyn, 0, 77);
    flood.insert(flood.end(), ping.begin(), ping.end());
    bool written = false;
    // The flood is written from its own coroutine. This one samples the server for about 200 ms
    // while raw_ reads nothing, so the server's answers pile up.
    asio::co_spawn(
        io_,
        [&]() -> Awaitable<void> {
          EXPECT_TRUE((co_await raw_->WriteAll(flood)).ok());
          written = true;
        },
        asio::detached);
    for (int i = 0; i < 200; ++i) {
      most_queued = std::max(most_queued, server_->queued_write_bytes());
      most_streams = std::max(most_streams, server_->num_streams());
      co_await Sleep(std::chrono::milliseconds(1));
    }
    // Read in bulk: a read per frame would take far longer than the flood itself.
    size_t resets = 0;
    // pong is set only by the ping answer carrying 77. Everything before it is counted, and
    // nothing after it is read.
    bool pong = false;
    Bytes in;
    size_t at = 0;
    std::vector<uint8_t> chunk(256 * 1024);
    while (!pong) {
      auto n = co_await raw_->ReadSome(chunk);
      EXPECT_TRUE(n.ok()) << n.status().message();
      if (!n.ok()) co_return;
      in.insert(in.end(), chunk.begin(), chunk.begin() + static_cast<long>(*n));
      // Decodes only whole headers. A header split across reads stays in `in` from `at` onward
      // until the next chunk completes it.
      for (; in.size() - at >= kHeaderSize && !pong; at += kHeaderSize) {
        auto f =
            yamux::DecodeFrameHeader(std::span<const uint8_t, kHeaderSize>(&in[at], kHeaderSize));
        EXPECT_TRUE(f.ok() && f->type != FrameType::kData);
        if (!f.ok()) co_return;
        // Each window update with RST is one refused stream.
        if (f->type == FrameType::kWindowUpdate && f->has(yamux::kFlagRst)) ++resets;
        if (f->type == FrameType::kPing) pong = f->length == 77;
      }
    }
    while (!written) co_await Sleep(std::chrono::milliseconds(1));
    // With default options and no accept loop, every stream beyond the accept backlog is refused.
    EXPECT_EQ(resets, kFlood - server.accept_backlog);
    EXPECT_EQ(server_->num_streams(), server.accept_backlog);
    EXPECT_FALSE(server_->closed());
    // A stream kept in the backlog can still be accepted after the flood.
    auto s = co_await server_->AcceptStream();
    EXPECT_TRUE(s.ok());
  });
  // These samples were taken while the flood was still arriving, so they show the peaks.
  EXPECT_LE(most_streams, server.accept_backlog);
  // The bound allows max_pending_write_bytes plus 64 KiB and one header of slack.
  EXPECT_LE(most_queued, server.max_pending_write_bytes + 64 * 1024 + kHeaderSize);
  // The answers outgrew the connection's buffers, so the reader had to stop at the bound.
  EXPECT_GT(most_queued, server.max_pending_write_bytes);
}

TEST_F(YamuxSessionTest, AMalformedFrameEndsOnlyThatSession) {
  using yamux::kFlagFin;
  using yamux::kFlagSyn;
  // error is both the exact message and the status that ends the broken session.
  struct Case {
    const char* name;
    Bytes frames;
    const char* error;
  };
  // One byte more than the initial window: 262,145 bytes, as the expected message shows.
  const uint32_t kOver = yamux::kInitialWindow + 1;
  Bytes unknown_type = Frame(FrameType::kData, 0, 1, 0);
  // Sets byte 1 to 4, which the session reports as an unknown frame type.
  unknown_type[1] = 4;
  // In the window case, 200,000 bytes out of a 262,144-byte window leave 62,144, so the next
  // 100,000 bytes overrun it.
  const Case cases[] = {
      {"bad version", Bytes{1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0},
       "yamux: unsupported frame version 1"},
      {"unknown type", unknown_type, "yamux: unknown frame type 4"},
      {"data frame longer than any window", Frame(FrameType::kData, kFlagSyn, 1, kOver),
       "yamux: data frame of 262145 bytes exceeds the receive window"},
      {"data past the window left",
       Concat({Frame(FrameType::kWindowUpdate, kFlagSyn, 1, 0),
               Frame(FrameType::kData, 0, 1, 200'000, 200'000),
               Frame(FrameType::kData, 0, 1, 100'000, 100'000)}),
       "yamux: stream 1 sent 100000 bytes with 62144 bytes of window left"},
      {"window update overflow",
       Concat({Frame(FrameType::kWindowUpdate, kFlagSyn, 1, 0),
               Frame(FrameType::kWindowUpdate, 0, 1, 0xFFFFFFFF)}),
       "yamux: window update overflows the window of stream 1"},
      {"stream id of the other side", Frame(FrameType::kWindowUpdate, kFlagSyn, 2, 0),
       "yamux: peer opened stream 2 from our id range"},
      {"stream opened twice",
       Concat({Frame(FrameType::kWindowUpdate, kFlagSyn, 1, 0),
               Frame(FrameType::kWindowUpdate, kFlagSyn, 1, 0)}),
       "yamux: stream 1 opened twice"},
      {"stream frame on the session id", Frame(FrameType::kData, 0, 0, 0),
       "yamux: stream frame on the session id 0"},
      {"data after FIN",
       Concat({Frame(FrameType::kWindowUpdate, kFlagSyn | kFlagFin, 1, 0),
               Frame(FrameType::kData, 0, 1, 1, 1)}),
       "yamux: data after FIN on stream 1"},
  };
  // Each broken raw session is built next to this connected pair. The healthy pair must stay
  // unaffected.
  Connect();  // a healthy session next to each broken one
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The healthy server is moved aside so ConnectRaw can put the broken one in server_. It goes
    // back into server_ at the end of each case.
    std::unique_ptr<YamuxSession> healthy_server = std::move(server_);
    ConnectRaw();
    Run([&]() -> Awaitable<void> {
      EXPECT_TRUE((co_await raw_->WriteAll(c.frames)).ok());
      // Wait returns the status that ended the session: kCorruption with the case's message.
      Status ended = co_await server_->Wait();
      EXPECT_EQ(ended.code(), StatusCode::kCorruption);
      EXPECT_EQ(ended.message(), c.error);
      // The peer is told why before the connection ends.
      Result<FrameHeader> f = Status::Error("no frame");
      // Skips whatever the server sent before its GoAway, such as answers to the opened stream.
      do {
        f = co_await ReadFrame(*raw_);
      } while (f.ok() && f->type != FrameType::kGoAway);
      EXPECT_TRUE(f.ok()) << f.status().message();
      if (f.ok()) {
        EXPECT_EQ(f->length, static_cast<uint32_t>(yamux::GoAwayCode::kProtocolError));
      }
      // After the GoAway the server closes the connection, so the next read finds the end of the
      // stream.
      EXPECT_TRUE((co_await ReadFrame(*raw_)).status().IsNotFound());

      // The healthy pair still answers a ping.
      EXPECT_TRUE((co_await client_->Ping()).ok());
      EXPECT_FALSE(healthy_server->closed());
    });
    // The broken connection is dropped before the next case builds its own.
    raw_->Abort();
    raw_.reset();
    server_ = std::move(healthy_server);
  }
}

TEST_F(YamuxSessionTest, DataFrameWithSynOpensAStream) {
  ConnectRaw();
  Run([&]() -> Awaitable<void> {
    // Opens stream 1 with a data frame that carries SYN and 5 bytes of payload. A window update
    // with FIN then ends the stream's incoming side.
    Bytes open = Frame(FrameType::kData, yamux::kFlagSyn, 1, 5, 5);
    std::memcpy(open.data() + kHeaderSize, "hello", 5);
    const Bytes frames = Concat({open, Frame(FrameType::kWindowUpdate, yamux::kFlagFin, 1, 0)});
    EXPECT_TRUE((co_await raw_->WriteAll(frames)).ok());
    auto s = co_await server_->AcceptStream();
    EXPECT_TRUE(s.ok());
    if (!s.ok()) co_return;
    Bytes got;
    EXPECT_TRUE((co_await ReadAll(**s, got)).ok());
    EXPECT_EQ(got, AsBytes("hello"));
    // The server's first frame back acknowledges stream 1 with a window update flagged only ACK.
    auto ack = co_await ReadFrame(*raw_);
    EXPECT_TRUE(ack.ok());
    if (!ack.ok()) co_return;
    EXPECT_EQ(ack->type, FrameType::kWindowUpdate);
    EXPECT_EQ(ack->flags, yamux::kFlagAck);
    EXPECT_EQ(ack->stream_id, 1u);
  });
}

TEST_F(YamuxSessionTest, CloseSendsGoAwayAndEndsBothSessions) {
  Connect();
  Run([&]() -> Awaitable<void> {
    auto out = co_await client_->OpenStream();
    EXPECT_TRUE(out.ok());
    if (!out.ok()) co_return;
    EXPECT_TRUE((co_await (*out)->WriteAll(AsBytes("x"))).ok());
    auto in = co_await server_->AcceptStream();
    EXPECT_TRUE(in.ok());
    if (!in.ok()) co_return;

    // Closing the client sends a GoAway. The server's Wait then returns OK and the server records
    // that the peer went away.
    EXPECT_TRUE((co_await client_->Close()).ok());
    EXPECT_TRUE((co_await server_->Wait()).ok());
    EXPECT_TRUE(server_->peer_went_away());
    EXPECT_EQ((co_await server_->AcceptStream()).status().message(), "yamux: session closed");
    EXPECT_EQ((co_await server_->OpenStream()).status().message(), "yamux: session closed");
    EXPECT_EQ((co_await client_->OpenStream()).status().message(), "yamux: session closed");
    // What arrived before the end is still read; then the stream fails.
    uint8_t b[2];
    // The 'x' that arrived before the close is still delivered. Only the next read fails.
    auto first = co_await (*in)->ReadSome(b);
    EXPECT_TRUE(first.ok() && *first == 1 && b[0] == 'x');
    EXPECT_EQ((co_await (*in)->ReadSome(b)).status().message(), "yamux: session closed");
    EXPECT_EQ((co_await (*out)->WriteAll(AsBytes("y"))).message(), "yamux: session closed");
  });
}

TEST_F(YamuxSessionTest, PeerGoAwayStopsNewStreamsButKeepsTheSession) {
  ConnectRaw();
  Run([&]() -> Awaitable<void> {
    const Bytes frames = Concat(
        {Frame(FrameType::kGoAway, 0, 0, 0), Frame(FrameType::kPing, yamux::kFlagSyn, 0, 9)});
    EXPECT_TRUE((co_await raw_->WriteAll(frames)).ok());
    auto pong = co_await ReadFrame(*raw_);
    // The pong shows the server kept processing frames after the peer's GoAway.
    EXPECT_TRUE(pong.ok() && pong->type == FrameType::kPing && pong->length == 9);
    EXPECT_TRUE(server_->peer_went_away());
    EXPECT_FALSE(server_->closed());
    EXPECT_EQ((co_await server_->OpenStream()).status().message(), "yamux: peer went away");
    // Once the raw end aborts, the session that had received GoAway ends with OK.
    raw_->Abort();
    Status ended = co_await server_->Wait();
    EXPECT_TRUE(ended.ok()) << ended.message();
  });
}

TEST_F(YamuxSessionTest, PingMeasuresTheRoundTrip) {
  Connect();
  Run([&]() -> Awaitable<void> {
    // Measures the round trip in both directions. Each must take more than zero time.
    for (auto* session : {client_.get(), server_.get()}) {
      auto rtt = co_await session->Ping();
      EXPECT_TRUE(rtt.ok()) << rtt.status().message();
      if (rtt.ok()) {
        EXPECT_GT(rtt->count(), 0);
      }
    }
  });
}

TEST_F(YamuxSessionTest, KeepAliveEndsASessionWhosePeerStopsAnswering) {
  YamuxOptions opts;
  opts.keepalive_interval = std::chrono::milliseconds(20);
  Connect(opts, opts);
  // The answering pair moves to locals and stays alive through the run. Their keep-alive pings go
  // on alongside the raw session's timeout.
  std::unique_ptr<YamuxSession> answering_client = std::move(client_);
  std::unique_ptr<YamuxSession> answering_server = std::move(server_);
  ConnectRaw(opts);  // raw_ reads nothing and answers no ping
  Run([&]() -> Awaitable<void> {
    Status ended = co_await server_->Wait();
    // The server's keep-alive ping to the silent raw end gets no answer, which ends that session
    // with kTimeout.
    EXPECT_EQ(ended.code(), StatusCode::kTimeout);
    EXPECT_EQ(ended.message(), "yamux: keep-alive ping unanswered");
    // Meanwhile the pair that answers went through several intervals.
    EXPECT_FALSE(answering_client->closed());
    EXPECT_FALSE(answering_server->closed());
  });
}

}  // namespace
}  // namespace kiv::p2p
