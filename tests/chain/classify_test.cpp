/*
 * Checks script classification and address derivation: each table case runs through
 * ClassifyScript, AnalyzeScript and ScriptAddress, and the three must agree on the class name and
 * the main-network addresses. Other tests cover multisig signature counts, address kinds and
 * payloads, network prefixes for testnet and regtest, a network with no bech32 prefix, and looking
 * up network parameters by name.
 */
#include "chain/classify.h"

#include <gtest/gtest.h>

#include "chain/script.h"
#include "common/base58.h"
#include "common/bech32.h"
#include "support/chain_builder.h"

namespace kiv::chain {
namespace {

using testing::FakePublicKey;
using testing::ScriptBuilder;

// Expects valid hex, because the result's value() is taken without a check.
Bytes Unhex(std::string_view hex) { return HexDecode(hex).value(); }

// The key of the first block's coinbase output, and its Hash160.
const char kGenesisKey[] =
    "04678afdb0fe5548271967f1a67130b7105cd6a828e03909a67962e0ea1f61deb649f6bc3f4cef38c4f35504e51e"
    "c112de5c384df7ba0b8d578a4c702b6bf11d5f";
const char kGenesisKeyHash[] = "62e907b15cbf27d5425399ebf6f0fb50ebb88f18";

// One script, the class name expected from it, and the addresses expected on the main network in
// order.
struct Case {
  const char* name;
  Bytes script;
  const char* type;
  std::vector<std::string> addresses;  // on the main network
};

std::vector<Case> Cases() {
  const Bytes k1 = FakePublicKey("k1"), k2 = FakePublicKey("k2"), k3 = FakePublicKey("k3", false);
  // A 0x02 prefix with all 0xff bytes: the table expects such a key to classify as pubkey yet
  // yield no address, and to be skipped inside a multisig.
  Bytes off_curve(33, 0xff);
  off_curve[0] = 0x02;
  // This 20-byte program is reused: doubled it makes the 40-byte version 1 program, and its first
  // 16 bytes make the version 2 one.
  const Bytes bip173_program = Unhex("751e76e8199196d454941c45d1b3a323f1433bd6");
  Bytes forty = bip173_program;
  forty.insert(forty.end(), bip173_program.begin(), bip173_program.end());
  // The table marks limits on both sides: witness programs of 2 and 40 bytes get addresses while 1
  // and 41 bytes are nonstandard, and OP_RETURN carrying 80 bytes is nulldata while 81 bytes or
  // two pushes is not.
  return {
      {"empty", {}, "nonstandard", {}},
      {"OP_TRUE", {OP_1}, "nonstandard", {}},
      {"pay to key hash", testing::P2pkhScript(Unhex(kGenesisKeyHash)), "pubkeyhash",
       {"1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNa"}},
      {"pay to script hash", testing::P2shScript(Unhex(kGenesisKeyHash)), "scripthash",
       {PubKeyHashAddress(Unhex(kGenesisKeyHash), NetworkParams{"x", 0x05, 0, ""}).text}},
      {"pay to uncompressed key", testing::P2pkScript(Unhex(kGenesisKey)), "pubkey",
       {kGenesisKey}},
      {"pay to compressed key", testing::P2pkScript(k1), "pubkey", {HexEncode(k1)}},
      {"key off the curve has no address", testing::P2pkScript(off_curve), "pubkey", {}},
      {"key with an unknown prefix", testing::P2pkScript(Bytes(33, 0x05)), "nonstandard", {}},
      {"witness key hash", testing::P2wpkhScript(bip173_program), "witness_v0_keyhash",
       {"bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4"}},
      {"witness script hash", testing::P2wshScript(Bytes(32, 0x00)), "witness_v0_scripthash",
       {bech32::EncodeSegwit("bc", 0, Bytes(32, 0x00))}},
      {"version 0 of another length", testing::WitnessScript(0, Bytes(25, 1)), "nonstandard", {}},
      {"taproot",
       testing::P2trScript(Unhex("79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798")),
       "witness_v1_taproot",
       {"bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqzk5jj0"}},
      {"version 1 of 40 bytes", testing::WitnessScript(1, forty), "witness_unknown",
       {"bc1pw508d6qejxtdg4y5r3zarvary0c5xw7kw508d6qejxtdg4y5r3zarvary0c5xw7kt5nd6y"}},
      {"version 2", testing::WitnessScript(2, Bytes(bip173_program.begin(), bip173_program.end() - 4)),
       "witness_unknown", {"bc1zw508d6qejxtdg4y5r3zarvaryvaxxpcs"}},
      {"version 16", testing::WitnessScript(16, Unhex("751e")), "witness_unknown",
       {"bc1sw50qgdz25j"}},
      {"program of 41 bytes", testing::WitnessScript(2, Bytes(41, 1)), "nonstandard", {}},
      {"program of 1 byte", testing::WitnessScript(2, Bytes(1, 7)), "nonstandard", {}},
      {"multisig 1 of 2", testing::MultisigScript(1, {k1, k3}), "multisig",
       {HexEncode(k1), HexEncode(k3)}},
      {"multisig skips a key off the curve", testing::MultisigScript(2, {k1, off_curve, k2}),
       "multisig", {HexEncode(k1), HexEncode(k2)}},
      {"multisig needing more keys than it has", testing::MultisigScript(2, {k1}), "nonstandard",
       {}},
      {"multisig needing none", testing::MultisigScript(0, {k1}), "nonstandard", {}},
      {"multisig with a wrong key count",
       ScriptBuilder().Op(OP_1).Push(k1).Push(k2).Op(0x53).Op(OP_CHECKMULTISIG).Build(),
       "nonstandard", {}},
      {"multisig with an extra opcode",
       ScriptBuilder().Op(OP_1).Push(k1).Op(OP_1).Op(OP_DROP).Op(OP_CHECKMULTISIG).Build(),
       "nonstandard", {}},
      {"multisig with a short key",
       ScriptBuilder().Op(OP_1).Push(Bytes(20, 2)).Op(OP_1).Op(OP_CHECKMULTISIG).Build(),
       "nonstandard", {}},
      {"OP_RETURN alone", {OP_RETURN}, "nulldata", {}},
      {"OP_RETURN with 80 bytes", testing::OpReturnScript({Bytes(80, 1)}), "nulldata", {}},
      {"OP_RETURN with 81 bytes", testing::OpReturnScript({Bytes(81, 1)}), "nonstandard", {}},
      {"OP_RETURN with two pushes", testing::OpReturnScript({Bytes{1, 2}, Bytes{3}}),
       "nonstandard", {}},
      {"OP_RETURN OP_0", {OP_RETURN, OP_0}, "nulldata", {}},
      {"OP_RETURN OP_16", {OP_RETURN, OP_16}, "nulldata", {}},
      {"OP_RETURN OP_1NEGATE", {OP_RETURN, OP_1NEGATE}, "nonstandard", {}},
      {"OP_RETURN OP_DUP", {OP_RETURN, OP_DUP}, "nonstandard", {}},
      {"OP_RETURN PUSHDATA4", {OP_RETURN, OP_PUSHDATA4, 2, 0, 0, 0, 9, 9}, "nulldata", {}},
      {"OP_RETURN truncated push", {OP_RETURN, 0x05, 1}, "nonstandard", {}},
      {"OP_RETURN envelope", testing::OpReturnEnvelopeScript(testing::Envelope{}), "nonstandard",
       {}},
  };
}

// ScriptAddress must equal the first address AnalyzeScript gives, or the empty string when there
// is none.
TEST(ClassifyScript, EveryFormAndItsMainnetAddresses) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ScriptClassName(ClassifyScript(c.script)), c.type);
    ScriptInfo info = AnalyzeScript(c.script, BitcoinMainnet());
    EXPECT_EQ(ScriptClassName(info.type), c.type);
    std::vector<std::string> got;
    for (const Address& a : info.addresses) got.push_back(a.text);
    EXPECT_EQ(got, c.addresses);
    EXPECT_EQ(ScriptAddress(c.script, BitcoinMainnet()),
              c.addresses.empty() ? "" : c.addresses.front());
  }
}

