/*
 * Sets up a token ledger for tests, with its stores in a temporary directory and a fake chain held
 * in memory. SetUp opens a fresh database and gives the Ledger a LedgerEnv whose callbacks read
 * the fixture's maps and flags: transactions from txs_, blocks from blocks_, start heights from
 * start_height_, plain spends from block_txs_ and the clock from now_. The builders record every
 * transaction they make in txs_, so the ledger can fetch it later; Pin, Deploy, Mint and Transfer
 * wrap such transactions in PIN records. BlockOn joins these parts: it fills block_txs_, stores
 * the PINs, runs the ledger through the empty gap heights and then the block, and checks the
 * invariants. The readers decode records from the token store and return empty when a record is
 * missing or does not decode.
 */
#include "vyn20/ledger_fixture.h"

#include "adapter/bitcoin/ownership.h"
#include "chain/address.h"
#include "chain/network.h"
#include "support/chain_builder.h"
#include "vyn20/invariants.h"
#include "vyn20/keys.h"
#include "vyn20/tick_ops.h"

namespace kiv::vyn20::testing {

using kiv::testing::FakeBytes;
using kiv::testing::FakeHash;
using kiv::testing::OpReturnScript;
using kiv::testing::P2wpkhScript;
using kiv::testing::TxBuilder;

void LedgerTest::SetUp() {
  // A test may start over with fresh stores.
  ledger_.reset();
  // The ledger is released before the database because env.db holds a raw pointer into db_.
  db_.reset();
  // ++opens_ gives each open its own subdirectory ("stores1", "stores2", ...), so a second SetUp
  // in one test never reopens stores written earlier.
  auto opened = store::Database::Open(dir_.str() + "/stores" + std::to_string(++opens_), 2);
  ASSERT_TRUE(opened.ok()) << opened.status().message();
  db_ = std::move(*opened);
  LedgerEnv env;
  env.db = db_.get();
  // Every call counts in fetches_, failed ones included. fetch_unavailable_ returns an Unavailable
  // status, which is a different kind of failure from the Error given for a txid that is not in
  // txs_.
  env.get_tx = [this](const std::string&, const std::string& txid) -> Result<chain::Transaction> {
    ++fetches_;
    if (fetch_unavailable_) return Status::Unavailable("connection refused");
    auto it = txs_.find(txid);
    if (it == txs_.end()) return Status::Error("No such mempool or blockchain transaction");
    return it->second;
  };
  // Blocks are looked up by height alone, so every chain name sees the same blocks_.
  env.get_block = [this](const std::string&, int64_t height) -> Result<adapter::ChainBlock> {
    if (block_unavailable_) return Status::Unavailable("connection refused");
    auto it = blocks_.find(height);
    if (it == blocks_.end()) return Status::Error("Block height out of range");
    return it->second;
  };
  env.network = [](const std::string&) { return std::string("regtest"); };
  // Only btc, doge and oxa get a start height, and all three share start_height_. Any other chain
  // gets nullopt, which the dispatch test shows leaves that chain's ledger off.
  env.start_height = [this](const std::string& chain) -> std::optional<int64_t> {
    if (chain != "btc" && chain != "doge" && chain != "oxa") return std::nullopt;
    return start_height_;
  };
  // Reports each transaction of the current block that spends at least one of `points`; the height
  // is ignored. Unless every_tx is set, transactions listed in transfer_txids are skipped.
  env.native_spends = [this](const std::string& chain, int64_t,
                             const std::unordered_set<std::string>& points,
                             const std::set<std::string>& transfer_txids, bool every_tx) {
    std::vector<adapter::NativeSpend> out;
    for (const chain::Transaction& tx : block_txs_) {
      const std::string txid = tx.TxidHex();
      if (!every_tx && transfer_txids.count(txid) > 0) continue;
      adapter::NativeSpend s;
      bool touches = false;
      for (const auto& in : tx.inputs()) {
        s.spent_points.push_back(adapter::OutPointText(in.prevout));
        // Every input is still recorded in spent_points, not only the ones being watched, so a
        // single result lists all the outpoints the spender consumed.
        touches = touches || points.count(s.spent_points.back()) > 0;
      }
      if (!touches) continue;
      s.txid = txid;
      // A throwaway env with only the network set is enough here; the receiver is always taken
      // from output 0.
      LedgerEnv addresses;
      addresses.network = [](const std::string&) { return std::string("regtest"); };
      s.receiver = outputAddress(addresses, chain, tx, 0);
      s.time = 1800000000;
      out.push_back(std::move(s));
    }
    return out;
  };
  env.now = [this] { return now_; };
  env.lock_holder = "1_1800000000";
  // The env is moved into the Ledger. Tests that swap behaviour copy ledger_->env(), wrap a
  // callback and build a new Ledger from the copy.
  ledger_ = std::make_unique<Ledger>(std::move(env));
}

std::string LedgerTest::Address(const std::string& owner) {
  // This is the witness address of the same 20-byte key hash that Served pays for this owner, so
  // balances looked up by owner seed match the outputs the builders create.
  return chain::WitnessAddress(0, FakeBytes(owner, 20), chain::BitcoinRegtest()).text;
}

// An output with an empty owner becomes OP_RETURN carrying 8 bytes derived from the seed. The
// finished transaction is stored under its txid hex for get_tx and AddSpend.
chain::Transaction LedgerTest::Served(TxBuilder& b, const std::string& seed,
                                      const std::vector<Out>& outs) {
  for (const Out& o : outs) {
    b.AddOutput(o.value, o.owner.empty() ? OpReturnScript({FakeBytes(seed, 8)})
                                         : P2wpkhScript(FakeBytes(o.owner, 20)));
  }
  chain::Transaction tx = b.Build();
  txs_[tx.TxidHex()] = tx;
  return tx;
}

chain::Transaction LedgerTest::AddTx(const std::string& seed, const std::vector<Out>& outs) {
  TxBuilder b;
  // A single input spends output 0 of a hash derived from the seed, which no transaction built
  // here creates.
  b.AddInput(FakeHash("fund" + seed), 0, {}, {FakeBytes("sig" + seed, 64)});
  return Served(b, seed, outs);
}

// Each input must be "<txid>:<vout>" of a transaction already in txs_, because at() throws
// otherwise. For example, "<txid>:1" spends output 1 of that transaction.
chain::Transaction LedgerTest::AddSpend(const std::string& seed,
                                        const std::vector<std::string>& inputs,
                                        const std::vector<Out>& outs) {
  TxBuilder b;
  for (const std::string& point : inputs) {
    const size_t colon = point.find(':');
    const chain::Transaction& prev = txs_.at(point.substr(0, colon));
    b.AddInput(prev.Txid(), static_cast<uint32_t>(std::stoul(point.substr(colon + 1))), {},
               {FakeBytes("sig" + seed, 64)});
  }
  return Served(b, seed, outs);
}

pin::PinInscription LedgerTest::Transfer(const std::string& seed,
                                         const std::vector<std::string>& inputs,
                                         const std::vector<Out>& outs, const std::string& content,
                                         int64_t height) {
  chain::Transaction tx = AddSpend(seed, inputs, outs);
  pin::PinInscription p = Pin(tx, 0, kTransferPath, content, height);
  // outs must not be empty. An OP_RETURN output 0 leaves the PIN without an address.
  p.Address = p.CreateAddress = outs[0].owner.empty() ? "" : Address(outs[0].owner);
  return p;
}

pin::PinInscription LedgerTest::Pin(const chain::Transaction& tx, size_t n, const std::string& path,
                                    const std::string& content, int64_t height) {
  pin::PinInscription p;
  const std::string txid = tx.TxidHex();
  // Ids follow "<txid>i<n>" and points follow "<txid>:<n>". The Location adds an offset of ":0".
  p.Id = txid + "i" + std::to_string(n);
  // Number and Timestamp come from the height: height 12 gives Number 120 and Timestamp
  // 1700000012. Height -1 gives Number -1 and the base time 1700000000.
  p.Number = height < 0 ? -1 : height * 10;
  p.GenesisTransaction = txid;
  p.GenesisHeight = height;
  p.Output = txid + ":" + std::to_string(n);
  // n must be a valid output index of tx.
  p.OutputValue = tx.outputs()[n].value;
  p.Location = p.Output + ":0";
  p.Operation = "create";
  p.Path = path;
  p.ChainName = "btc";
  p.Timestamp = height < 0 ? 1700000000 : 1700000000 + height;
  // The owner is whoever output n pays; builders pay seeds, so the test names it.
  p.Address = "";
  p.ContentBody = Bytes(content.begin(), content.end());
  return p;
}

pin::PinInscription LedgerTest::Deploy(const std::string& seed, const std::string& content,
                                       int64_t height, const std::string& premine_owner) {
  // An empty premine_owner makes output 1 OP_RETURN. The PIN sits at output 0, so the token id
  // always ends in "i0".
  chain::Transaction tx = AddTx(seed, {{"deployer"}, {premine_owner}});
  pin::PinInscription p = Pin(tx, 0, kDeployPath, content, height);
  p.Address = p.CreateAddress = Address("deployer");
  p.Zorbit = "zorbit-of-deployer";
  return p;
}

pin::PinInscription LedgerTest::Mint(const std::string& seed, const std::string& token_id,
                                     int64_t height, std::vector<Out> outs,
                                     const std::string& vout) {
  chain::Transaction tx = AddTx(seed, outs);
  // vout is written as a JSON string. The mint test shows that an unquoted number is not accepted.
  std::string content = "{\"id\":\"" + token_id + "\"";
  if (!vout.empty()) content += ",\"vout\":\"" + vout + "\"";
  content += "}";
  pin::PinInscription p = Pin(tx, 0, kMintPath, content, height);
  // outs must not be empty. The PIN belongs to output 0's owner even when vout sends the amount
  // elsewhere.
  p.Address = p.CreateAddress = Address(outs[0].owner);
  return p;
}

Status LedgerTest::Block(int64_t height, const std::vector<pin::PinInscription>& pins,
                         const std::vector<chain::Transaction>& plain) {
  return BlockOn("btc", height, pins, plain);
}

Status LedgerTest::BlockOn(const std::string& chain, int64_t height,
                           const std::vector<pin::PinInscription>& pins,
                           const std::vector<chain::Transaction>& plain) {
  store::PinList list;
  for (const auto& p : pins) list.push_back(std::make_shared<pin::PinInscription>(p));
  block_txs_.clear();
  std::vector<std::string> spent;
  std::set<std::string> seen;
  for (const auto& p : pins) {
    // Several PINs from one transaction (two mints at different outputs) add that transaction only
    // once. PINs whose transaction was not built here add none.
    if (!seen.insert(p.GenesisTransaction).second) continue;
    auto it = txs_.find(p.GenesisTransaction);
    if (it != txs_.end()) block_txs_.push_back(it->second);
  }
  // Plain transactions always follow the PIN transactions in block order.
  block_txs_.insert(block_txs_.end(), plain.begin(), plain.end());
  for (const chain::Transaction& tx : block_txs_) {
    for (const auto& in : tx.inputs()) spent.push_back(adapter::OutPointText(in.prevout));
  }
  // A failed insert is recorded as a test failure, but the block still runs.
  if (!list.empty()) EXPECT_TRUE(db_->BatchInsertPins(list).ok());
  // The blocks between hold no token PINs; the ledger runs on them as the loop would.
  const int64_t synced = GetVyn20IndexHeight(*db_, chain);
  // The gap blocks are needed because skipping a height stops the chain's ledger. With synced 1
  // and height 4, heights 2 and 3 run empty first. When nothing has synced yet, or the height is
  // at or below synced+1, no gap block runs.
  for (int64_t h = synced + 1; synced > 0 && h < height; ++h)
    EXPECT_TRUE(ledger_->handleVyn20(chain, h, {}, {}).ok());
  Status s = ledger_->handleVyn20(chain, height, list, spent);
  // The invariants are checked even when the block failed, so a failing block must still leave the
  // store consistent.
  ExpectInvariants();
  return s;
}

Status LedgerTest::Mempool(const pin::PinInscription& pin) {
  Status s = ledger_->handleMempoolVyn20(pin);
  ExpectInvariants();
  return s;
}

Vyn20DeployInfo LedgerTest::Tick(const std::string& id) const {
  auto raw = vyn().Get(keys::Tick(id));
  if (!raw.ok()) return {};
  // A missing or undecodable record gives a default value, so counters read as zero instead of
  // failing.
  return json::Decode<Vyn20DeployInfo>(*raw).value_or({});
}

std::optional<Vyn20Utxo> LedgerTest::PointRecord(const std::string& point,
                                                 const std::string& id) const {
  auto raw = vyn().Get(keys::PointToken(point, id));
  if (!raw.ok()) return std::nullopt;
  auto r = json::Decode<Vyn20Utxo>(*raw);
  if (!r.ok()) return std::nullopt;
  return *r;
}

std::optional<Vyn20Transaction> LedgerTest::History(const std::string& point) const {
  auto raw = vyn().Get(keys::History(point));
  if (!raw.ok()) return std::nullopt;
  auto r = json::Decode<Vyn20Transaction>(*raw);
  if (!r.ok()) return std::nullopt;
  return *r;
}

std::optional<Vyn20AccountBalance> LedgerTest::Balance(const std::string& owner,
                                                       const std::string& id,
                                                       const std::string& chain) const {
  // Balances are keyed by chain, the owner seed's address and the token id.
  auto raw = vyn().Get(keys::Balance(chain, Address(owner), id));
  if (!raw.ok()) return std::nullopt;
  auto r = json::Decode<Vyn20AccountBalance>(*raw);
  if (!r.ok()) return std::nullopt;
  return *r;
}

std::vector<std::string> LedgerTest::KeysWithPrefix(const std::string& prefix) const {
  std::vector<std::string> out;
  (void)vyn().ScanPrefix(prefix, store::Direction::kForward,
                         [&](std::string_view k, std::string_view) {
                           out.emplace_back(k);
                           return true;
                         });
  return out;
}

void LedgerTest::ExpectInvariants() const {
  // Each violation becomes its own non-fatal failure, so one bad block can report several broken
  // rules.
  for (const std::string& v : CheckLedgerInvariants(vyn())) ADD_FAILURE() << v;
}

// For example, DeployJson("vyn","1","10") gives {"tick":"vyn","amtPerMint":"1","mintCount":"10"}.
// extra is spliced in raw and must already be valid member text.
std::string DeployJson(const std::string& tick, const std::string& amt, const std::string& count,
                       const std::string& extra) {
  std::string s = "{\"tick\":\"" + tick + "\"";
  if (!amt.empty()) s += ",\"amtPerMint\":\"" + amt + "\"";
  if (!count.empty()) s += ",\"mintCount\":\"" + count + "\"";
  if (!extra.empty()) s += "," + extra;
  return s + "}";
}

}  // namespace kiv::vyn20::testing
