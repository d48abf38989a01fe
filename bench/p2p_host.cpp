// Two swarms on loopback, each on its own thread as two hosts would be: bulk transfer over one
// Noise + Yamux stream, and connection setups (TCP dial, Noise handshake, multistream-select
// of the security protocol and the muxer) per second.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>

#include "loop_thread.h"
#include "p2p/libp2p/length_prefixed.h"
#include "p2p/libp2p/swarm.h"

namespace {

namespace asio = boost::asio;
using namespace kiv;
using namespace kiv::p2p;

const std::string kSink = "/kiv/bench/sink/1.0.0";

using Loop = kiv::bench::LoopThread;

// Each swarm gets a freshly generated Ed25519 identity, so the two peers have distinct ids. Only
// the listener binds, to loopback port 0 so the system picks a free port, which Target later reads
// back through ListenAddrs. The dereferences assume Generate, Parse and Create succeed.
std::shared_ptr<Swarm> MakeSwarm(Loop& loop, bool listen) {
  SwarmOptions o;
  o.identity = *Ed25519PrivateKey::Generate();
  if (listen) o.listen_addrs = {*Multiaddr::Parse("/ip4/127.0.0.1/tcp/0")};
  o.max_connections = 100000;
  return *Swarm::Create(loop.io.get_executor(), std::move(o));
}

// Reads everything, then answers one byte.
Host::StreamHandler Sink() {
  // The ack is written only after ReadSome fails, which follows the dialer's CloseWrite (or an
  // error). The dialer's one-byte ReadExact therefore returns only once the listener has consumed
  // the whole stream.
  return [](std::unique_ptr<PeerStream> s) -> Awaitable<void> {
    Bytes buf(256 << 10);
    for (;;) {
      auto n = co_await s->ReadSome(buf);
      if (!n.ok()) break;
    }
    const Bytes ack = {1};
    (void)co_await s->WriteAll(ack);
    (void)co_await s->CloseWrite();
  };
}

struct Pair {
  // The loops are declared before the swarms, so the swarm pointers are released before the loops
  // they run on are destroyed.
  Loop dial_loop, listen_loop;
  std::shared_ptr<Swarm> dialer, listener;

  // The listener and its kSink handler are set up before the dialer exists, so the protocol is
  // registered before any benchmark can dial.
  Pair() {
    listener = MakeSwarm(listen_loop, true);
    listen_loop.Run<bool>([this]() -> Awaitable<bool> {
      listener->SetStreamHandler(kSink, Sink());
      co_return true;
    });
    dialer = MakeSwarm(dial_loop, false);
  }
  ~Pair() {
    dial_loop.Run<bool>([this]() -> Awaitable<bool> {
      dialer->Close();
      co_return true;
    });
    listen_loop.Run<bool>([this]() -> Awaitable<bool> {
      listener->Close();
      co_return true;
    });
  }
  // The listener's peer id together with its actual listen addresses, including the port the
  // system assigned.
  PeerAddrInfo Target() const { return {listener->id(), listener->ListenAddrs()}; }
};

void BM_HostStreamTransfer(benchmark::State& state) {
  Pair p;
  const size_t chunk = state.range(0);
  // 256 << 20 is 256 MiB per iteration. That is 4096 writes at 64 KiB or 256 writes at 1 MiB. Both
  // arguments divide it, so exactly total bytes are sent.
  const size_t total = 256 << 20;
  const Bytes data(chunk, 0x5a);
  const PeerAddrInfo target = p.Target();
  // The connection is made once, outside the timed loop. Each iteration then opens a new stream
  // over it, so it times protocol negotiation and the transfer, not TCP or Noise setup.
  if (!p.dial_loop.Run<bool>(
          [&]() -> Awaitable<bool> { co_return (co_await p.dialer->Connect(target)).ok(); })) {
    state.SkipWithError("connect failed");
    return;
  }
  for (auto _ : state) {
    const bool ok = p.dial_loop.Run<bool>([&]() -> Awaitable<bool> {
      std::vector<std::string> protocols = {kSink};
      auto stream = co_await p.dialer->NewStream(target.id, std::move(protocols));
      if (!stream.ok()) co_return false;
      for (size_t sent = 0; sent < total; sent += chunk) {
        Status s = co_await (*stream)->WriteAll(data);
        if (!s.ok()) co_return false;
      }
      (void)co_await (*stream)->CloseWrite();
      Bytes ack(1);
      Status s = co_await ReadExact(**stream, ack);
      co_return s.ok();
    });
    if (!ok) state.SkipWithError("transfer failed");
  }
  // iterations × 256 MiB, so the report shows throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
// Real time is used because the work runs on the loop threads, and the benchmark thread's CPU time
// would miss it.
BENCHMARK(BM_HostStreamTransfer)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_HostConnectionSetup(benchmark::State& state) {
  Pair p;
  const PeerAddrInfo target = p.Target();
  for (auto _ : state) {
    // Disconnect runs even when Connect failed. Each iteration therefore starts without a
    // connection and pays for the full dial, handshake and negotiation.
    const bool ok = p.dial_loop.Run<bool>([&]() -> Awaitable<bool> {
      Status s = co_await p.dialer->Connect(target);
      p.dialer->Disconnect(target.id);
      co_return s.ok();
    });
    if (!ok) state.SkipWithError("connect failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HostConnectionSetup)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