// Multisig addresses are kPubKey with the raw key as data; a taproot address keeps version 1 and
// the 32-byte program and uses the testnet prefix "tb1p".
TEST(ClassifyScript, RequiredSignaturesAndAddressPayloads) {
  const Bytes k1 = FakePublicKey("k1"), k2 = FakePublicKey("k2");
  ScriptInfo ms = AnalyzeScript(testing::MultisigScript(2, {k1, k2}), BitcoinMainnet());
  EXPECT_EQ(ms.required_sigs, 2);
  ASSERT_EQ(ms.addresses.size(), 2u);
  EXPECT_EQ(ms.addresses[1].kind, Address::Kind::kPubKey);
  EXPECT_EQ(ms.addresses[1].data, k2);

  ScriptInfo tr = AnalyzeScript(testing::P2trScript(Bytes(32, 9)), BitcoinTestnet());
  ASSERT_EQ(tr.addresses.size(), 1u);
  EXPECT_EQ(tr.addresses[0].kind, Address::Kind::kWitness);
  EXPECT_EQ(tr.addresses[0].witness_version, 1);
  EXPECT_EQ(tr.addresses[0].data, Bytes(32, 9));
  EXPECT_EQ(tr.addresses[0].text.substr(0, 4), "tb1p");
}

TEST(ClassifyScript, NetworkPrefixes) {
  const Bytes hash = Unhex(kGenesisKeyHash);
  const Bytes p2wpkh = testing::P2wpkhScript(Unhex("751e76e8199196d454941c45d1b3a323f1433bd6"));
  EXPECT_EQ(ScriptAddress(p2wpkh, BitcoinTestnet()), "tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx");
  EXPECT_EQ(ScriptAddress(p2wpkh, BitcoinRegtest()).substr(0, 7), "bcrt1qw");
  // Test networks share the base58 versions 0x6f and 0xc4.
  for (const NetworkParams* net : {&BitcoinTestnet(), &BitcoinRegtest()}) {
    EXPECT_EQ(ScriptAddress(testing::P2pkhScript(hash), *net),
              Base58CheckEncode(0x6f, hash));
    EXPECT_EQ(ScriptAddress(testing::P2shScript(hash), *net), Base58CheckEncode(0xc4, hash));
  }
  EXPECT_EQ(ScriptAddress(testing::P2shScript(hash), BitcoinMainnet()),
            Base58CheckEncode(0x05, hash));
}

