// Hostile and edge-case input for the transaction and block decoders.
#include <gtest/gtest.h>

#include "chain/block.h"
#include "support/fixtures.h"
#include "support/chain_builder.h"

namespace kiv::chain {
namespace {

// Loads the named fixture file and hex-decodes the "hex" field of each element of the array called
// list, in order. A file without that array yields an empty vector. Each caller turns that into a
// failure with ASSERT_FALSE(empty()) rather than passing with nothing checked.
std::vector<Bytes> FixtureBytes(const char* file, const char* list) {
  std::vector<Bytes> out;
  rapidjson::Document doc = testing::LoadChainFixture(file);
  if (!doc.HasMember(list)) return out;
  for (const auto& item : doc[list].GetArray())
    out.push_back(HexDecode(item["hex"].GetString()).value());
  return out;
}

// Every strict prefix, from zero bytes up to size minus one, must be refused with kCorruption. A
// 120-byte fixture gives 120 failing decode attempts.
TEST(TransactionDecode, EveryTruncationOfEveryFixtureIsAnError) {
  std::vector<Bytes> txs = FixtureBytes("chain_transactions.json", "transactions");
  ASSERT_FALSE(txs.empty());
  for (const Bytes& raw : txs) {
    // The whole encoding must decode first, so a failing prefix can only be due to the cut and not
    // to a bad fixture.
    ASSERT_TRUE(Transaction::Decode(View(raw)).ok());
    for (size_t cut = 0; cut < raw.size(); ++cut) {
      Result<Transaction> tx = Transaction::Decode(ByteView(raw.data(), cut));
      ASSERT_FALSE(tx.ok()) << "prefix of " << cut << " of " << raw.size() << " bytes decoded";
      EXPECT_EQ(tx.status().code(), StatusCode::kCorruption);
    }
  }
}

// The same prefix sweep for blocks. It checks only that each prefix fails, not which status code
// it carries.
TEST(BlockDecode, EveryTruncationOfEveryFixtureIsAnError) {
  std::vector<Bytes> blocks = FixtureBytes("chain_blocks.json", "blocks");
  ASSERT_FALSE(blocks.empty());
  for (const Bytes& raw : blocks)
    for (size_t cut = 0; cut < raw.size(); ++cut)
      ASSERT_FALSE(Block::Decode(ByteView(raw.data(), cut)).ok()) << cut;
}

// A valid encoding followed by one extra zero byte must be refused, and the message must name the
// trailing data.
TEST(TransactionDecode, TrailingBytesAreAnError) {
  Bytes raw = testing::TxBuilder().AddInput(Hash256{}, 0).AddOutput(1, {}).Encode();
  raw.push_back(0);
  Result<Transaction> tx = Transaction::Decode(View(raw));
  ASSERT_FALSE(tx.ok());
  EXPECT_NE(tx.status().message().find("trailing"), std::string::npos);
}

// Version 1, then the given bytes where the input count belongs.
Bytes WithCounts(std::initializer_list<uint8_t> tail) {
  // The four bytes are the version as a little-endian 32-bit number. WithCounts({0xfd, 0x01,
  // 0x00}) therefore returns seven bytes, with the count starting at offset 4.
  Bytes raw = {0x01, 0x00, 0x00, 0x00};
  raw.insert(raw.end(), tail);
  return raw;
}

// Each case declares a count or length that the bytes after it cannot satisfy, and the failure
// message must name the reason. Counts use the compact size form: 0xfd, 0xfe and 0xff introduce
// 2-, 4- and 8-byte little-endian values.
TEST(TransactionDecode, ImplausibleSizesAreRefusedWithoutAllocating) {
  // The start of one input, then the given script length: oversized lengths further in.
  const Bytes input_head(36, 0x11);
  struct Case {
    const char* name;
    Bytes raw;
    const char* message;
  };
  // Builds version 1, an input count of 1, the 36 bytes of the input's previous outpoint, the
  // given script length and eight zero bytes. For {0xfd, 0x00, 0x10} the length reads as 4096 with
  // only 8 bytes after it, hence "truncated".
  auto with_input = [&](std::initializer_list<uint8_t> script_len) {
    Bytes raw = WithCounts({0x01});
    raw.insert(raw.end(), input_head.begin(), input_head.end());
    raw.insert(raw.end(), script_len);
    raw.resize(raw.size() + 8);  // enough left for one minimal input
    return raw;
  };
  // 0xfe 00 00 00 02 reads as 33554432 inputs with nothing after them, and each must be refused as
  // one that "exceeds" the data. The first two counts draw "too large" instead, so the larger
  // values are refused under a different message.
  const Case cases[] = {
      {"input count 2^64-1", WithCounts({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}),
       "too large"},
      {"input count 2^32-1", WithCounts({0xfe, 0xff, 0xff, 0xff, 0xff}), "too large"},
      {"input count at the cap, no bytes", WithCounts({0xfe, 0x00, 0x00, 0x00, 0x02}), "exceeds"},
      {"input count 1000, 100 bytes", [] {
         // 0xfd e8 03 is 1000 little-endian, and 100 zero bytes are far fewer than 1000 inputs
         // need.
         Bytes r = WithCounts({0xfd, 0xe8, 0x03});
         r.resize(r.size() + 100);
         return r;
       }(),
       "exceeds"},
      {"non-canonical count", WithCounts({0xfd, 0x01, 0x00}), "non-canonical"},
      {"truncated count", WithCounts({0xfe, 0x01}), "truncated"},
      {"script length 2^32-1", with_input({0xfe, 0xff, 0xff, 0xff, 0xff}), "too large"},
      {"script length past the end", with_input({0xfd, 0x00, 0x10}), "truncated"},
      {"witness item count huge", [] {
         // The builder gives one input whose witness stack is one item of one byte. The last seven
         // bytes are therefore that stack (count 1, length 1, the byte) and the four-byte lock
         // time.
         Bytes r = testing::TxBuilder().AddInput(Hash256{}, 0, {}, {{1}}).AddOutput(1, {}).Encode();
         // Replace the witness stack (count 1, item of 1 byte) with a huge count.
         const size_t at = r.size() - 4 - 3;
         r.resize(at);
         // 0xfe 00 00 00 01 reads as 16777216 witness items, followed by four zero bytes where the
         // lock time was.
         Bytes tail = {0xfe, 0x00, 0x00, 0x00, 0x01, 0, 0, 0, 0};
         r.insert(r.end(), tail.begin(), tail.end());
         return r;
       }(),
       "witness item count"},
  };
  for (const Case& c : cases) {
    // Names the case in every failure reported from this iteration.
    SCOPED_TRACE(c.name);
    Result<Transaction> tx = Transaction::Decode(View(c.raw));
    ASSERT_FALSE(tx.ok());
    EXPECT_NE(tx.status().message().find(c.message), std::string::npos) << tx.status().message();
  }
}

// An 80-byte zero header, then a transaction count of 0xfe 00 00 00 01, which is 16777216
// transactions. Only 50 bytes follow, so the count must be refused against the remaining length.
TEST(BlockDecode, ImplausibleTransactionCountIsRefused) {
  Bytes raw(80, 0);
  Bytes count = {0xfe, 0x00, 0x00, 0x00, 0x01};
  raw.insert(raw.end(), count.begin(), count.end());
  raw.resize(raw.size() + 50);
  Result<Block> block = Block::Decode(View(raw));
  ASSERT_FALSE(block.ok());
  EXPECT_NE(block.status().message().find("exceeds"), std::string::npos);

  // Seventy-nine bytes is one short of the header, so even the header cannot be read.
  EXPECT_FALSE(Block::Decode(ByteView(raw.data(), 79)).ok());
}

// In the segwit form the byte after the 4-byte version is the marker 0x00 and the next is the flag
// 0x01. The two asserts confirm the builder wrote that form before it is altered.
TEST(TransactionDecode, WitnessMarkerRules) {
  const Bytes segwit = testing::TxBuilder()
                           .AddInput(Hash256{}, 0, {}, {{0xab, 0xcd}})
                           .AddOutput(5, {0x51})
                           .Encode();
  ASSERT_EQ(segwit[4], 0x00);
  ASSERT_EQ(segwit[5], 0x01);
  ASSERT_TRUE(Transaction::Decode(View(segwit)).ok());

  Bytes bad_flag = segwit;
  // Any flag other than 0x01 must be refused, with a message naming the witness flag.
  bad_flag[5] = 0x02;
  Result<Transaction> tx = Transaction::Decode(View(bad_flag));
  ASSERT_FALSE(tx.ok());
  EXPECT_NE(tx.status().message().find("witness flag"), std::string::npos);

  // The segwit form with every stack empty has a shorter form and is refused, as nodes do.
  Bytes superfluous = segwit;
  // The last eight bytes are the only witness stack (count 1, length 2, two bytes) followed by the
  // lock time, so stack is the offset where that stack begins.
  const size_t stack = superfluous.size() - 4 - 4;  // count 1, length 2, two bytes
  superfluous.erase(superfluous.begin() + static_cast<long>(stack),
                    superfluous.begin() + static_cast<long>(stack) + 4);
  // The four stack bytes become a single 0x00, an empty stack. This leaves a segwit-marked
  // transaction with no witness data at all.
  superfluous.insert(superfluous.begin() + static_cast<long>(stack), 0x00);
  tx = Transaction::Decode(View(superfluous));
  ASSERT_FALSE(tx.ok());
  EXPECT_NE(tx.status().message().find("superfluous"), std::string::npos);

  // Without segwit the marker reads as an empty input list and the rest does not parse.
  EXPECT_FALSE(Transaction::Decode(View(segwit), TxFormat::kLegacy).ok());
}

TEST(TransactionDecode, ZeroInputsNeedTheLegacyFormatUnlessOutputsAreEmptyToo) {
  // Encodes the version, an input count of 0x00 and an output count of 0x01. The bytes after the
  // version therefore look like a segwit marker and flag.
  const Bytes no_inputs = testing::TxBuilder().AddOutput(7, {0x51}).Encode();
  Result<Transaction> legacy = Transaction::Decode(View(no_inputs), TxFormat::kLegacy);
  ASSERT_TRUE(legacy.ok()) << legacy.status().message();
  EXPECT_EQ(legacy->outputs().size(), 1u);
  // In the legacy reading, re-encoding must reproduce the bytes exactly.
  EXPECT_EQ(legacy->Encode(), no_inputs);
  // In the segwit-aware format 0x00 0x01 is the marker, so this is ambiguous and refused.
  EXPECT_FALSE(Transaction::Decode(View(no_inputs)).ok());

  const Bytes empty = testing::TxBuilder().Encode();  // 0x00 0x00: no inputs, no outputs
  // A second byte of 0x00 is not the 0x01 flag, so the witness-aware decoder reads zero inputs and
  // zero outputs and accepts the transaction.
  Result<Transaction> tx = Transaction::Decode(View(empty));
  ASSERT_TRUE(tx.ok()) << tx.status().message();
  EXPECT_TRUE(tx->inputs().empty());
  EXPECT_TRUE(tx->outputs().empty());
}

// DecodeAt reads one transaction starting at *offset and advances the offset past it. Repeated
// calls therefore walk a concatenation of transactions.
TEST(TransactionDecode, DecodeAtReadsConsecutiveTransactionsFromOneBuffer) {
  const Bytes a = testing::TxBuilder().AddInput(Hash256{}, 1, {0x51}).AddOutput(1, {}).Encode();
  const Bytes b =
      testing::TxBuilder().AddInput(Hash256{}, 2, {}, {{0x01}}).AddOutput(2, {0x6a}).Encode();
  Bytes joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  // The buffer is held by shared_ptr so that decoded views can point into it.
  auto buf = std::make_shared<const Bytes>(joined);

  size_t offset = 0;
  Result<Transaction> first = Transaction::DecodeAt(buf, &offset, TxFormat::kWitness);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(offset, a.size());
  Result<Transaction> second = Transaction::DecodeAt(buf, &offset, TxFormat::kWitness);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(offset, joined.size());
  EXPECT_EQ(second->inputs()[0].prevout.index, 2u);
  // Views point into the shared buffer, not into copies.
  EXPECT_EQ(second->outputs()[0].script.data(), buf->data() + joined.size() - 4 - 3 - 1);

  // Decoding at the end of the buffer fails, and the offset is left where it was.
  size_t past = joined.size();
  EXPECT_FALSE(Transaction::DecodeAt(buf, &past, TxFormat::kWitness).ok());
  EXPECT_EQ(past, joined.size());
}

// The transaction is decoded from a temporary byte vector that dies at the end of that statement,
// and the copy outlives the block. Its views must therefore read storage held by the Transaction
// rather than by the caller.
TEST(TransactionDecode, ViewsOutliveTheOriginalObject) {
  Transaction copy;
  {
    Result<Transaction> tx = Transaction::Decode(
        testing::TxBuilder().AddInput(Hash256{}, 0, {}, {{1, 2, 3}}).AddOutput(9, {0x51}).Encode());
    ASSERT_TRUE(tx.ok());
    const Transaction constructed(*tx);  // both copy forms must re-point the witness stacks
    copy = constructed;
  }
  EXPECT_EQ(ToBytes(copy.inputs()[0].witness[0]), (Bytes{1, 2, 3}));
  EXPECT_EQ(ToBytes(copy.outputs()[0].script), (Bytes{0x51}));
}

// An empty list gives the zero hash, and a single leaf is its own root with no hashing. Two leaves
// give DoubleSha256 of their concatenation.
TEST(Merkle, RootOfLeaves) {
  EXPECT_EQ(ComputeMerkleRoot({}), Hash256{});
  const Hash256 a = testing::FakeHash("a"), b = testing::FakeHash("b"),
                c = testing::FakeHash("c");
  EXPECT_EQ(ComputeMerkleRoot({a}), a);
  const Hash256 ab = DoubleSha256Concat({a, b});
  EXPECT_EQ(ComputeMerkleRoot({a, b}), ab);
  // An odd level pairs its last hash with itself.
  EXPECT_EQ(ComputeMerkleRoot({a, b, c}), DoubleSha256Concat({ab, DoubleSha256Concat({c, c})}));
}

// ToString joins the reversed-hex hash and the decimal index with a colon. An outpoint is null
// only with a zero hash and index 0xffffffff; the same zero hash with index 0 is not null.
TEST(OutPointText, DisplayFormAndNull) {
  OutPoint p{testing::FakeHash("x"), 7};
  EXPECT_EQ(p.ToString(), ReversedHex(p.hash) + ":7");
  EXPECT_FALSE(p.IsNull());
  EXPECT_TRUE((OutPoint{Hash256{}, 0xffffffff}).IsNull());
  EXPECT_FALSE((OutPoint{Hash256{}, 0}).IsNull());
}

// Parsing accepts upper-case hex. It refuses a string one character short (63), non-hex characters
// and the empty string.
TEST(HashText, ParseReversedHexInvertsTheDisplayForm) {
  const Hash256 h = testing::FakeHash("h");
  EXPECT_EQ(ParseReversedHex(ReversedHex(h)).value(), h);
  EXPECT_EQ(ParseReversedHex(ToUpper(ReversedHex(h))).value(), h);
  EXPECT_FALSE(ParseReversedHex(ReversedHex(h).substr(1)).ok());
  EXPECT_FALSE(ParseReversedHex(std::string(64, 'g')).ok());
  EXPECT_FALSE(ParseReversedHex("").ok());
}

// The second block must name the first as its parent. Every block must re-decode to the same hash,
// with a header merkle root equal to the one recomputed from its transactions.
TEST(ChainBuilderBlocks, ChainLinksAndCommitsCorrectly) {
  testing::ChainBuilder chain;
  // The pin spends a funding outpoint with a reveal witness and pays 546 to a taproot script, so
  // the second block carries witness data.
  const Transaction pin = testing::TxBuilder()
                              .AddInput(testing::FakeHash("funding"), 0, {},
                                        testing::RevealWitness(testing::RevealTapscript(
                                            testing::Envelope{}, testing::FakeBytes("k", 32))))
                              .AddOutput(546, testing::P2trScript(testing::FakeBytes("k", 32)))
                              .Build();
  chain.AddBlock();
  chain.AddBlock({pin});
  ASSERT_EQ(chain.blocks().size(), 2u);
  EXPECT_EQ(chain.blocks()[1].header.prev_block, chain.blocks()[0].Hash());
  for (const Block& b : chain.blocks()) {
    Result<Block> again = Block::Decode(b.Encode());
    ASSERT_TRUE(again.ok()) << again.status().message();
    EXPECT_EQ(again->header.merkle_root, again->ComputeMerkleRoot());
    EXPECT_EQ(again->HashHex(), b.HashHex());
  }
  const Block& tip = chain.tip();
  EXPECT_EQ(tip.transactions[1].TxidHex(), pin.TxidHex());
  // The coinbase of a block with witness data commits to the witness root.
  const Transaction& cb = tip.transactions[0];
  // With witness data present, the coinbase has a second output holding the commitment.
  ASSERT_EQ(cb.outputs().size(), 2u);
  // The commitment hashes the block's witness merkle root followed by a default Hash256 as the
  // second half.
  Hash256 commitment = DoubleSha256Concat({tip.ComputeWitnessMerkleRoot(), Hash256{}});
  // The expected script is this fixed six-byte prefix followed by the 32 commitment bytes.
  Bytes want = {0x6a, 0x24, 0xaa, 0x21, 0xa9, 0xed};
  want.insert(want.end(), commitment.begin(), commitment.end());
  EXPECT_EQ(ToBytes(cb.outputs()[1].script), want);
}

}  // namespace
}  // namespace kiv::chain
