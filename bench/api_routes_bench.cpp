// The API handlers without the network: a request through the router against a real store.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "api/api_routes.h"
#include "api/router.h"
#include "api/start.h"
#include "common/hash.h"
#include "common/zorbit_hash.h"
#include "store/pebble_data.h"
#include "support/temp_dir.h"

namespace {

struct Fixture {
  kiv::testing::TempDir dir;
  kiv::store::PebbleData pebble;
  kiv::api::Router router;
  std::string id;

  Fixture() {
    // Setup failures abort, since a benchmark on an empty store or a router without routes would
    // only time errors.
    if (!pebble.InitAt(dir.str(), 4).ok()) std::abort();
    kiv::store::PinList block;
    for (int n = 0; n < 1000; ++n) {
      auto p = std::make_shared<kiv::pin::PinInscription>();
      // Ids differ for each n: the SHA-256 hex of "pin n" followed by "i0".
      p->Id = kiv::Sha256Hex("pin " + std::to_string(n)) + "i0";
      p->Number = n;
      p->Address = "1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2";
      p->Zorbit = kiv::GetZorbitByAddress(p->Address);
      p->Path = "/protocols/simplebuzz";
      p->ChainName = "btc";
      p->Timestamp = 1700000000 + n;
      const std::string body = R"({"content":"a post of ordinary length for a social protocol"})";
      p->ContentBody = kiv::Bytes(body.begin(), body.end());
      p->ContentLength = body.size();
      p->ContentSummary = body;
      p->Pop = std::string(12, '0') + std::string(158, '5');
      block.push_back(p);
    }
    // The first PIN (Number 0) is the one BM_PinById fetches.
    id = block.front()->Id;
    // All 1000 PINs are written as one block at height 800000.
    if (!pebble.database()->SetAllPins(800000, block, 1000).ok()) std::abort();
    kiv::api::ApiContext ctx{&pebble, nullptr, "http://127.0.0.1"};
    kiv::api::BuildRoutes(router,
                          [&ctx](kiv::api::ApiRoutes& routes) { InstallApiRoutes(routes, ctx); });
    if (!router.Freeze().ok()) std::abort();
  }
};

Fixture& Shared() {
  // Built once on first use and never deleted, so the store and its temporary directory last for
  // the whole process and every benchmark shares them.
  static Fixture* f = new Fixture;
  return *f;
}

// Each iteration builds a fresh GET request and serves it through the router, so request parsing
// and routing are timed too; DoNotOptimize on the body keeps the response from being thrown away.
void Serve(benchmark::State& state, const std::string& target) {
  Fixture& f = Shared();
  for (auto _ : state) {
    auto req = kiv::api::Request::Make("GET", target);
    kiv::api::Response r = f.router.Serve(*req);
    benchmark::DoNotOptimize(r.body().data());
  }
}

void BM_PinById(benchmark::State& state) {
  // Calling Shared() here builds the fixture, if needed, before the timed loop starts.
  Serve(state, "/api/pin/" + Shared().id);
}
void BM_PinList100(benchmark::State& state) {
  Serve(state, "/api/pin/list?page=1&size=100");
}
void BM_Health(benchmark::State& state) {
  Serve(state, "/health");
}

BENCHMARK(BM_PinById);
BENCHMARK(BM_PinList100);
BENCHMARK(BM_Health);

}  // namespace

BENCHMARK_MAIN();
