// The Oxala transaction form: its raw decoder, the version-10 id and the address text, against
// a real transaction of the chain and ids derived independently from the id's definition.
#include <gtest/gtest.h>

#include "chain/oxala_raw_tx.h"
#include "chain/oxala_script.h"
#include "chain/oxala_tx.h"
#include "chain/script.h"
#include "support/chain_builder.h"
#include "support/fixtures.h"

namespace kiv::chain {
namespace {

using testing::FakeBytes;
using testing::FakeHash;
using testing::FakePublicKey;
using testing::TxBuilder;

// Hex decoding for literal test data; value() takes the decoded bytes directly.
Bytes Unhex(std::string_view hex) {
  return HexDecode(hex).value();
}

// A real version-1 transaction. Its id must equal its ordinary txid, and its input, output values,
// classes and addresses must match the fixture.
TEST(OxalaFixture, RealTransactionDecodesWithItsIdClassesAndAddresses) {
  rapidjson::Document f = testing::LoadChainFixture("oxala/bsv_647084.json");
  ASSERT_TRUE(f.HasMember("hex"));
  Result<OxalaTransaction> tx = OxalaTransaction::DecodeHex(f["hex"].GetString());
  ASSERT_TRUE(tx.ok()) << tx.status().message();
  EXPECT_EQ(tx->version(), 1);
  EXPECT_EQ(tx->tx().TxidHex(), f["txid"].GetString());
  Result<std::string> id = tx->NewHash();
  ASSERT_TRUE(id.ok()) << id.status().message();
  EXPECT_EQ(*id, f["txid"].GetString()) << "below version 10 the id is the ordinary txid";

  const auto& in = f["inputs"][0];
  ASSERT_EQ(tx->inputs().size(), 1u);
  EXPECT_EQ(ReversedHex(tx->inputs()[0].prevout.hash), in["txid"].GetString());
  EXPECT_EQ(tx->inputs()[0].prevout.index, in["vout"].GetUint());

  const auto& outs = f["outputs"];
  ASSERT_EQ(tx->outputs().size(), outs.Size());
  for (rapidjson::SizeType i = 0; i < outs.Size(); ++i) {
    const ByteView script = tx->outputs()[i].script;
    EXPECT_EQ(tx->outputs()[i].value, outs[i]["value"].GetInt64()) << i;
    EXPECT_EQ(ScriptClassName(OxalaClassifyScript(script)), outs[i]["class"].GetString()) << i;
    EXPECT_EQ(OxalaAddress(script, OxalaMainnet()), outs[i]["address"].GetString()) << i;
  }
  // Output 3 begins with OP_0 OP_RETURN, a form the Oxala classifier reports as nonstandard in the
  // script tests below.
  EXPECT_EQ(tx->outputs()[3].script[0], OP_0);
  EXPECT_EQ(tx->outputs()[3].script[1], OP_RETURN);

  // The raw decoder must reach the same txid from the same bytes, and report one input and four
  // outputs.
  Result<RawTransaction> raw = DecodeRawTransaction(tx->raw());
  ASSERT_TRUE(raw.ok()) << raw.status().message();
  EXPECT_EQ(raw->TxID, f["txid"].GetString());
  EXPECT_EQ(raw->inSize, 1u);
  EXPECT_EQ(raw->outSize, 4u);
}

// Each fixture case compares the ordinary txid, NewHash and the raw decoder's TxID. When the new
// id applies, the preimage must have the fixed size, match the fixture hex and hash to the id,
// which then differs from the txid. Exactly four fixture cases take the new form.
TEST(OxalaNewId, AgreesWithTheIndependentlyDerivedIds) {
  rapidjson::Document f = testing::LoadChainFixture("oxala/new_ids.json");
  ASSERT_TRUE(f.HasMember("transactions"));
  int new_style = 0;
  for (const auto& c : f["transactions"].GetArray()) {
    SCOPED_TRACE(c["name"].GetString());
    Result<OxalaTransaction> tx = OxalaTransaction::DecodeHex(c["hex"].GetString());
    ASSERT_TRUE(tx.ok()) << tx.status().message();
    EXPECT_EQ(tx->tx().TxidHex(), c["txid"].GetString());
    Result<std::string> id = tx->NewHash();
    ASSERT_TRUE(id.ok()) << id.status().message();
    EXPECT_EQ(*id, c["id"].GetString());

    Result<RawTransaction> raw = DecodeRawTransaction(tx->raw());
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(raw->TxID, c["id"].GetString());
    const std::string preimage = c["preimage"].GetString();
    // UsesNewTxId chooses the branch. The fixture's preimage field must agree by being empty
    // exactly for the cases that keep the txid.
    if (raw->UsesNewTxId()) {
      ++new_style;
      const Bytes pre = GetTxNewRawByte(*raw);
      EXPECT_EQ(pre.size(), kNewTxIdPreimageSize);
      EXPECT_EQ(HexEncode(pre), preimage);
      // GetTxID takes the preimage as hex text, here the fixture's string rather than the computed
      // bytes.
      EXPECT_EQ(GetTxID(preimage).value(), c["id"].GetString());
      EXPECT_NE(*id, c["txid"].GetString());
    } else {
      EXPECT_TRUE(preimage.empty()) << "the fixture and the decoder disagree about the rule";
      EXPECT_EQ(*id, c["txid"].GetString());
    }
  }
  EXPECT_EQ(new_style, 4);
}

// Versions 10 and above use the new id, and so do -1 and the most negative 32-bit version in these
// cases, while 2 and 9 keep the txid. The preimage has kNewTxIdPreimageSize bytes whether the
// transaction has one input and one output or five and nine.
TEST(OxalaNewId, VersionTenAndAboveUseTheDigestAnyCountGivesOneSize) {
  struct Case {
    int32_t version;
    size_t inputs, outputs;
    bool new_style;
  };
  for (Case c :
       {Case{9, 1, 1, false}, Case{10, 1, 1, true}, Case{10, 5, 9, true}, Case{2, 3, 2, false},
        Case{-1, 2, 2, true}, Case{static_cast<int32_t>(0x80000000u), 1, 3, true}}) {
    SCOPED_TRACE(c.version);
    TxBuilder b;
    b.Version(c.version);
    // Inputs get distinct outpoints and scripts of 10 + i bytes, so the cases differ in length
    // while the preimage size must not.
    for (size_t i = 0; i < c.inputs; ++i)
      b.AddInput(FakeHash("in" + std::to_string(i)), static_cast<uint32_t>(i),
                 FakeBytes("sig" + std::to_string(i), 10 + i));
    for (size_t i = 0; i < c.outputs; ++i)
      b.AddOutput(546, testing::P2pkhScript(FakeBytes("o" + std::to_string(i), 20)));
    const Transaction tx = b.Build();
    Result<RawTransaction> raw = DecodeRawTransaction(tx.raw());
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(raw->UsesNewTxId(), c.new_style);
    EXPECT_EQ(GetTxNewRawByte(*raw).size(), kNewTxIdPreimageSize);
    // GetNewHash equals the txid exactly when the new rule does not apply.
    EXPECT_EQ(GetNewHash(tx).value() == tx.TxidHex(), !c.new_style);
  }
}

// Decoder failures. A count of 2^64-1 in a handful of bytes must fail before anything is
// stored for it.
TEST(OxalaRawDecoder, RefusesMalformedTransactions) {
  // Version 10, one input with a 5-byte script, and one pay-to-key-hash output. The offsets below
  // are computed from this layout.
  const Bytes good = TxBuilder()
                         .Version(10)
                         .AddInput(FakeHash("p"), 0, FakeBytes("sig", 5))
                         .AddOutput(546, testing::P2pkhScript(FakeBytes("o", 20)))
                         .Encode();
  // Returns good with erase bytes removed at offset at and insert placed there. An erase of 0 at
  // good.size() simply appends.
  auto with = [&](size_t at, size_t erase, Bytes insert) {
    Bytes b = good;
    b.erase(b.begin() + static_cast<std::ptrdiff_t>(at),
            b.begin() + static_cast<std::ptrdiff_t>(at + erase));
    b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), insert.begin(), insert.end());
    return b;
  };
  // Version 4, input count 1, previous hash 32, index 4, script length 1, script 5 and sequence 4
  // put the output count at byte 51.
  const size_t out_count_at = 4 + 1 + 32 + 4 + 1 + 5 + 4;
  // After the output count (1 byte) and the 8-byte amount comes the script length, at byte 60.
  const size_t out_script_len_at = out_count_at + 1 + 8;
  struct Case {
    const char* name;
    Bytes raw;
    const char* error;
  };
  // Messages must match exactly. Zero inputs, zero outputs and an empty locking script draw the
  // plain message. "no outputs" replaces everything from the output count onward with a zero count
  // and four zero lock-time bytes. "empty locking script" replaces the length byte and the 25-byte
  // script with a zero length. Counts or lengths the bytes cannot cover draw the length message;
  // 0xfd ff 00 asks for 255 script bytes.
  const Case cases[] = {
      {"no bytes", {}, "invalid transaction data"},
      {"five bytes", Bytes(good.begin(), good.begin() + 5), "invalid transaction data length"},
      {"no inputs", with(4, 1, {0x00}), "invalid transaction data"},
      {"no outputs", with(out_count_at, good.size() - out_count_at, {0x00, 0, 0, 0, 0}),
       "invalid transaction data"},
      {"empty locking script", with(out_script_len_at, 26, {0x00}), "invalid transaction data"},
      {"input count 2^64-1", with(4, 1, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}),
       "invalid transaction data length"},
      {"input count of two", with(4, 1, {0x02}), "invalid transaction data length"},
      {"script length past the end", with(4 + 1 + 36, 1, {0xfd, 0xff, 0x00}),
       "invalid transaction data length"},
      {"lock time cut", Bytes(good.begin(), good.end() - 1), "invalid transaction data length"},
      {"trailing byte", with(good.size(), 0, {0x00}), "too much transaction data"},
  };
  // The unaltered transaction must decode, so each failure below comes only from its alteration.
  ASSERT_TRUE(DecodeRawTransaction(good).ok());
  for (const Case& c : cases) {
    Result<RawTransaction> raw = DecodeRawTransaction(c.raw);
    ASSERT_FALSE(raw.ok()) << c.name;
    EXPECT_EQ(raw.status().message(), c.error) << c.name;
  }
}

