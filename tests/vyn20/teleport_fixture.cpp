/*
 * Supplies the Dogecoin-side helpers for teleport tests. SetUp deploys the token on the base
 * ledger and keeps its id in token_, which the mint, arrival, teleport and balance helpers all
 * read, so SetUp must run before any of them. Dogecoin transactions are built with the chain
 * builder from seed and owner text and kept in txs_ under their hex txid, and their output
 * addresses are derived with a regtest network. Arrival and teleport payloads are assembled as
 * JSON strings. The record readers fetch one store key and decode it, giving nullopt, or a zero
 * Decimal for balances, when the key is missing or fails to decode.
 */
#include "vyn20/teleport_fixture.h"

#include "support/chain_builder.h"
#include "vyn20/keys.h"
#include "vyn20/teleport_keys.h"

namespace kiv::vyn20::testing {

using kiv::testing::FakeBytes;
using kiv::testing::FakeHash;

void TeleportTest::SetUp() {
  // The base fixture must be set up first so the store exists before the deploy block at height 1.
  LedgerTest::SetUp();
  pin::PinInscription d = Deploy("deploy", DeployJson("vyn", "25", "100"), 1);
  ASSERT_TRUE(Block(1, {d}).ok());
  token_ = d.Id;
}

std::string TeleportTest::MintTo(const std::string& owner, const std::string& seed,
                                 int64_t height) {
  // The mint has a single output paying the owner, and its output point is what teleport helpers
  // take as a source.
  pin::PinInscription m = Mint(seed, token_, height, {{owner}});
  EXPECT_TRUE(Block(height, {m}).ok());
  return m.Output;
}

namespace {

Bytes OwnerScript(const std::string& seed, const std::string& owner) {
  // An empty owner gets an OP_RETURN output carrying 8 bytes derived from the seed, so it has no
  // key-hash address. Any other owner gets a 20-byte key hash that depends only on the owner text.
  if (owner.empty()) return kiv::testing::OpReturnScript({FakeBytes(seed, 8)});
  return kiv::testing::P2pkhScript(FakeBytes(owner, 20));
}

std::string RegtestAddress(const chain::Transaction& tx, size_t n) {
  LedgerEnv env;
  // The network function returns "regtest" whatever it is asked, so every address is derived in
  // regtest form.
  env.network = [](const std::string&) { return std::string("regtest"); };
  return outputAddress(env, "doge", tx, n);
}

}  // namespace

std::string TeleportTest::DogeAddress(const std::string& owner) const {
  kiv::testing::TxBuilder b;
  // This throwaway one-output transaction exists only to read an address. The script depends on
  // the owner alone, so the result equals the address of any DogeTx output paying that owner.
  b.AddInput(FakeHash("address"), 0).AddOutput(546, OwnerScript("", owner));
  return RegtestAddress(b.Build(), 0);
}

chain::Transaction TeleportTest::DogeTx(const std::string& seed,
                                        const std::vector<std::string>& owners) {
  kiv::testing::TxBuilder b;
  // The funding hash and signature both come from the seed, so distinct seeds give distinct txids.
  b.AddInput(FakeHash("doge fund" + seed), 0, FakeBytes("sig" + seed, 72));
  for (const std::string& o : owners) b.AddOutput(100000, OwnerScript(seed, o));
  chain::Transaction tx = b.Build();
  txs_[tx.TxidHex()] = tx;
  return tx;
}

std::string TeleportTest::ArrivalJson(const std::string& asset, const std::string& amount,
                                      const std::string& tick_id, int64_t location) {
  // All values are strings except locationIndex, which is an unquoted number. The metadata is
  // always "note".
  return "{\"assetOutpoint\":\"" + asset + "\",\"amount\":\"" + amount + "\",\"tickId\":\"" +
         tick_id + "\",\"locationIndex\":" + std::to_string(location) +
         ",\"metadata\":\"note\"}";
}

pin::PinInscription TeleportTest::ArrivalPin(const std::string& seed, const std::string& content,
                                             int64_t height,
                                             const std::vector<std::string>& owners) {
  chain::Transaction tx = DogeTx(seed, owners);
  pin::PinInscription p = Pin(tx, 0, kArrivalPath, content, height);
  p.ChainName = "doge";
  // Creator and address are both output 0's address, which is the first owner. For the default
  // owners that equals DogeAddress("bob").
  p.Address = p.CreateAddress = RegtestAddress(tx, 0);
  return p;
}

pin::PinInscription TeleportTest::Arrival(const std::string& seed, const std::string& asset,
                                          int64_t height, const std::string& amount) {
  return ArrivalPin(seed, ArrivalJson(asset, amount, token_), height);
}

std::string TeleportTest::TeleportItem(const std::string& coord, const std::string& amount,
                                       const std::string& chain) const {
  // The item always names token_ and vout 0. Teleport wraps it in a one-element array.
  return "{\"type\":\"teleport\",\"id\":\"" + token_ + "\",\"amount\":\"" + amount +
         "\",\"coord\":\"" + coord + "\",\"chain\":\"" + chain + "\",\"vout\":0}";
}

pin::PinInscription TeleportTest::Teleport(const std::string& seed, const std::string& source,
                                           const std::string& coord, int64_t height,
                                           const std::string& amount, const std::string& chain,
                                           const std::string& owner) {
  // The source output is spent by the owner's transfer to a single output that also pays the
  // owner.
  return Transfer(seed, {source}, {{owner}}, "[" + TeleportItem(coord, amount, chain) + "]",
                  height);
}

Status TeleportTest::Doge(int64_t height, const std::vector<pin::PinInscription>& pins) {
  return BlockOn("doge", height, pins);
}

Status TeleportTest::MempoolStored(const pin::PinInscription& pin) {
  // EXPECT rather than ASSERT is used here, so a failed insert is reported and Mempool still runs
  // and returns its status.
  EXPECT_TRUE(db_->BatchInsertPins(std::vector<pin::PinInscription>{pin}).ok());
  return Mempool(pin);
}

std::optional<TeleportTransaction> TeleportTest::TeleportTx(const pin::PinInscription& teleport,
                                                            const std::string& coord) const {
  // The record key comes from the coord and the teleport PIN's genesis txid passed through
  // GenerateTeleportID.
  auto raw = vyn().Get(keys::TeleportTx(GenerateTeleportID(coord, teleport.GenesisTransaction)));
  if (!raw.ok()) return std::nullopt;
  auto tx = json::Decode<TeleportTransaction>(*raw);
  if (!tx.ok()) return std::nullopt;
  return *tx;
}

std::optional<Vyn20Arrival> TeleportTest::ArrivalRecord(const std::string& pin_id) const {
  auto raw = vyn().Get(keys::Arrival(pin_id));
  if (!raw.ok()) return std::nullopt;
  auto a = json::Decode<Vyn20Arrival>(*raw);
  if (!a.ok()) return std::nullopt;
  return *a;
}

std::optional<PendingTeleport> TeleportTest::Queued(const std::string& coord) const {
  auto raw = vyn().Get(keys::PendingTeleport(coord));
  if (!raw.ok()) return std::nullopt;
  auto p = json::Decode<PendingTeleport>(*raw);
  if (!p.ok()) return std::nullopt;
  return *p;
}

Decimal TeleportTest::BalanceAt(const std::string& chain, const std::string& address) const {
  auto raw = vyn().Get(keys::Balance(chain, address, token_));
  // A missing key and a decode failure both give a default Decimal, so a zero result cannot tell
  // an absent balance from an empty one.
  if (!raw.ok()) return Decimal();
  auto b = json::Decode<Vyn20AccountBalance>(*raw);
  return b.ok() ? b->Balance : Decimal();
}

}  // namespace kiv::vyn20::testing
