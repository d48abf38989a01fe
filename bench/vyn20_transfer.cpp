// A block of 1,000 token transfers through the token ledger, with 10,000 and with 1,000,000
// token outputs already in the store (real RocksDB store; transactions served from memory).
// Each transfer spends one stored output, sends 10 to a new owner and the rest back as change,
// in one synced batch; the block also runs the native-transfer passes and the pending-spend
// confirmation.
//
//   block_ms        the whole block (handleVyn20), one run
//   us_per_transfer block_ms / 1000, in microseconds
//   scan_ms         one walk over every token output record (each decoded), the unit of the
//                   scan-based design: two walks per transfer ("already processed?" and the
//                   confirmation's lookup) and one per block (pending spends)
//   scan_based_s    2,001 such walks: what the block costs when those lookups scan the store
// The filled store is flushed and its compactions finished before the block is timed.
// The machine is shared with other work: the figures are noisy.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <thread>

#include "adapter/bitcoin/ownership.h"
#include "chain/address.h"
#include "chain/network.h"
#include "store/database.h"
#include "support/chain_builder.h"
#include "support/temp_dir.h"
#include "vyn20/keys.h"
#include "vyn20/ledger.h"
#include "vyn20/tick_ops.h"
#include "vyn20/token_writes.h"

namespace {

namespace t = kiv::testing;
namespace v = kiv::vyn20;
using Clock = std::chrono::steady_clock;

constexpr int kTransfers = 1000;
constexpr char kToken[] = "benchtokenid";

std::string Owner(int64_t i) {
  return kiv::chain::WitnessAddress(0, t::FakeBytes("owner" + std::to_string(i), 20),
                                    kiv::chain::BitcoinRegtest())
      .text;
}

kiv::Hash256 FillHash(int64_t i) {
  return t::FakeHash("fill" + std::to_string(i));
}

// n available outputs of the token, each of its own owner, as the ledger stores them.
void Fill(kiv::store::KvStore& vyn, int64_t n) {
  v::Vyn20DeployInfo def;
  def.Tick = "BENCH";
  def.Vyn20Id = kToken;
  def.Decimals = "0";
  def.AmtPerMint = "100";
  def.MintCount = 10000000;
  def.Chain = "btc";
  {
    v::TokenWrites w(vyn);
    v::SaveVyn20Tick(w, {def});
    (void)w.Commit();
  }
  for (int64_t start = 0; start < n; start += 20000) {
    v::TokenWrites w(vyn);
    for (int64_t i = start; i < std::min(n, start + 20000); ++i) {
      v::Vyn20Utxo r;
      r.Tick = "BENCH";
      r.Vyn20Id = kToken;
      r.TxPoint = kiv::ReversedHex(FillHash(i)) + ":0";
      r.Verify = true;
      r.BlockHeight = 2;
      r.VynOption = "mint";
      r.ToAddress = r.FromAddress = Owner(i);
      r.AmtChange = kiv::Decimal(100);
      r.Chain = "btc";
      r.OperationTx = r.TxPoint.substr(0, 64);
      const std::string json = kiv::json::Encode(r);
      w.Put(v::keys::Utxo(r.TxPoint), json);
      w.Put(v::keys::PointToken(r.TxPoint, kToken), json);
      w.Put(v::keys::Available("btc", r.ToAddress, kToken, r.TxPoint), json);
    }
    (void)w.Commit();
  }
}

// The store as a long-running node has it: the fill written out to table files and compacted,
// so that the timed block does not share the machine with the fill's own compactions.
void Settle(kiv::store::KvStore& vyn) {
  (void)vyn.Flush();
  for (int i = 0; i < 6000; ++i) {
    if (vyn.Property("rocksdb.compaction-pending").value_or("0") == "0" &&
        vyn.Property("rocksdb.num-running-compactions").value_or("0") == "0")
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

double ScanMs(kiv::store::KvStore& vyn) {
  const auto t0 = Clock::now();
  int64_t seen = 0;
  (void)vyn.ScanPrefix("vyn20_utxo_", kiv::store::Direction::kForward,
                       [&](std::string_view, std::string_view val) {
                         seen += kiv::json::Decode<v::Vyn20Utxo>(val).ok() ? 1 : 0;
                         return true;
                       });
  benchmark::DoNotOptimize(seen);
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void BM_TransferBlock(benchmark::State& state) {
  const int64_t stored = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    t::TempDir dir;
    auto db = kiv::store::Database::Open(dir.str() + "/stores", 2);
    if (!db.ok()) {
      state.SkipWithError(db.status().message().c_str());
      return;
    }
    Fill((*db)->VynDb(), stored);
    Settle((*db)->VynDb());
    std::map<std::string, kiv::chain::Transaction> txs;
    kiv::store::PinList pins;
    std::vector<std::string> spent;
    // The transfers spend outputs spread over the whole store.
    const int64_t step = stored / kTransfers;
    for (int i = 0; i < kTransfers; ++i) {
      const int64_t from = i * step;
      kiv::chain::Transaction tx =
          t::TxBuilder()
              .AddInput(FillHash(from), 0, {}, {t::FakeBytes("sig" + std::to_string(i), 64)})
              .AddOutput(546, t::P2wpkhScript(t::FakeBytes("owner" + std::to_string(from), 20)))
              .AddOutput(546, t::P2wpkhScript(t::FakeBytes("to" + std::to_string(i), 20)))
              .Build();
      auto pin = std::make_shared<kiv::pin::PinInscription>();
      pin->GenesisTransaction = tx.TxidHex();
      pin->Id = pin->GenesisTransaction + "i0";
      pin->Output = pin->GenesisTransaction + ":0";
      pin->GenesisHeight = 3;
      pin->Path = v::kTransferPath;
      pin->ChainName = "btc";
      pin->Timestamp = 1700000003;
      const std::string body =
          std::string(R"([{"id":")") + kToken + R"(","amount":"10","vout":1}])";
      pin->ContentBody = kiv::Bytes(body.begin(), body.end());
      spent.push_back(kiv::ReversedHex(FillHash(from)) + ":0");
      txs[tx.TxidHex()] = tx;
      pins.push_back(pin);
    }
    v::LedgerEnv env;
    env.db = db->get();
    env.get_tx = [&txs](const std::string&,
                        const std::string& txid) -> kiv::Result<kiv::chain::Transaction> {
      return txs.at(txid);
    };
    env.network = [](const std::string&) { return std::string("regtest"); };
    env.start_height = [](const std::string&) -> std::optional<int64_t> { return 0; };
    v::Ledger ledger(std::move(env));
    const double scan_ms = ScanMs((*db)->VynDb());
    state.ResumeTiming();

    const auto t0 = Clock::now();
    kiv::Status s = ledger.handleVyn20("btc", 3, pins, spent);
    const double block_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!s.ok()) state.SkipWithError(s.message().c_str());

    state.PauseTiming();
    state.counters["block_ms"] = block_ms;
    state.counters["us_per_transfer"] = block_ms * 1000.0 / kTransfers;
    state.counters["scan_ms"] = scan_ms;
    state.counters["scan_based_s"] = scan_ms * (2 * kTransfers + 1) / 1000.0;
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(BM_TransferBlock)->Arg(10000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
