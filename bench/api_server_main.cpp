// The JSON API over a store of generated PINs, the target of bench/api_load.sh.
// Usage: bench_api_server_main <store dir> [port] [pins] [io_threads]
// Fills the store once (a store that already holds the PINs is reused) and writes the PIN ids
// to <store dir>/ids.txt, one per line, then serves until killed.
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "api/api_routes.h"
#include "api/server.h"
#include "api/start.h"
#include "common/hash.h"
#include "common/log.h"
#include "common/zorbit_hash.h"
#include "store/pebble_data.h"

namespace {

// PINs per SetAllPins call; it also spaces genesis heights, e.g. PIN 2500 gets 800000 + 2500 /
// 1000 = 800002.
constexpr int64_t kPinsPerBlock = 1000;

// Deterministic for n: the same n always yields the same id and fields, so a rerun lists the same
// ids as the stored PINs.
std::shared_ptr<kiv::pin::PinInscription> BenchPin(int64_t n) {
  auto p = std::make_shared<kiv::pin::PinInscription>();
  p->Id = kiv::Sha256Hex("bench pin " + std::to_string(n)) + "i0";
  p->Number = n;
  // The n % 100 suffix spreads PINs over 100 addresses, e.g. PIN 237 and PIN 37 share one.
  p->Address = "1BvBMSEYstWetqTFn5Au4m4GFg7xJaNV" + std::to_string(n % 100);
  p->Zorbit = kiv::GetZorbitByAddress(p->Address);
  p->CreateAddress = p->InitialOwner = p->Address;
  // Odd n are simplebuzz posts, even n paylike.
  p->Path = n % 2 ? "/protocols/simplebuzz" : "/protocols/paylike";
  p->Operation = "create";
  p->ContentType = "application/json";
  p->ContentTypeDetect = "text/plain; charset=utf-8";
  const std::string body =
      R"({"content":"benchmark buzz number )" + std::to_string(n) +
      R"( with some text to make it look like a real post","contentType":"text/plain"})";
  p->ContentBody = kiv::Bytes(body.begin(), body.end());
  p->ContentLength = body.size();
  p->ContentSummary = body.substr(0, 100);
  p->ChainName = "btc";
  p->GenesisHeight = 800000 + n / kPinsPerBlock;
  p->Timestamp = 1700000000 + n;
  // The first 64 hex characters of the id stand as the transaction id that the location and output
  // are built from.
  p->GenesisTransaction = p->Id.substr(0, 64);
  p->Location = p->GenesisTransaction + ":0:0";
  p->Output = p->GenesisTransaction + ":0";
  p->OutputValue = 546;
  p->Pop = std::string(12, '0') + std::string(158, '5');
  return p;
}

// ids.txt is rewritten on every run, even when the store is reused. A store holding fewer "pins"
// than asked for is written again from PIN 0.
kiv::Status Fill(kiv::store::Database& db, int64_t pins, const std::string& ids_path) {
  std::ofstream ids(ids_path);
  const bool filled = db.CountOrZero("pins") >= pins;
  for (int64_t start = 0; start < pins; start += kPinsPerBlock) {
    kiv::store::PinList block;
    // The last block may be short: with 2500 pins the blocks hold 1000, 1000 and 500.
    for (int64_t n = start; n < std::min(pins, start + kPinsPerBlock); ++n) {
      block.push_back(BenchPin(n));
      ids << block.back()->Id << "\n";
    }
    if (!filled) {
      // Each block is stored at the genesis height of its first PIN.
      KIV_RETURN_IF_ERROR(db.SetAllPins(block.front()->GenesisHeight, block, kPinsPerBlock));
    }
  }
  return kiv::Status::OK();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    kiv::log::Print("usage: bench_api_server_main <store dir> [port] [pins] [io_threads]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::string port = argc > 2 ? argv[2] : "18081";
  // std::atoll gives 0 for a non-numeric argument, in which case nothing is stored and ids.txt
  // stays empty.
  const int64_t pins = argc > 3 ? std::atoll(argv[3]) : 100000;
  kiv::api::ServerOptions options;
  if (argc > 4) options.io_threads = std::atoi(argv[4]);
  options.max_connections = 4096;

  kiv::store::PebbleData pebble;
  kiv::Status st = pebble.InitAt(dir, 4);
  // Filling runs only if the store opened.
  if (st.ok()) st = Fill(*pebble.database(), pins, dir + "/ids.txt");
  // A node that has run for a while reads from table files, not from its write buffers.
  for (const auto& [name, store] : pebble.database()->Stores()) {
    // Once a step fails, the remaining stores are not flushed, and the first error is reported
    // with the failing store's name.
    if (st.ok()) st = store->Flush().Wrap("flush " + name);
  }
  if (!st.ok()) {
    kiv::log::Printf("store: %s", st.message().c_str());
    return 1;
  }

  // The base URL carries the requested port string.
  kiv::api::ApiContext ctx{&pebble, nullptr, "http://127.0.0.1:" + port};
  kiv::api::Server server(options);
  kiv::api::BuildRoutes(server.router(),
                        [&ctx](kiv::api::ApiRoutes& routes) { InstallApiRoutes(routes, ctx); });
  st = server.Listen("127.0.0.1:" + port);
  if (st.ok()) st = server.Start();
  if (!st.ok()) {
    kiv::log::Printf("Server Start failed: %s", st.message().c_str());
    return 1;
  }
  kiv::log::Printf("Server Start 127.0.0.1:%u with %lld PINs", server.port(),
                   static_cast<long long>(pins));
  server.Wait();
  return 0;
}
