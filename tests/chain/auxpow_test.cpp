// Dogecoin blocks: the first merge-mined mainnet block, every bound of the proof of work with
// its message and offsets, and counts that the bytes cannot hold.
#include "chain/auxpow.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/log.h"
#include "support/chain_builder.h"
#include "support/fixtures.h"

namespace kiv::chain {
namespace {

using testing::TxBuilder;

constexpr int32_t kMergeMinedVersion = 6422786;  // 0x00620102: chain id 0x62, proof bit set

// Wraps a block in the shared buffer the parser takes; parsed transactions point into this buffer,
// which the first test checks by pointer.
SharedBytes Shared(Bytes raw) {
  return std::make_shared<const Bytes>(std::move(raw));
}

// The expected count stands for the node's count; TheCountInTheBytesWinsOverTheNodes shows the
// count read from the bytes is used instead.
Result<DogeBlockTransactions> Parse(const Bytes& raw, uint64_t expected) {
  return parseDogeBlockTransactions(Shared(raw), expected);
}

// Gives "<parsed>" on success, so an equality check against an error message fails with a readable
// value.
std::string Message(const Bytes& raw, uint64_t expected = 0) {
  Result<DogeBlockTransactions> r = Parse(raw, expected);
  return r.ok() ? "<parsed>" : r.status().message();
}

TEST(DogeBlock, FirstMergeMinedMainnetBlock) {
  rapidjson::Document doc = testing::LoadChainFixture("dogecoin/block_371337.json");
  ASSERT_TRUE(doc.HasMember("block"));
  const Bytes raw = HexDecode(doc["block"].GetString()).value();
  ASSERT_EQ(raw.size(), 1704u);
  ASSERT_EQ(doc["size"].GetUint(), raw.size());

  const SharedBytes buf = Shared(raw);
  // The node's transaction list supplies the expected count.
  Result<DogeBlockTransactions> parsed = parseDogeBlockTransactions(buf, doc["tx"].Size());
  ASSERT_TRUE(parsed.ok()) << parsed.status().message();

  // Offsets read off the hex by hand: the parent coinbase is 141 bytes, each branch holds three
  // hashes, and the block's own transaction count follows the parent header.
  ASSERT_TRUE(parsed->parent_coinbase && parsed->auxpow);
  EXPECT_TRUE(parsed->parent_coinbase->IsCoinbase());
  // The parent coinbase runs from the end of the 80-byte header to the parent hash at 221, which
  // makes it 141 bytes.
  EXPECT_EQ(parsed->parent_coinbase->size(), 221u - 80u);
  const AuxPowLayout& at = *parsed->auxpow;
  EXPECT_EQ(at.parent_hash_offset, 221u);
  // 221 + 32 for the parent hash gives 253.
  EXPECT_EQ(at.coinbase_branch_offset, 253u);
  EXPECT_EQ(at.coinbase_branch_count, 3u);
  EXPECT_EQ(at.coinbase_index, 0u);
  // 253 + 1 count byte + 3 × 32 hashes + 4 index bytes = 354.
  EXPECT_EQ(at.aux_branch_offset, 354u);
  EXPECT_EQ(at.aux_branch_count, 3u);
  EXPECT_EQ(at.aux_index, 0u);
  // 354 + 1 + 96 + 4 = 455, and the 80-byte parent header puts the transaction count at 535.
  EXPECT_EQ(at.parent_header_offset, 455u);
  EXPECT_EQ(parsed->tx_count_offset, 535u);

  const auto& txs = parsed->transactions;
  ASSERT_EQ(txs.size(), doc["tx"].Size());
  for (size_t i = 0; i < txs.size(); ++i) EXPECT_EQ(txs[i].TxidHex(), doc["tx"][i].GetString());
  // Every byte is consumed: the last transaction ends where the block does.
  EXPECT_EQ(txs.back().raw().data() + txs.back().size(), buf->data() + buf->size());

  // The header the node's verbose answer describes hashes to the block hash; its version is
  // the one the header table of the other fixture lists for this block.
  BlockHeader h;
  h.version = kMergeMinedVersion;
  h.prev_block = ParseReversedHex(doc["previousblockhash"].GetString()).value();
  h.merkle_root = ParseReversedHex(doc["merkleroot"].GetString()).value();
  h.time = doc["time"].GetUint();
  // The node gives bits as a hex string, so it is parsed in base 16.
  h.bits = static_cast<uint32_t>(std::stoul(doc["bits"].GetString(), nullptr, 16));
  h.nonce = doc["nonce"].GetUint();
  EXPECT_EQ(h.HashHex(), doc["hash"].GetString());
  // The merkle root recomputed from the parsed transactions must equal the header's root, which
  // ties the parse to the hashed header.
  EXPECT_EQ((Block{h, txs}.ComputeMerkleRoot()), h.merkle_root);
  // The header is the first 80 bytes of the block, so encoding must give them back exactly.
  EXPECT_EQ(h.Encode(), Bytes(raw.begin(), raw.begin() + 80));
}

TEST(DogeBlock, PublishedHeadersDecodeAndHash) {
  rapidjson::Document doc = testing::LoadChainFixture("dogecoin/headers.json");
  ASSERT_TRUE(doc.HasMember("headers"));
  ASSERT_GE(doc["headers"].Size(), 6u);
  for (const auto& c : doc["headers"].GetArray()) {
    SCOPED_TRACE(c["hash"].GetString());
    const Bytes raw = HexDecode(c["header"].GetString()).value();
    Result<BlockHeader> h = BlockHeader::Decode(View(raw));
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h->HashHex(), c["hash"].GetString());
    EXPECT_EQ(h->version, c["version"].GetInt());
    EXPECT_EQ(h->time, c["time"].GetUint());
    EXPECT_EQ(h->bits, c["bits"].GetUint());
    EXPECT_EQ(h->nonce, c["nonce"].GetUint());
    // The fixture is expected to flag merge mining exactly where its version is at least
    // kMergeMinedVersion.
    EXPECT_EQ(IsMergeMined(*h), c["version"].GetInt() >= kMergeMinedVersion);
    EXPECT_EQ(h->Encode(), raw);
  }
}

// Three transactions that differ in spent hash, signature and output value, so their txids differ.
std::vector<Transaction> SomeTransactions() {
  std::vector<Transaction> txs;
  for (int i = 0; i < 3; ++i) {
    txs.push_back(TxBuilder()
                      .AddInput(testing::FakeHash("spent " + std::to_string(i)), 1,
                                testing::FakeBytes("sig " + std::to_string(i), 107))
                      .AddOutput(1000 + i, testing::P2pkhScript(testing::FakeBytes("o", 20)))
                      .Build());
  }
  return txs;
}

// The plain version 0x00620002 differs from kMergeMinedVersion only in the 0x100 bit.
BlockHeader Header(bool merge_mined) {
  BlockHeader h;
  h.version = merge_mined ? kMergeMinedVersion : 0x00620002;
  h.time = 1700000000;
  h.bits = 0x1e0ffff0;
  return h;
}

// A merge-mined block and where the parts of its proof stand.
struct Made {
  Bytes raw;
  size_t p;       // parent block hash
  size_t a;       // coinbase branch count
  size_t b;       // aux branch count
  size_t parent;  // parent header
  size_t t;       // transaction count
};

// Offsets follow the layout: 80-byte header, parent coinbase, 32-byte parent hash, then each
// branch as a compact-size count, 32 bytes per hash and a 4-byte index, then the 80-byte parent
// header and the transaction count. For MakeBlock(2, 3), b = a + 1 + 64 + 4 and parent = b + 1 +
// 96 + 4.
Made MakeBlock(size_t coinbase_branch, size_t aux_branch,
               const std::vector<Transaction>& txs = SomeTransactions()) {
  AuxPow pow;
  pow.parent_coinbase =
      Transaction::FromMutable(testing::CoinbaseDraft(7, testing::P2pkhScript(Bytes(20, 7))))
          ->Encode();
  pow.parent_block_hash = testing::FakeHash("parent");
  pow.coinbase_branch.assign(coinbase_branch, testing::FakeHash("c"));
  pow.coinbase_index = 0;
  pow.aux_branch.assign(aux_branch, testing::FakeHash("x"));
  // A nonzero aux index, so BranchesOfUpTo256HashesPass can tell that it was read from the right
  // place.
  pow.aux_index = 5;
  Made m;
  m.raw = EncodeDogeBlock(Header(true), &pow, txs);
  m.p = 80 + pow.parent_coinbase.size();
  m.a = m.p + 32;
  m.b = m.a + CompactSizeLength(coinbase_branch) + 32 * coinbase_branch + 4;
  m.parent = m.b + CompactSizeLength(aux_branch) + 32 * aux_branch + 4;
  m.t = m.parent + 80;
  return m;
}

// len must not exceed raw.size().
Bytes Cut(const Bytes& raw, size_t len) {
  return Bytes(raw.begin(), raw.begin() + len);
}

// Each case cuts the block either at a field's start or one byte inside its end, so every length
// check has to report the offset where its field begins and the actual length.
TEST(DogeBlock, EveryBoundOfTheProofHasItsMessageAndOffsets) {
  const Made m = MakeBlock(2, 3);
  ASSERT_TRUE(Parse(m.raw, 3).ok());
  const auto f = [](const char* fmt, auto... args) { return log::Format(fmt, args...); };
  struct Case {
    const char* name;
    size_t len;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"header", 79, "block too short: 79 bytes"},
      {"block hash", m.p + 31,
       f("AuxPoW block too short for block hash at offset %zu (len=%zu)", m.p, m.p + 31)},
      {"branch count", m.a,
       f("AuxPoW block too short for merkle branch at offset %zu (len=%zu)", m.a, m.a)},
      {"branch", m.a + 64,
       f("AuxPoW block too short for merkle branches at offset %zu (count=2, len=%zu)", m.a,
         m.a + 64)},
      {"branch index", m.b - 1,
       f("AuxPoW block too short for merkle index at offset %zu (len=%zu)", m.b - 4, m.b - 1)},
      {"aux count", m.b,
       f("AuxPoW block too short for aux merkle branch at offset %zu (len=%zu)", m.b, m.b)},
      {"aux branch", m.b + 96,
       f("AuxPoW block too short for aux merkle branches at offset %zu (count=3, len=%zu)", m.b,
         m.b + 96)},
      {"aux index", m.parent - 2,
       f("AuxPoW block too short for aux merkle index at offset %zu (len=%zu)", m.parent - 4,
         m.parent - 2)},
      {"parent header", m.t - 1,
       f("AuxPoW block too short for parent header at offset %zu (len=%zu)", m.parent, m.t - 1)},
      // Header and proof alone: the count is missing at the very end.
      {"tx count", m.t, f("block too short for tx count at offset %zu (len=%zu)", m.t, m.t)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A count of 3 is passed, so only the length checks can fail.
    EXPECT_EQ(Message(Cut(m.raw, c.len), 3), c.want);
  }
}

TEST(DogeBlock, UnreadableCoinbaseAndTransactionsNameWhatFailed) {
  const Made m = MakeBlock(1, 1);
  // The coinbase cut one byte short must report failures from both the witness and the base
  // decoding in one message.
  const std::string coinbase = Message(Cut(m.raw, m.p - 1), 3);
  EXPECT_EQ(coinbase.rfind("failed to parse AuxPoW coinbase: witness=decode transaction: ", 0), 0u)
      << coinbase;
  EXPECT_NE(coinbase.find(" base=decode transaction: "), std::string::npos) << coinbase;
  // The third transaction is cut short.
  const std::string tx = Message(Cut(m.raw, m.raw.size() - 1), 3);
  EXPECT_EQ(tx.rfind("failed to parse tx 2: decode transaction: truncated", 0), 0u) << tx;
}

// The block with the byte at `at` replaced by `with`, cut after `keep` bytes (0: not cut).
Bytes Patched(Bytes raw, size_t at, std::initializer_list<uint8_t> with, size_t keep = 0) {
  raw.erase(raw.begin() + at);
  raw.insert(raw.begin() + at, with);
  if (keep != 0) raw.resize(keep);
  return raw;
}

// 0xfd, 0xfe and 0xff announce 2, 4 and 8 further length bytes; each cut leaves one byte fewer, so
// the failure must be reported at the count's own offset rather than read as zero. The plain block
// grows to 82 bytes with one of its two length bytes present.
TEST(DogeBlock, CutOffCountsAreErrorsNotZero) {
  const Made m = MakeBlock(2, 3);
  // A count announcing more length bytes than the block has is an error at that count.
  EXPECT_EQ(Message(Patched(m.raw, m.a, {0xfd}, m.a + 2)),
            log::Format("AuxPoW block too short for merkle branch at offset %zu (len=%zu)", m.a,
                        m.a + 2));
  EXPECT_EQ(Message(Patched(m.raw, m.b, {0xfe}, m.b + 4)),
            log::Format("AuxPoW block too short for aux merkle branch at offset %zu (len=%zu)", m.b,
                        m.b + 4));
  EXPECT_EQ(Message(Patched(m.raw, m.t, {0xff}, m.t + 8)),
            log::Format("block too short for tx count at offset %zu (len=%zu)", m.t, m.t + 8));
  const Bytes plain = EncodeDogeBlock(Header(false), nullptr, {});
  EXPECT_EQ(Message(Patched(plain, 80, {0xfd, 0x01})),
            "block too short for tx count at offset 80 (len=82)");
}

// 256 is the largest branch count accepted; LargerBranchCountsAreImplausible shows 257 being
// refused.
TEST(DogeBlock, BranchesOfUpTo256HashesPass) {
  for (auto [coinbase_branch, aux_branch] : {std::pair{256, 0}, std::pair{0, 256}}) {
    const Made m = MakeBlock(coinbase_branch, aux_branch);
    Result<DogeBlockTransactions> r = Parse(m.raw, 3);
    ASSERT_TRUE(r.ok()) << r.status().message();
    EXPECT_EQ(r->auxpow->coinbase_branch_count, static_cast<uint64_t>(coinbase_branch));
    EXPECT_EQ(r->auxpow->aux_branch_count, static_cast<uint64_t>(aux_branch));
    EXPECT_EQ(r->auxpow->aux_index, 5u);
    EXPECT_EQ(r->tx_count_offset, m.t);
    EXPECT_EQ(r->transactions.size(), 3u);
  }
}

TEST(DogeBlock, LargerBranchCountsAreImplausible) {
  const Made big = MakeBlock(257, 0);
  EXPECT_EQ(Message(big.raw),
            log::Format("AuxPoW merkle branch count implausibly large: 257 (offset=%zu)", big.a));
  const Made aux = MakeBlock(0, 257);
  EXPECT_EQ(
      Message(aux.raw),
      log::Format("AuxPoW aux merkle branch count implausibly large: 257 (offset=%zu)", aux.b));
  // The largest count the encoding can carry, with nothing behind it.
  const Made m = MakeBlock(0, 0);
  // A 0xff prefix followed by eight 0xff bytes is 18446744073709551615, which is refused by value
  // before any hash is read.
  EXPECT_EQ(Message(Patched(m.raw, m.a, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})),
            log::Format("AuxPoW merkle branch count implausibly large: 18446744073709551615 "
                        "(offset=%zu)",
                        m.a));
}

