/*
 * Exercises ConvertFromBitcoin, EncodeIDAddress and the Base58Check and Bech32 decoders they rest
 * on, comparing outputs and exact status messages. Legacy inputs are built with Base58CheckEncode
 * from fixed payloads under several version bytes, and segwit inputs with bech32::EncodeSegwit.
 * This lets each test show that the chain prefix or version byte is dropped and only the payload
 * kind picks the result. Convert folds a failure into an "error: " string, so the success and the
 * failure tables compare the same way.
 */
#include "idaddress/idaddress.h"

#include <gtest/gtest.h>

#include "common/base58.h"
#include "common/bech32.h"

namespace kiv::idaddress {
namespace {

Bytes Hex(std::string_view h) {
  // Used only on literal hex in this file; a decode failure is not handled here.
  return HexDecode(h).value();
}

const Bytes kKeyHash = Hex("77bff20c60e522dfaa3350c39b030a5d004e839a");
const Bytes kScriptHashBytes = Hex("89abcdefabbaabbaabbaabbaabbaabbaabbaabba");
const Bytes kProgram20 = Hex("751e76e8199196d454941c45d1b3a323f1433bd6");
const Bytes kProgram32 = Hex("1863143c14c5166804bd19203356da136c985678cd4d27a1b8c6329604903262");
const Bytes kTaprootKey = Hex("79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");

std::string Convert(const std::string& address) {
  Result<std::string> r = ConvertFromBitcoin(address);
  // The "error: " prefix lets one EXPECT_EQ cover both outcomes and keeps an error text from ever
  // matching an expected address.
  return r.ok() ? *r : "error: " + r.status().message();
}

// One 20-byte key hash under three different version bytes must give one result: the version byte
// selects the payload kind, and nothing of the chain survives in the output.
TEST(ConvertFromBitcoin, LegacyKeyHashIsTheSameOnEveryChain) {
  const std::string want = "idq1w7llyrrqu53dl23n2rpekqc2t5qyaqu6508gdu";
  EXPECT_EQ(Convert("1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2"), want);  // Bitcoin
  EXPECT_EQ(Convert(Base58CheckEncode(0x1e, kKeyHash)), want);     // Dogecoin
  EXPECT_EQ(Convert(Base58CheckEncode(0x6f, kKeyHash)), want);     // testnet
  // Pins the output length for a 20-byte payload at 42 characters.
  EXPECT_EQ(want.size(), 42u);
}

TEST(ConvertFromBitcoin, LegacyScriptHash) {
  const std::string want = "idp13x4ummath24m42a64wa2hw4th24m42a6q5weth";
  // Three script-hash version bytes, each expected to give the same idp1 address.
  for (uint8_t v : {0x05, 0x16, 0xc4})
    EXPECT_EQ(Convert(Base58CheckEncode(v, kScriptHashBytes)), want);
}

// Upper-case input and the tb prefix give the same output as bc. The 32-byte v0 program and the v1
// program get their own prefixes, idr1 and idt1, instead of idz1.
TEST(ConvertFromBitcoin, SegwitAndTaproot) {
  EXPECT_EQ(Convert("bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4"),
            "idz1w508d6qejxtdg4y5r3zarvary0c5xw7knur32q");
  EXPECT_EQ(Convert("BC1QW508D6QEJXTDG4Y5R3ZARVARY0C5XW7KV8F3T4"),
            "idz1w508d6qejxtdg4y5r3zarvary0c5xw7knur32q");
  EXPECT_EQ(Convert("tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx"),
            "idz1w508d6qejxtdg4y5r3zarvary0c5xw7knur32q");
  EXPECT_EQ(Convert("bc1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3qccfmv3"),
            "idr1rp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3qlyudvs");
  EXPECT_EQ(Convert("bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqzk5jj0"),
            "idt10xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqlw6nky");
}

// The rows cover an unsupported hrp, an unknown version byte, a wrong payload length for a known
// one, bad v0 and v1 program lengths, and witness version 2. They also cover a Base58 string with
// a broken checksum, which surfaces as an unsupported format rather than a checksum error, and
// inputs that match no format at all.
TEST(ConvertFromBitcoin, Errors) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"bcrt1qw508d6qejxtdg4y5r3zarvary0c5xw7kygt080", "unsupported network: bcrt"},
      {Base58CheckEncode(0x30, kKeyHash), "unsupported version byte: 0x30"},
      {Base58CheckEncode(0x00, Bytes(19, 1)),
       "invalid data length for version 0: expected 20, got 19"},
      {bech32::EncodeSegwit("bc", 0, Bytes(25, 0)), "invalid witness v0 program length: 25"},
      {bech32::EncodeSegwit("bc", 1, kProgram20), "invalid taproot program length: 20"},
      {bech32::EncodeSegwit("bc", 2, Bytes(16, 7)), "unsupported witness version: 2"},
      {"1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN3",
       "unsupported address format: "
       "1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN3"},
      {"hello", "unsupported address format: hello"},
      {"", "unsupported address format: "},
  };
  // Streaming c.in names the failing row, since the table has no other label.
  for (const Case& c : cases) EXPECT_EQ(Convert(c.in), "error: " + c.want) << c.in;
}

