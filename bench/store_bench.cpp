// The storage facade on real RocksDB stores in a temporary directory (16 PIN shards).
//
//   BM_SetAllPins           one block of 20000 PINs with 1 KB bodies through SetAllPins; each
//                           iteration also writes the same keys and values, already built, as
//                           bare RocksDB batches into stores with the same settings (the
//                           baseline): counters bare_ms and facade_over_bare
//   BM_BatchGetPinListByKeys 100 random ids out of 1 million stored PINs, warm cache
//   BM_QueryPinPageList     pages 0 and 1000 of 100 ids over the 1 million sort keys
// Goals: SetAllPins within 1.3x of the bare batches; the batch read under 2 ms median.
#include <benchmark/benchmark.h>
#include <rocksdb/cache.h>
#include <rocksdb/db.h>
#include <rocksdb/table.h>
#include <rocksdb/write_batch.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "common/hash.h"
#include "common/json_codec.h"
#include "common/strings.h"
#include "common/zorbit_hash.h"
#include "pin/sort_keys.h"
#include "store/database.h"
#include "support/temp_dir.h"

namespace {

using kiv::store::Database;
using kiv::store::PinList;

constexpr int64_t kShards = 16;
constexpr size_t kBlockPins = 20000;
constexpr size_t kStoredPins = 1'000'000;

const char* const kPaths[] = {"/protocols/simplebuzz", "/protocols/paylike", "/info/name",
                              "/protocols/paycomment", "/file"};

// A PIN as the block indexer produces it: hex txid ids, owner identities, a body of body_bytes.
kiv::store::PinPtr RealisticPin(uint64_t n, int64_t height, size_t body_bytes) {
  auto p = std::make_shared<kiv::pin::PinInscription>();
  const std::string txid = kiv::Sha256Hex("tx" + std::to_string(n));
  const std::string address =
      "bc1q" + kiv::Sha256Hex("addr" + std::to_string(n % 5000)).substr(0, 38);
  p->Id = txid + "i0";
  p->Address = address;
  p->CreateAddress = address;
  p->InitialOwner = address;
  p->Zorbit = kiv::GetZorbitByAddress(address);
  p->CreateZorbit = p->Zorbit;
  p->GlobalZorbit = "id" + p->Zorbit.substr(0, 40);
  p->Output = txid + ":0";
  p->OutputValue = 546;
  p->Location = txid + ":0:0";
  p->Timestamp = 1700000000 + height * 600;
  p->GenesisHeight = height;
  p->GenesisTransaction = txid;
  p->TxIndex = static_cast<int64_t>(n % 3000);
  p->Operation = "create";
  p->Path = kPaths[n % std::size(kPaths)];
  p->ParentPath = "/protocols";
  p->OriginalPath = p->Path;
  p->Encryption = "0";
  p->Version = "1.0.0";
  p->ContentType = "application/json";
  p->ContentTypeDetect = "text/plain; charset=utf-8";
  p->ContentBody = kiv::Bytes(body_bytes, 'a' + n % 26);
  p->ContentLength = body_bytes;
  p->ContentSummary = std::string(64, 's');
  p->Pop = std::string(70, '1');
  p->PopLv = 2;
  p->PoPScore = kiv::Decimal(12345);
  p->PoPScoreV1 = kiv::Decimal(678);
  p->ChainName = "btc";
  p->DataValue = 3;
  p->Vyn20MintId = std::vector<std::string>{};
  return p;
}

PinList Block(uint64_t first, int64_t height, size_t count, size_t body_bytes) {
  PinList pins;
  pins.reserve(count);
  for (size_t i = 0; i < count; ++i) pins.push_back(RealisticPin(first + i, height, body_bytes));
  return pins;
}

std::unique_ptr<Database> OpenFacade(const kiv::testing::TempDir& dir) {
  auto db = Database::Open(dir.str(), kShards);
  if (!db.ok()) {
    std::fprintf(stderr, "open: %s\n", db.status().message().c_str());
    std::abort();
  }
  return std::move(db).value();
}

// Bare RocksDB stores with the facade's settings, for the baseline.
struct BareStores {
  explicit BareStores(const std::string& base) {
    rocksdb::BlockBasedTableOptions table;
    table.block_cache = rocksdb::NewLRUCache(size_t{128} << 20);
    rocksdb::Options o;
    o.create_if_missing = true;
    o.table_factory.reset(rocksdb::NewBlockBasedTableFactory(table));
    o.write_buffer_size = size_t{32} << 20;
    o.max_write_buffer_number = 2;
    o.max_open_files = 64;
    o.compression = rocksdb::kNoCompression;
    auto open = [&](const std::string& name) {
      rocksdb::DB* db = nullptr;
      if (!rocksdb::DB::Open(o, base + "/" + name, &db).ok()) std::abort();
      return std::unique_ptr<rocksdb::DB>(db);
    };
    for (int64_t i = 0; i < kShards; ++i) shards.push_back(open("pins_" + std::to_string(i)));
    sort = open("pinsort");
    path = open("path");
    address = open("address");
    blocks = open("blocks");
    meta = open("meta");
    count = open("count");
  }
  std::vector<std::unique_ptr<rocksdb::DB>> shards;
  std::unique_ptr<rocksdb::DB> sort, path, address, blocks, meta, count;
};

// Everything SetAllPins writes for one block, built in advance.
struct PreparedBlock {
  std::vector<rocksdb::WriteBatch> shard_batches{static_cast<size_t>(kShards)};
  rocksdb::WriteBatch sort, path, address;
  std::string block_key, ids;
};

PreparedBlock Prepare(const PinList& pins, int64_t height) {
  PreparedBlock b;
  const int64_t ts = pins.front()->Timestamp;
  std::vector<std::string> ids;
  for (const auto& p : pins) {
    b.shard_batches[kiv::store::ShardIndex(p->Id, kShards)].Put(p->Id, kiv::json::Encode(*p));
    b.sort.Put(kiv::pin::GenPinSortKey(*p, ts, "btc", height), "");
    b.path.Put(kiv::pin::GenPathSortKey(*p, ts, "btc", height), "");
    b.address.Put(kiv::pin::GenAddressSortKey(*p, ts, "btc", height), "");
    ids.push_back(p->Id);
  }
  b.block_key = kiv::pin::GetPublicKeyStr(ts, "btc", height);
  b.ids = kiv::Join(ids, ",");
  return b;
}

// Writes a prepared block as bare batches, in the facade's order.
bool WriteBare(BareStores& stores, PreparedBlock& b, int64_t height) {
  rocksdb::WriteOptions sync;
  sync.sync = true;
  bool ok = true;
  for (size_t i = 0; i < b.shard_batches.size(); ++i) {
    ok &= stores.shards[i]->Write(sync, &b.shard_batches[i]).ok();
  }
  ok &= stores.path->Write(sync, &b.path).ok();
  ok &= stores.address->Write(sync, &b.address).ok();
  ok &= stores.sort->Write(sync, &b.sort).ok();
  ok &= stores.blocks->Put(sync, b.block_key, b.ids).ok();
  ok &= stores.meta->Put(sync, "block_idx_btc_" + std::to_string(height), b.ids).ok();
  ok &= stores.count->Put(sync, "pins", std::to_string(height * 20000)).ok();
  ok &= stores.count->Put(sync, "blocks", std::to_string(height)).ok();
  return ok;
}

double MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Each iteration writes one block through the facade (the time reported) and one block of
// the same shape as bare batches, so both see the same machine load.
void BM_SetAllPins(benchmark::State& state) {
  kiv::testing::TempDir facade_dir, bare_dir;
  auto db = OpenFacade(facade_dir);
  BareStores bare(bare_dir.str());
  double facade_ms = 0, bare_ms = 0;
  int64_t height = 1;
  for (auto _ : state) {
    PinList pins = Block(static_cast<uint64_t>(height) * kBlockPins, height, kBlockPins, 1024);
    auto t0 = std::chrono::steady_clock::now();
    kiv::Status s = db->SetAllPins(height, pins, kBlockPins);
    const double ms = MsSince(t0);
    if (!s.ok()) state.SkipWithError(s.message().c_str());

    PinList bare_pins = Block(static_cast<uint64_t>(height) * kBlockPins, height, kBlockPins, 1024);
    PreparedBlock prepared = Prepare(bare_pins, height);
    t0 = std::chrono::steady_clock::now();
    if (!WriteBare(bare, prepared, height)) state.SkipWithError("bare write failed");
    bare_ms += MsSince(t0);
    facade_ms += ms;
    state.SetIterationTime(ms / 1000);
    ++height;
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kBlockPins));
  state.counters["bare_ms"] = bare_ms / static_cast<double>(state.iterations());
  state.counters["facade_over_bare"] = facade_ms / bare_ms;
}
BENCHMARK(BM_SetAllPins)->Unit(benchmark::kMillisecond)->Iterations(12)->UseManualTime();

