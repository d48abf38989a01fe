// PIN envelopes in Dogecoin signature scripts: the transactions an independent library signed,
// and the edge cases of both forms.
#include "adapter/dogecoin/script_sig_envelope.h"

#include <gtest/gtest.h>

#include "adapter/dogecoin/dogecoin_indexer.h"
#include "adapter_fixture.h"
#include "support/fixtures.h"

namespace kiv::adapter::testing {
namespace {

// Gives a node's optional body as text, empty when no body is present, so expected bodies can be
// plain strings.
std::string Body(const pin::PersonalInformationNode& n) {
  return n.ContentBody ? std::string(n.ContentBody->begin(), n.ContentBody->end()) : "";
}

// Decoded by us and encoded back; the PIN of its input as the Dogecoin indexer reads it.
TEST(DogeScriptSigFixtures, AgreeWithTheIndependentSigner) {
  UseConfig(nullptr);
  rapidjson::Document doc = LoadChainFixture("dogecoin/script_sig_pins.json");
  ASSERT_TRUE(doc.HasMember("transactions"));
  DogecoinIndexer indexer(std::make_shared<DogecoinChain>(), {"mainnet", 0, "doge"});
  indexer.InitIndexer();
  // Each fixture entry holds the raw hex, its txid, its one input's signature script, the owner
  // addresses of its outputs and either the expected PIN or null.
  for (const auto& f : doc["transactions"].GetArray()) {
    SCOPED_TRACE(f["name"].GetString());
    // Decoded as legacy; re-encoding must then reproduce the fixture hex byte for byte, so
    // serialisation and txid agree with the independent signer.
    Result<chain::Transaction> tx =
        chain::Transaction::DecodeHex(f["hex"].GetString(), chain::TxFormat::kLegacy);
    ASSERT_TRUE(tx.ok()) << tx.status().message();
    EXPECT_EQ(tx->TxidHex(), f["txid"].GetString());
    EXPECT_EQ(HexEncode(tx->Encode()), f["hex"].GetString());
    ASSERT_EQ(tx->inputs().size(), 1u);
    const chain::ByteView sig = tx->inputs()[0].script_sig;
    EXPECT_EQ(HexEncode(sig.data(), sig.size()), f["inputs"][0]["scriptSig"].GetString());

    // One input: the owner is output 0 and no node is asked.
    std::vector<pin::PinInscription> pins =
        indexer.CatchPinsByTx(ChainTx(*tx), 100, 1700000000, "bb", "mm", 3);
    // Null means the script holds no envelope the indexer accepts, so the result must be empty and
    // the field checks are skipped.
    if (f["pin"].IsNull()) {
      EXPECT_TRUE(pins.empty());
      continue;
    }
    ASSERT_EQ(pins.size(), 1u);
    const pin::PinInscription& p = pins[0];
    const auto& want = f["pin"];
    EXPECT_EQ(p.Operation, want["operation"].GetString());
    EXPECT_EQ(p.Path, want["path"].GetString());
    EXPECT_EQ(p.ParentPath, want["parentPath"].GetString());
    EXPECT_EQ(p.Encryption, want["encryption"].GetString());
    EXPECT_EQ(p.Version, want["version"].GetString());
    EXPECT_EQ(p.ContentType, want["contentType"].GetString());
    const std::string body =
        p.ContentBody ? std::string(p.ContentBody->begin(), p.ContentBody->end()) : "";
    EXPECT_EQ(body, want["body"].GetString());
    EXPECT_EQ(p.ChainName, "doge");
    // Txid, "i", then the index of the owning output: 0, as a lone input owns output 0.
    EXPECT_EQ(p.Id, f["txid"].GetString() + std::string("i0"));
    // The indexer runs on mainnet, so the owner is compared with the fixture's mainnet address for
    // output 0.
    EXPECT_EQ(p.Address, f["outputs"][0]["addresses"]["mainnet"].GetString());
    EXPECT_EQ(p.TxInIndex, 0u);
  }
}

// n bytes from a seed naming the length, with the first byte forced; length and first byte decide
// whether a push counts as signature-like (0x30) or key-like (0x02, 0x04).
Bytes Sig(size_t n, uint8_t first) {
  Bytes b = FakeBytes("sig" + std::to_string(n), n);
  b[0] = first;
  return b;
}

// Pushes "zorbit", op, content type, encryption, version, path, then the rest.
ScriptBuilder Direct(const std::string& op, const std::string& path) {
  ScriptBuilder s;
  s.Push("zorbit").Push(op).Push("text/plain").Push("0").Push("1.0.0").Push(path);
  return s;
}

// One direct-form script and its expected result; the four strings are compared only when pin is
// true.
struct DirectCase {
  std::string name;
  Bytes script;
  bool pin;
  std::string operation, path, parent, body;
};

TEST(DogeDirectScriptSig, EdgeCases) {
  // Traced: a trailing 71-byte 0x30 push and 33-byte 0x02 push are not body, leaving "hello"; a
  // 65-byte 0x04 push ends the body, so "c" behind it is lost and the body is "ab"; a slashless
  // path becomes "/info" with parent "/"; operation and path are lower-cased; data-less OP_0 and
  // OP_1 elements are skipped; init needs nothing more; five pushes, an unknown operation, a
  // marker in other case or a truncated push give no node.
  const std::vector<DirectCase> cases = {
      {"signature_and_key_end_the_body",
       Direct("create", "/protocols/simplebuzz")
           .Push("hello")
           .Push(Sig(71, 0x30))
           .Push(Sig(33, 0x02))
           .Build(),
       true, "create", "/protocols/simplebuzz", "/protocols", "hello"},
      {"uncompressed_key_ends_the_body",
       Direct("modify", "/info/name").Push("a").Push("b").Push(Sig(65, 0x04)).Push("c").Build(),
       true, "modify", "/info/name", "/info", "ab"},
      // A 70-byte push not starting like a signature, and a 33-byte one not like a key, are body.
      {"lookalikes_are_body",
       Direct("create", "/x").Push(Sig(70, 0x31)).Push(Sig(33, 0x05)).Build(), true, "create", "/x",
       "",
       std::string(reinterpret_cast<const char*>(Sig(70, 0x31).data()), 70) +
           std::string(reinterpret_cast<const char*>(Sig(33, 0x05).data()), 33)},
      {"path_without_slash", Direct("create", "name").Push("shibe").Build(), true, "create",
       "/info", "/", "shibe"},
      {"upper_case_operation_and_path", Direct("HIDE", "/Info/Name").Build(), true, "hide",
       "/info/name", "/info", ""},
      {"elements_without_data_are_skipped",
       ScriptBuilder()
           .Op(chain::OP_0)
           .Push("zorbit")
           .Op(chain::OP_1)
           .Push("revoke")
           .Push("text/plain")
           .Push("0")
           .Push("1.0.0")
           .Op(chain::OP_0)
           .Push("/info/name")
           .Build(),
       true, "revoke", "/info/name", "/info", ""},
      {"init",
       ScriptBuilder().Push("zorbit").Push("init").Push("a").Push("b").Push("c").Push("d").Build(),
       true, "init", "/", "", ""},
      {"five_pushes",
       ScriptBuilder().Push("zorbit").Push("create").Push("t").Push("0").Push("1").Build(), false,
       "", "", "", ""},
      {"unknown_operation", Direct("delete", "/info/name").Push("x").Build(), false, "", "", "",
       ""},
      {"marker_case_matters",
       ScriptBuilder()
           .Push("Zorbit")
           .Push("create")
           .Push("t")
           .Push("0")
           .Push("1")
           .Push("/a")
           .Build(),
       false, "", "", "", ""},
      {"push_past_the_end",
       [] {
         Bytes b = Direct("create", "/info/name").Build();
         b.push_back(0x20);  // announces 32 bytes, none follow
         return b;
       }(),
       false, "", "", "", ""},
      {"shorter_than_seven_bytes", Bytes{0x01, 'z', 0x01, 'c', 0x01, 't'}, false, "", "", "", ""},
  };
  for (const DirectCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<pin::PersonalInformationNode> n =
        ParsePinFromDirectScriptSig(chain::View(c.script));
    // Presence is asserted first, so a case expecting no node stops before any field is read.
    ASSERT_EQ(n.has_value(), c.pin);
    if (!n) continue;
    EXPECT_EQ(n->Operation, c.operation);
    EXPECT_EQ(n->Path, c.path);
    EXPECT_EQ(n->ParentPath, c.parent);
    EXPECT_EQ(Body(*n), c.body);
    EXPECT_EQ(n->ContentLength, c.body.size());
    // After init the pushes are not read as content fields, so its content type stays empty.
    if (c.operation != "init") {
      EXPECT_EQ(n->ContentType, "text/plain");
      EXPECT_EQ(n->Encryption, "0");
      EXPECT_EQ(n->Version, "1.0.0");
    } else {
      EXPECT_EQ(n->ContentType, "");
    }
  }
}

// <key> OP_CHECKSIGVERIFY OP_0 OP_IF <marker> <items> OP_ENDIF, with parts replaced.
struct RedeemCase {
  std::string name;
  Bytes script;
  bool pin;
  std::string body;
};

// check replaces OP_CHECKSIGVERIFY and endif=false leaves out OP_ENDIF; in every variant an OP_1
// follows the envelope.
Bytes Redeem(const std::string& marker, const std::vector<std::string>& items,
             uint8_t check = chain::OP_CHECKSIGVERIFY, bool endif = true) {
  ScriptBuilder s;
  s.Push(FakePublicKey("redeem")).Op(check).Op(chain::OP_0).Op(chain::OP_IF).Push(marker);
  for (const std::string& i : items) s.Push(i);
  if (endif) s.Op(chain::OP_ENDIF);
  return s.Op(chain::OP_1).Build();
}

TEST(DogeRedeemScript, EdgeCases) {
  // Order here is operation, path, encryption, version, content type, then body pushes, unlike the
  // direct form, where content type follows the operation; "he" and "llo" join into "hello".
  const std::vector<std::string> buzz = {
      "create", "/protocols/simplebuzz", "0", "1.0.0", "text/plain", "he", "llo"};
  std::vector<std::string> oversized = buzz;
  // 520 bytes is the largest item still accepted; at 521 the whole envelope gives no node.
  oversized.back() = std::string(521, 'x');
  std::vector<std::string> at_limit = buzz;
  at_limit.back() = std::string(520, 'x');
  // The marker counts only when pushed as its bytes, not as hex text; plain OP_CHECKSIG or a
  // missing OP_ENDIF breaks the shape; init needs only its operation; create with five items lacks
  // a body.
  const std::vector<RedeemCase> cases = {
      {"envelope", Redeem("zorbit", buzz), true, "hello"},
      {"item_of_520_bytes", Redeem("zorbit", at_limit), true, "he" + std::string(520, 'x')},
      {"item_over_520_bytes", Redeem("zorbit", oversized), false, ""},
      {"marker_as_hex_text", Redeem("7a6f72626974", buzz), false, ""},
      {"plain_checksig", Redeem("zorbit", buzz, chain::OP_CHECKSIG), false, ""},
      {"no_endif", Redeem("zorbit", buzz, chain::OP_CHECKSIGVERIFY, false), false, ""},
      {"init", Redeem("zorbit", {"init", "whatever"}), true, ""},
      {"create_with_five_items", Redeem("zorbit", {"create", "/a", "0", "1", "t"}), false, ""},
  };
  for (const RedeemCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<pin::PersonalInformationNode> n = ParsePinFromRedeemScript(chain::View(c.script));
    ASSERT_EQ(n.has_value(), c.pin);
    if (n) {
      EXPECT_EQ(Body(*n), c.body);
    }
  }
}

// The trailing OP_0 pushes no data, so the redeem push before it is the last data push; a script
// of opcodes alone gives nothing.
TEST(DogeRedeemScript, IsTheLastPushWithData) {
  const Bytes redeem = Redeem("zorbit", {"create", "/a/b", "0", "1", "t", "x"});
  const Bytes script_sig =
      ScriptBuilder().Op(chain::OP_0).Push(Sig(72, 0x30)).Push(redeem).Op(chain::OP_0).Build();
  std::optional<chain::ByteView> last = LastDataPush(chain::View(script_sig));
  ASSERT_TRUE(last);
  EXPECT_EQ(chain::ToBytes(*last), redeem);
  EXPECT_FALSE(LastDataPush(chain::View(ScriptBuilder().Op(chain::OP_0).Op(chain::OP_1).Build())));
}

}  // namespace
}  // namespace kiv::adapter::testing
