// Our codecs, tokenizer and classifier against fixtures written by an independent
// implementation (tests/fixtures/gen): every field, hash and address must agree.
#include <gtest/gtest.h>

#include <set>

#include "chain/block.h"
#include "chain/classify.h"
#include "chain/script.h"
#include "support/fixtures.h"

namespace kiv::chain {
namespace {

using rapidjson::Value;

// Hex text of a view, compared directly with the fixture's hex strings.
std::string Hex(ByteView v) { return HexEncode(v.data(), v.size()); }

Bytes Unhex(const Value& v) { return HexDecode(v.GetString()).value(); }

// The fixture is parsed once, on the first call, into a function-local static shared by every
// test. If the file lacks "transactions", a static empty array is returned, so the size assertions
// fail instead of reading a missing member.
const Value& Transactions() {
  static const rapidjson::Document doc = testing::LoadChainFixture("chain_transactions.json");
  static const Value empty(rapidjson::kArrayType);
  return doc.HasMember("transactions") ? doc["transactions"] : empty;
}

// Same as Transactions(), for the block fixture and its "blocks" array.
const Value& Blocks() {
  static const rapidjson::Document doc = testing::LoadChainFixture("chain_blocks.json");
  static const Value empty(rapidjson::kArrayType);
  return doc.HasMember("blocks") ? doc["blocks"] : empty;
}

// Checks one output's value, script hex and class name. Then, for each network named in the
// fixture's "addresses" object, it checks the full AnalyzeScript address list in order.
// ScriptAddress must return the first listed address, or the empty string when the list is empty.
void ExpectOutputAgrees(const TxOut& out, const Value& want) {
  EXPECT_EQ(out.value, want["value"].GetInt64());
  EXPECT_EQ(Hex(out.script), want["script"].GetString());
  EXPECT_EQ(ScriptClassName(ClassifyScript(out.script)), want["type"].GetString());
  for (const auto& [name, list] : want["addresses"].GetObject()) {
    SCOPED_TRACE(name.GetString());
    const NetworkParams* net = BitcoinParamsByName(name.GetString());
    // An unknown network name in the fixture stops this output's checks rather than dereferencing
    // null.
    ASSERT_NE(net, nullptr);
    ScriptInfo info = AnalyzeScript(out.script, *net);
    std::vector<std::string> got, expected;
    for (const Address& a : info.addresses) got.push_back(a.text);
    for (const Value& a : list.GetArray()) expected.push_back(a.GetString());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(ScriptAddress(out.script, *net), expected.empty() ? "" : expected.front());
  }
}

// Each fixture transaction must re-encode byte for byte, report the fixture's ids, flags and
// sizes, and match every input and output field.
TEST(FixtureAgreement, TransactionsDecodeAndReencodeExactly) {
  ASSERT_GE(Transactions().Size(), 10u);
  for (const Value& want : Transactions().GetArray()) {
    SCOPED_TRACE(want["name"].GetString());
    const Bytes raw = Unhex(want["hex"]);
    Result<Transaction> tx = Transaction::Decode(View(raw));
    ASSERT_TRUE(tx.ok()) << tx.status().message();

    EXPECT_EQ(tx->Encode(), raw);
    EXPECT_EQ(Hex(tx->raw()), want["hex"].GetString());
    EXPECT_EQ(tx->TxidHex(), want["txid"].GetString());
    EXPECT_EQ(tx->WtxidHex(), want["wtxid"].GetString());
    EXPECT_EQ(tx->HasWitness(), want["hasWitness"].GetBool());
    EXPECT_EQ(tx->version(), want["version"].GetInt());
    EXPECT_EQ(tx->lock_time(), want["locktime"].GetUint());
    EXPECT_EQ(tx->size(), want["size"].GetUint());
    EXPECT_EQ(tx->base_size(), want["baseSize"].GetUint());
    EXPECT_EQ(tx->weight(), want["weight"].GetUint());
    EXPECT_EQ(tx->vsize(), want["vsize"].GetUint());

    // The witness-free form is what the txid covers.
    EXPECT_EQ(ReversedHex(DoubleSha256(tx->Encode(false))), want["txid"].GetString());

    const auto& inputs = want["inputs"].GetArray();
    ASSERT_EQ(tx->inputs().size(), inputs.Size());
    for (size_t i = 0; i < inputs.Size(); ++i) {
      const TxIn& in = tx->inputs()[i];
      EXPECT_EQ(ReversedHex(in.prevout.hash), inputs[i]["prevTxid"].GetString());
      EXPECT_EQ(in.prevout.index, inputs[i]["vout"].GetUint());
      EXPECT_EQ(Hex(in.script_sig), inputs[i]["scriptSig"].GetString());
      EXPECT_EQ(in.sequence, inputs[i]["sequence"].GetUint());
      const auto& witness = inputs[i]["witness"].GetArray();
      ASSERT_EQ(in.witness.size(), witness.Size());
      for (size_t w = 0; w < witness.Size(); ++w)
        EXPECT_EQ(Hex(in.witness[w]), witness[w].GetString());
    }

    const auto& outputs = want["outputs"].GetArray();
    ASSERT_EQ(tx->outputs().size(), outputs.Size());
    for (size_t o = 0; o < outputs.Size(); ++o) {
      SCOPED_TRACE("output " + std::to_string(o));
      ExpectOutputAgrees(tx->outputs()[o], outputs[o]);
    }

    // Back through the editable form.
    Result<Transaction> again = Transaction::FromMutable(tx->ToMutable());
    ASSERT_TRUE(again.ok());
    // The round trip through ToMutable and FromMutable must yield exactly the original raw bytes.
    EXPECT_EQ(ToBytes(again->raw()), raw);
  }
}

// Collects the class of every fixture output and requires each of these ten names at least once. A
// fixture lacking some class fails here rather than leaving that class untested.
TEST(FixtureAgreement, EveryScriptClassIsCovered) {
  std::set<std::string> seen;
  for (const Value& tx : Transactions().GetArray())
    for (const Value& o : tx["outputs"].GetArray()) seen.insert(o["type"].GetString());
  for (const char* name :
       {"nonstandard", "pubkey", "pubkeyhash", "scripthash", "multisig", "nulldata",
        "witness_v0_keyhash", "witness_v0_scripthash", "witness_v1_taproot", "witness_unknown"})
    EXPECT_TRUE(seen.count(name)) << name;
}

TEST(FixtureAgreement, EnvelopeTapscriptTokenizesLikeTheReference) {
  const Value* reveal = nullptr;
  // The loop keeps overwriting reveal, so the last transaction with "envelopeOps" is the one
  // checked.
  for (const Value& tx : Transactions().GetArray())
    if (tx.HasMember("envelopeOps")) reveal = &tx;
  ASSERT_NE(reveal, nullptr);

  const Bytes script = Unhex((*reveal)["envelopeScript"]);
  Result<std::vector<ScriptOp>> ops = TokenizeScript(View(script));
  ASSERT_TRUE(ops.ok()) << ops.status().message();
  const auto& want = (*reveal)["envelopeOps"].GetArray();
  ASSERT_EQ(ops->size(), want.Size());
  for (size_t i = 0; i < want.Size(); ++i) {
    SCOPED_TRACE("element " + std::to_string(i));
    const ScriptOp& op = (*ops)[i];
    // A fixture element with "data" is a push and must carry exactly those bytes. Any other
    // element is a bare opcode, compared by number.
    if (want[i].HasMember("data")) {
      EXPECT_TRUE(op.has_data);
      EXPECT_EQ(Hex(op.data), want[i]["data"].GetString());
    } else {
      EXPECT_FALSE(op.has_data);
      EXPECT_EQ(op.opcode, want[i]["opcode"].GetUint());
    }
  }

  // The reveal carries that script as the second-to-last witness item.
  Result<Transaction> tx = Transaction::DecodeHex((*reveal)["hex"].GetString());
  ASSERT_TRUE(tx.ok());
  const auto& witness = tx->inputs()[0].witness;
  // With exactly three items required, index 1 is the second-to-last position.
  ASSERT_EQ(witness.size(), 3u);
  EXPECT_EQ(ToBytes(witness[1]), script);
}

TEST(FixtureAgreement, BlocksDecodeHashAndCommit) {
  ASSERT_GE(Blocks().Size(), 3u);
  // Holds the previous block's hash and is empty before the first block. Only later blocks are
  // checked against their predecessor, which requires the fixture blocks to be consecutive.
  std::string prev_hash;
  for (const Value& want : Blocks().GetArray()) {
    SCOPED_TRACE(want["name"].GetString());
    const Bytes raw = Unhex(want["hex"]);
    Result<Block> block = Block::Decode(View(raw));
    ASSERT_TRUE(block.ok()) << block.status().message();

    EXPECT_EQ(block->Encode(), raw);
    EXPECT_EQ(block->HashHex(), want["hash"].GetString());
    EXPECT_EQ(ReversedHex(block->header.prev_block), want["prevHash"].GetString());
    if (!prev_hash.empty()) {
      EXPECT_EQ(ReversedHex(block->header.prev_block), prev_hash);
    }
    prev_hash = block->HashHex();
    EXPECT_EQ(block->header.version, want["version"].GetInt());
    EXPECT_EQ(block->header.time, want["time"].GetUint());
    EXPECT_EQ(block->header.bits, want["bits"].GetUint());
    EXPECT_EQ(block->header.nonce, want["nonce"].GetUint());

    EXPECT_EQ(ReversedHex(block->header.merkle_root), want["merkleRoot"].GetString());
    // The header root must also equal the root recomputed from the decoded transactions.
    EXPECT_EQ(block->ComputeMerkleRoot(), block->header.merkle_root);

    const auto& txids = want["txids"].GetArray();
    ASSERT_EQ(block->transactions.size(), txids.Size());
    for (size_t i = 0; i < txids.Size(); ++i)
      EXPECT_EQ(block->transactions[i].TxidHex(), txids[i].GetString());
    // The first transaction of each block must be its coinbase.
    EXPECT_TRUE(block->transactions[0].IsCoinbase());

    // The segwit commitment: DoubleSha256(witness root || the coinbase's reserved value).
    const std::string commitment = want["witnessCommitment"].GetString();
    // An empty fixture string means the block has no commitment, and the check is skipped.
    if (!commitment.empty()) {
      const auto& cb_witness = block->transactions[0].inputs()[0].witness;
      // The coinbase's single witness item is the value hashed after the witness root.
      ASSERT_EQ(cb_witness.size(), 1u);
      Hash256 root = block->ComputeWitnessMerkleRoot();
      Hash256 got = DoubleSha256Concat({root, cb_witness[0]});
      // The digest is compared as plain hex, not reversed like the block and transaction ids.
      EXPECT_EQ(HexEncode(got.data(), got.size()), commitment);
    }
  }
}

}  // namespace
}  // namespace kiv::chain