// One million stored PINs with 256-byte bodies, written once per process through SetAllPins.
struct MillionPins {
  MillionPins() : db(OpenFacade(dir)) {
    const auto start = std::chrono::steady_clock::now();
    for (size_t h = 0; h < kStoredPins / kBlockPins; ++h) {
      PinList pins = Block(h * kBlockPins, static_cast<int64_t>(h) + 1, kBlockPins, 256);
      for (const auto& p : pins) ids.push_back(p->Id);
      if (!db->SetAllPins(static_cast<int64_t>(h) + 1, pins, kBlockPins).ok()) std::abort();
    }
    // Measure the steady state: let the flushes and compactions of the load finish first.
    for (bool busy = true; busy;) {
      busy = false;
      for (const auto& [name, store] : db->Stores()) {
        for (const char* p : {"rocksdb.compaction-pending", "rocksdb.num-running-compactions",
                              "rocksdb.mem-table-flush-pending", "rocksdb.num-running-flushes"}) {
          busy |= store->Property(p).value_or("0") != "0";
        }
      }
      if (busy) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::fprintf(stderr, "stored %zu PINs in %.1f s\n", ids.size(),
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  kiv::testing::TempDir dir;
  std::unique_ptr<Database> db;
  std::vector<std::string> ids;
};

MillionPins* stored_pins = nullptr;  // built on first use, removed by main

MillionPins& Stored() {
  if (!stored_pins) stored_pins = new MillionPins();
  return *stored_pins;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

void BM_BatchGetPinListByKeys(benchmark::State& state) {
  MillionPins& s = Stored();
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<size_t> pick(0, s.ids.size() - 1);
  auto random_ids = [&] {
    std::vector<std::string> ids;
    for (int i = 0; i < 100; ++i) ids.push_back(s.ids[pick(rng)]);
    return ids;
  };
  for (int i = 0; i < 2000; ++i)
    benchmark::DoNotOptimize(s.db->BatchGetPinListByKeys(random_ids(), false));  // warm-up
  std::vector<double> ms;
  for (auto _ : state) {
    state.PauseTiming();
    auto ids = random_ids();
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    auto found = s.db->BatchGetPinListByKeys(ids, false);
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (found.size() != ids.size()) state.SkipWithError("missing records");
  }
  state.counters["median_ms"] = Median(ms);
}
BENCHMARK(BM_BatchGetPinListByKeys)->Unit(benchmark::kMicrosecond)->MinTime(3)->UseRealTime();

void BM_QueryPinPageList(benchmark::State& state) {
  MillionPins& s = Stored();
  for (auto _ : state) {
    auto page = s.db->QueryPinPageList(state.range(0), 100);
    if (page.ids.size() != 100) state.SkipWithError("short page");
  }
}
BENCHMARK(BM_QueryPinPageList)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete stored_pins;  // closes the stores and removes their directory
  return 0;
}