// The raw decoder keeps numbers as little-endian byte arrays, so version 10 reads 0a000000 and
// lock time 0x01020304 reads 04030201. The 300-byte unlocking script needs a three-byte length
// prefix. Hex, BlockHash and Witness are left empty by the decoder.
TEST(OxalaRawDecoder, KeepsTheFieldsAsTheyStand) {
  const Transaction tx = TxBuilder()
                             .Version(10)
                             .LockTime(0x01020304)
                             .AddInput(FakeHash("p"), 7, FakeBytes("sig", 300), {}, 0xfffffffe)
                             .AddOutput(0x1122334455, FakeBytes("script", 3))
                             .Build();
  Result<RawTransaction> raw = DecodeRawTransaction(tx.raw());
  ASSERT_TRUE(raw.ok()) << raw.status().message();
  EXPECT_EQ(HexEncode(raw->Version.data(), 4), "0a000000");
  EXPECT_EQ(HexEncode(raw->LockTime.data(), 4), "04030201");
  ASSERT_EQ(raw->Inputs.size(), 1u);
  EXPECT_EQ(raw->Inputs[0].PrevTxID, FakeHash("p"));
  EXPECT_EQ(HexEncode(raw->Inputs[0].PrevIndex.data(), 4), "07000000");
  EXPECT_EQ(raw->Inputs[0].UnlockingScript, FakeBytes("sig", 300));
  EXPECT_EQ(HexEncode(raw->Inputs[0].Sequence.data(), 4), "feffffff");
  ASSERT_EQ(raw->Outputs.size(), 1u);
  EXPECT_EQ(HexEncode(raw->Outputs[0].Amount.data(), 8), "5544332211000000");
  EXPECT_EQ(raw->Outputs[0].LockingScript, FakeBytes("script", 3));
  EXPECT_TRUE(raw->Hex.empty());
  EXPECT_TRUE(raw->BlockHash.empty());
  EXPECT_TRUE(raw->Witness.empty());
}