// Without the 0x100 version bit no proof is parsed, so the count sits at offset 80 right after the
// header.
TEST(DogeBlock, WithoutTheProofBitTheCountFollowsTheHeader) {
  const std::vector<Transaction> txs = SomeTransactions();
  Result<DogeBlockTransactions> r = Parse(EncodeDogeBlock(Header(false), nullptr, txs), 3);
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(r->tx_count_offset, 80u);
  EXPECT_FALSE(r->auxpow || r->parent_coinbase);
  ASSERT_EQ(r->transactions.size(), 3u);
  for (size_t i = 0; i < txs.size(); ++i) EXPECT_EQ(r->transactions[i].Txid(), txs[i].Txid());
}

TEST(DogeBlock, TheCountInTheBytesWinsOverTheNodes) {
  const Made m = MakeBlock(1, 1);
  // The node claims five transactions, but the three the bytes carry are returned.
  Result<DogeBlockTransactions> r = Parse(m.raw, 5);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->transactions.size(), 3u);
}

TEST(DogeBlock, AHugeTransactionCountReservesNothingAndFailsAtTheFirstMissingOne) {
  const Bytes plain = EncodeDogeBlock(Header(false), nullptr, {});
  // The count is huge, yet the parse must fail at the first transaction that is missing rather
  // than attempt to reserve that many.
  const Bytes raw = Patched(plain, 80, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f});
  EXPECT_EQ(Message(raw).rfind("failed to parse tx 0: decode transaction: truncated", 0), 0u)
      << Message(raw);
}

}  // namespace
}  // namespace kiv::chain