TEST(ClassifyScript, NetworkWithoutSegwitHasNoWitnessAddresses) {
  // An empty bech32 prefix means witness scripts are still classified but get no address, while
  // base58 version 0x1e makes key-hash addresses start with 'D'.
  const NetworkParams legacy{"mainnet", 0x1e, 0x16, ""};
  const Bytes hash = Unhex(kGenesisKeyHash);
  ScriptInfo info = AnalyzeScript(testing::P2wpkhScript(hash), legacy);
  EXPECT_EQ(info.type, ScriptClass::kWitnessV0KeyHash);
  EXPECT_TRUE(info.addresses.empty());
  EXPECT_EQ(ScriptAddress(testing::P2pkhScript(hash), legacy)[0], 'D');
  EXPECT_EQ(ScriptAddress(testing::P2pkhScript(hash), legacy), Base58CheckEncode(0x1e, hash));
}

// Only the three names are recognized; "signet" and the empty name give null.
TEST(NetworkParams, ByName) {
  EXPECT_EQ(BitcoinParamsByName("mainnet"), &BitcoinMainnet());
  EXPECT_EQ(BitcoinParamsByName("testnet"), &BitcoinTestnet());
  EXPECT_EQ(BitcoinParamsByName("regtest"), &BitcoinRegtest());
  EXPECT_EQ(BitcoinParamsByName("signet"), nullptr);
  EXPECT_EQ(BitcoinParamsByName(""), nullptr);
  EXPECT_EQ(BitcoinRegtest().bech32_hrp, "bcrt");
  EXPECT_EQ(BitcoinTestnet().bech32_hrp, "tb");
  EXPECT_EQ(BitcoinMainnet().bech32_hrp, "bc");
}

}  // namespace
}  // namespace kiv::chain
