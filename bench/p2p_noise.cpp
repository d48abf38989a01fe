// Noise throughput over loopback TCP: one session, one writer and one reader on the same
// thread (so each byte is encrypted and decrypted on one core), and the handshake rate.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include "p2p/libp2p/noise_session.h"
#include "p2p/libp2p/tcp_stream.h"

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace kiv;
using namespace kiv::p2p;

// Runs coro on io in the calling thread until io runs out of work. restart clears the stopped
// state left by the previous run. future.get returns the result or rethrows the coroutine's
// exception.
template <typename T>
T Run(asio::io_context& io, Awaitable<T> coro) {
  auto future = asio::co_spawn(io, std::move(coro), asio::use_future);
  io.restart();
  io.run();
  return future.get();
}

struct Sessions {
  std::unique_ptr<NoiseSession> dialer, listener;
};

Sessions Connect(asio::io_context& io) {
  using asio::ip::tcp;
  // Port 0 lets the system pick a free port. The blocking connect completes through the listen
  // backlog before accept is called, so one thread can do both.
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  auto dial_conn = std::make_unique<TcpByteStream>(std::move(client));
  auto listen_conn = std::make_unique<TcpByteStream>(acceptor.accept());
  NoiseConfig dial, listen;
  dial.identity = *Ed25519PrivateKey::Generate();
  listen.identity = *Ed25519PrivateKey::Generate();
  Sessions s;
  Run(io, [&]() -> Awaitable<void> {
    auto d = [&]() -> Awaitable<void> {
      auto r = co_await NoiseHandshake(std::move(dial_conn), noise::Role::kInitiator, dial);
      if (r.ok()) s.dialer = std::move(r).value();
    };
    auto l = [&]() -> Awaitable<void> {
      auto r = co_await NoiseHandshake(std::move(listen_conn), noise::Role::kResponder, listen);
      if (r.ok()) s.listener = std::move(r).value();
    };
    // Both handshakes must run concurrently because each side waits for the other's messages.
    // Awaiting them one after the other on this single thread would never finish. A failed side
    // leaves its pointer null, which callers check.
    co_await (d() && l());
  }());
  return s;
}

void BM_NoiseTransfer(benchmark::State& state) {
  asio::io_context io;
  Sessions s = Connect(io);
  if (!s.dialer || !s.listener) {
    state.SkipWithError("handshake failed");
    return;
  }
  const size_t chunk = state.range(0);
  // 64 MiB per iteration. The 16 KiB, 256 KiB and 1 MiB chunks all divide it, so exactly total
  // bytes are written.
  const size_t total = 64 << 20;
  const Bytes data(chunk, 0x5a);
  Bytes buf(256 << 10);
  for (auto _ : state) {
    Run(io, [&]() -> Awaitable<void> {
      auto write = [&]() -> Awaitable<void> {
        // Write results are ignored, so only the reader's count or error decides when the
        // iteration ends.
        for (size_t sent = 0; sent < total; sent += chunk) (void)co_await s.dialer->WriteAll(data);
      };
      auto read = [&]() -> Awaitable<void> {
        for (size_t got = 0; got < total;) {
          auto n = co_await s.listener->ReadSome(buf);
          if (!n.ok()) co_return;
          got += *n;
        }
      };
      // The writer and reader interleave on one thread. When WriteAll waits on a full socket
      // buffer, the reader runs and drains it, so every byte is encrypted and decrypted on this
      // core.
      co_await (write() && read());
    }());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_NoiseTransfer)->Arg(16 << 10)->Arg(256 << 10)->Arg(1 << 20)->UseRealTime();

// Each iteration also creates a new TCP connection and two new identity keys, so these costs are
// included in the handshake rate. The sessions are destroyed at the end of each iteration.
void BM_NoiseHandshake(benchmark::State& state) {
  asio::io_context io;
  for (auto _ : state) {
    Sessions s = Connect(io);
    if (!s.dialer || !s.listener) state.SkipWithError("handshake failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NoiseHandshake)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
