// Bulk transfer over one Yamux stream on a loopback TCP connection, in bytes per second, next to
// the same transfer over the bare connection as the floor.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <vector>

#include "p2p/libp2p/yamux_session.h"
#include "p2p/tcp_test_stream.h"

namespace kiv::p2p {
namespace {

namespace asio = boost::asio;

// 64 MiB per iteration. The 16 KiB and 256 KiB write sizes both divide it exactly, as 4096 and 256
// writes.
constexpr size_t kBytesPerIteration = 64 * 1024 * 1024;

// done is set when the loop ends, whether all bytes went out or a write failed.
Awaitable<void> Send(ByteStream& s, size_t write_size, bool& done) {
  std::vector<uint8_t> buf(write_size, 0xAB);
  for (size_t sent = 0; sent < kBytesPerIteration; sent += write_size) {
    if (!(co_await s.WriteAll(buf)).ok()) break;
  }
  done = true;
}

// Counts the bytes received and stops at kBytesPerIteration or at the first read error, then sets
// done.
Awaitable<void> Receive(ByteStream& s, bool& done) {
  std::vector<uint8_t> buf(256 * 1024);
  for (size_t got = 0; got < kBytesPerIteration;) {
    auto n = co_await s.ReadSome(buf);
    if (!n.ok()) break;
    got += *n;
  }
  done = true;
}

// Each iteration spawns a fresh sender and receiver and drives io by hand. If run_one returns 0
// first, io ran out of work before both finished, and the benchmark stops with an error.
void Transfer(benchmark::State& state, asio::io_context& io, ByteStream& out, ByteStream& in) {
  const auto write_size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    bool sent = false;
    bool received = false;
    io.restart();
    asio::co_spawn(io, Send(out, write_size, sent), asio::detached);
    asio::co_spawn(io, Receive(in, received), asio::detached);
    // run_one is used instead of run so that the loop stops as soon as both flags are set, even
    // while other work on io, such as the sessions' own operations, is still queued.
    while (!(sent && received) && io.run_one()) {
    }
    if (!(sent && received)) {
      state.SkipWithError("the transfer stopped");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytesPerIteration));
}

void BM_YamuxOneStream(benchmark::State& state) {
  asio::io_context io;
  auto [a, b] = testing::TcpTestPair(io);
  YamuxSession client(std::move(a), YamuxRole::kClient);
  YamuxSession server(std::move(b), YamuxRole::kServer);
  // Both sessions are started before the stream is opened. The coroutine then opens on the client
  // and accepts on the server, in that order.
  client.Start();
  server.Start();
  std::unique_ptr<YamuxStream> out;
  std::unique_ptr<YamuxStream> in;
  asio::co_spawn(
      io,
      [&]() -> Awaitable<void> {
        auto o = co_await client.OpenStream();
        auto i = co_await server.AcceptStream();
        if (o.ok() && i.ok()) {
          out = std::move(o).value();
          in = std::move(i).value();
        }
      },
      asio::detached);
  // out and in are assigned together, so in being set means both streams exist.
  while (!in && io.run_one()) {
  }
  if (!in) {
    state.SkipWithError("no stream");
    return;
  }
  Transfer(state, io, *out, *in);
  // The streams are released before the sessions are aborted. The final run lets the handlers left
  // after the abort complete before the sessions and io are destroyed.
  out.reset();
  in.reset();
  client.Abort();
  server.Abort();
  io.restart();
  io.run();
}
BENCHMARK(BM_YamuxOneStream)
    ->Arg(16 * 1024)
    ->Arg(256 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same Transfer runs over the raw TCP pair, giving the floor the Yamux figures are compared
// against.
void BM_BareTcp(benchmark::State& state) {
  asio::io_context io;
  auto [a, b] = testing::TcpTestPair(io);
  Transfer(state, io, *a, *b);
}
BENCHMARK(BM_BareTcp)
    ->Arg(16 * 1024)
    ->Arg(256 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace kiv::p2p

BENCHMARK_MAIN();