TEST(EncodeIDAddress, VersionsAndLengths) {
  EXPECT_EQ(EncodeIDAddress(kWitnessKeyHash, kProgram20).value(),
            "idz1w508d6qejxtdg4y5r3zarvary0c5xw7knur32q");
  // The multisig payload is m and n followed by n 33-byte keys. Here m=1 and n=2, and the keys are
  // 0x02 then 32×0x11 and 0x03 then 32×0x22, so the payload is 2 + 2×33 = 68 bytes, the length the
  // {1, 2, 3} error row expects.
  Bytes multisig = {1, 2};
  multisig.push_back(2);
  multisig.insert(multisig.end(), 32, 0x11);
  multisig.push_back(3);
  multisig.insert(multisig.end(), 32, 0x22);
  EXPECT_EQ(
      EncodeIDAddress(kMultisig, multisig).value(),
      "idy1qypqyyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3qv3zyg3zyg3zyg3zyg3zyg3zyg3z"
      "yg3zyg3zyg3zyg3zyg3zyg3zywckhta");

  // Versions 6 and 255 are out of range. Versions 0, 1 and 2 need 20 bytes, while 3 and 5 need 32.
  // The multisig rows show that m must be at least 1 and not above n, that n=16 is refused, and
  // that m and n are checked before the total length: {0, 1} fails on its parameters, not its
  // length.
  struct Case {
    AddressVersion v;
    Bytes payload;
    const char* want;
  } cases[] = {
      {6, kProgram20, "invalid version: 6"},
      {255, kProgram20, "invalid version: 255"},
      {kPubKeyHash, Bytes(21, 0), "invalid data length for version 0: expected 20, got 21"},
      {kScriptHash, Bytes(), "invalid data length for version 1: expected 20, got 0"},
      {kWitnessKeyHash, kProgram32, "invalid data length for version 2: expected 20, got 32"},
      {kWitnessScriptHash, kProgram20, "invalid data length for version 3: expected 32, got 20"},
      {kTaproot, Bytes(33, 0), "invalid data length for version 5: expected 32, got 33"},
      {kMultisig, Bytes{1}, "invalid multisig data: too short"},
      {kMultisig, Bytes{0, 1}, "invalid multisig parameters: m=0, n=1"},
      {kMultisig, Bytes{2, 1}, "invalid multisig parameters: m=2, n=1"},
      {kMultisig, Bytes{1, 16}, "invalid multisig parameters: m=1, n=16"},
      {kMultisig, Bytes{1, 2, 3}, "invalid multisig data length: expected 68, got 3"},
  };
  for (const Case& c : cases) {
    Result<std::string> r = EncodeIDAddress(c.v, c.payload);
    // ASSERT rather than EXPECT, because reading status() of a row that succeeded would compare
    // nothing useful.
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_EQ(r.status().message(), c.want);
  }
}

TEST(Base58CheckDecode, Errors) {
  // '0', 'O', 'I' and 'l' all lie outside the Base58 alphabet.
  EXPECT_EQ(Base58CheckDecode("0OIl").status().message(), "invalid base58 string");
  // "1111" decodes to four zero bytes, as the Base58Decode check below implies. That is too few to
  // hold a version byte and a checksum, so it fails before any checksum test.
  EXPECT_EQ(Base58CheckDecode("").status().message(), "decoded data too short");
  EXPECT_EQ(Base58CheckDecode("1111").status().message(), "decoded data too short");
  // Changing the last character of a valid address breaks only its checksum.
  EXPECT_EQ(Base58CheckDecode("1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN3").status().message(),
            "checksum mismatch");
  Result<Base58Check> ok = Base58CheckDecode("1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->version, 0);
  EXPECT_EQ(ok->payload, kKeyHash);
  // Unlike the checked form, plain Base58Decode accepts empty input, and each leading '1' becomes
  // one zero byte.
  EXPECT_EQ(Base58Decode("").value(), Bytes{});
  EXPECT_EQ(Base58Decode("11").value(), (Bytes{0, 0}));
}

TEST(Bech32Decode, Fields) {
  // A v1 address decodes to its hrp, witness version 1, the 32-byte program and the bech32m
  // variant.
  Result<Bech32Address> a =
      Bech32Decode("bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqzk5jj0");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->hrp, "bc");
  EXPECT_EQ(a->witness_version, 1);
  EXPECT_EQ(a->program, kTaprootKey);
  EXPECT_EQ(a->variant, Bech32Variant::kBech32m);
  // Mixed case is lower-cased rather than refused.
  a = Bech32Decode("bc1qW508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->variant, Bech32Variant::kBech32);
  EXPECT_EQ(a->program, kProgram20);
}

TEST(Bech32Decode, Errors) {
  // p20 is the 32-character program part of the valid v0 address above (32×5 = 160 bits, 20
  // bytes); rows append different tails to it to hit one rule each.
  const std::string p20 = "w508d6qejxtdg4y5r3zarvary0c5xw7k";
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"bc1" + std::string(88, 'q'), "invalid bech32 address format"},  // 91 characters
      {"1qqqqqqqq", "invalid bech32 address format"},                   // empty hrp
      {"bcqqqqqqq", "invalid bech32 address format"},                   // no separator
      {"bc1qqqqq", "invalid bech32 address format"},                    // 5 after the "1"
      {"bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3tb", "invalid bech32 character"},
      {"bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t5", "invalid bech32 checksum"},
      {bech32::Encode("bc", {}, bech32::Variant::kBech32), "invalid bech32 data length"},
      {"bc1q" + p20 + "ptpr5c5", "invalid padding"},
      {"bc1qqy8463jg", "invalid witness program length"},
      {"bc1q9zpgru", "invalid witness program length"},
      {"bc1q" + p20 + "emeawh", "witness version 0 must use bech32"},
      {"bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqh2y7hd",
       "witness version 1+ must use bech32m"},
  };
  for (const Case& c : cases) {
    Result<Bech32Address> r = Bech32Decode(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.status().message(), c.want) << c.in;
  }
  // A 90-character text is still inspected (and here fails on its checksum instead).
  EXPECT_EQ(Bech32Decode("bc1" + std::string(87, 'q')).status().message(),
            "invalid bech32 checksum");
}

}  // namespace
}  // namespace kiv::idaddress