// The key-hash, script-hash, bare-key and multisig forms are recognised, but witness programs are
// nonstandard. A data output is nulldata only as OP_RETURN alone or with one push. Several pushes,
// or OP_0 before OP_RETURN, are nonstandard.
TEST(OxalaScript, ClassesFollowTheBitcoinDefinitionsWithoutWitnessForms) {
  const Bytes key = FakePublicKey("k");
  const Bytes hash = FakeBytes("h", 20);
  struct Case {
    const char* name;
    Bytes script;
    const char* type;
  };
  const Case cases[] = {
      {"key hash", testing::P2pkhScript(hash), "pubkeyhash"},
      {"script hash", testing::P2shScript(hash), "scripthash"},
      {"bare key", testing::P2pkScript(key), "pubkey"},
      {"multisig", testing::MultisigScript(1, {key, FakePublicKey("k2")}), "multisig"},
      {"OP_RETURN one push", testing::OpReturnScript({FakeBytes("d", 40)}), "nulldata"},
      {"OP_RETURN alone", {OP_RETURN}, "nulldata"},
      {"OP_RETURN several pushes", testing::OpReturnScript({FakeBytes("a", 3), FakeBytes("b", 3)}),
       "nonstandard"},
      {"OP_FALSE OP_RETURN", testing::ScriptBuilder().Op(OP_0).Op(OP_RETURN).Push("zorbit").Build(),
       "nonstandard"},
      {"witness key hash", testing::P2wpkhScript(hash), "nonstandard"},
      {"taproot", testing::P2trScript(FakeBytes("x", 32)), "nonstandard"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScriptClassName(OxalaClassifyScript(c.script)), c.type) << c.name;
  }
}

// On each network, a key-hash script and a script-hash script over the same 20 bytes give
// identical text. Testnet and regtest also agree with each other.
TEST(OxalaScript, AddressTextUsesTheKeyHashVersionForBothHashes) {
  const Bytes hash = Unhex("62e907b15cbf27d5425399ebf6f0fb50ebb88f18");
  const Bytes p2pkh = testing::P2pkhScript(hash), p2sh = testing::P2shScript(hash);
  struct Case {
    const NetworkParams& net;
    const char* expected;  // the same text for either script
  };
  for (const Case& c : {Case{OxalaMainnet(), "1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNa"},
                        Case{OxalaTestnet(), "mpXwg4jMtRhuSpVq4xS3HFHmCmWp9NyGKt"},
                        Case{OxalaRegtest(), "mpXwg4jMtRhuSpVq4xS3HFHmCmWp9NyGKt"}}) {
    EXPECT_EQ(OxalaAddress(p2pkh, c.net), c.expected) << c.net.name;
    EXPECT_EQ(OxalaAddress(p2sh, c.net), c.expected) << c.net.name;
  }
  // Bare keys and multisig keys are no 20-byte hashes: no text, as for data and witness forms.
  const Bytes key = FakePublicKey("k");
  // The script's hex names the failing case.
  for (const Bytes& s : {testing::P2pkScript(key), testing::MultisigScript(1, {key}),
                         testing::OpReturnScript({FakeBytes("d", 4)}), testing::P2wpkhScript(hash)})
    EXPECT_EQ(OxalaAddress(s, OxalaMainnet()), "") << HexEncode(s);
}

// A builder block, a coinbase plus the version-10 transaction, must decode in the Oxala form. It
// must keep the same block hash and the same new id for the transaction. A one-byte hex string
// must fail.
TEST(OxalaBlock, DecodesTheWitnessFreeForm) {
  testing::ChainBuilder builder;
  const Transaction tx = TxBuilder()
                             .Version(10)
                             .AddInput(FakeHash("p"), 0, FakeBytes("sig", 5))
                             .AddOutput(546, testing::P2pkhScript(FakeBytes("o", 20)))
                             .Build();
  const Block& block = builder.AddBlock({tx});
  Result<OxalaBlock> decoded = OxalaBlock::Decode(block.Encode());
  ASSERT_TRUE(decoded.ok()) << decoded.status().message();
  ASSERT_EQ(decoded->block.transactions.size(), 2u);
  EXPECT_EQ(decoded->block.HashHex(), block.HashHex());
  EXPECT_EQ(GetNewHash(decoded->block.transactions[1]).value(), GetNewHash(tx).value());
  EXPECT_FALSE(OxalaBlock::DecodeHex("00").ok());
}

}  // namespace
}  // namespace kiv::chain
