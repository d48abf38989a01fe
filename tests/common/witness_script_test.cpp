/*
 * Checks BtcParseWitnessScript, which picks the script item out of a witness stack and splits it
 * into tokens, each named with its code in parentheses and carrying its pushed data. The script is
 * the second-to-last item, or the third-to-last when the last item is a non-empty annex starting
 * with 0x50. A stack too short to hold a script gives no tokens, and an empty stack gives an
 * error. B, Cat and Text build byte strings, and Flat turns tokens into alternating opcode and
 * data strings for matching.
 */
#include "common/witness_script.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "common/script_opcodes.h"

namespace kiv {
namespace {

// Each int is truncated to a byte.
Bytes B(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) out.push_back(static_cast<uint8_t>(x));
  return out;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes Text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

std::vector<std::string> Flat(const std::vector<WitnessScriptToken>& toks) {
  std::vector<std::string> out;
  for (const auto& t : toks) {
    out.push_back(t.Opcode);
    out.push_back(t.Data);
  }
  return out;
}

// An envelope script: <32-byte key> OP_CHECKSIG OP_0 OP_IF "zorbit" "create" OP_ENDIF.
Bytes EnvelopeScript() {
  // 0x20 pushes the 32 key bytes, then 0xac OP_CHECKSIG, 0x00 OP_0 and 0x63 OP_IF follow. Each
  // 0x06 pushes a 6-byte word, and 0x68 is OP_ENDIF.
  return Cat({B({0x20}), Bytes(32, 0xab), B({0xac, 0x00, 0x63, 0x06}), Text("zorbit"), B({0x06}),
              Text("create"), B({0x68})});
}

TEST(BtcParseWitnessScript, ListsTheScriptItem) {
  // The last item starts with 0xc1, not 0x50, so it is no annex and the envelope before it is the
  // script.
  std::vector<Bytes> witness = {Bytes(64, 0x01), EnvelopeScript(), B({0xc1, 0x02})};
  Result<std::vector<WitnessScriptToken>> r = BtcParseWitnessScript(witness);
  ASSERT_TRUE(r.ok());
  std::string key_hex;
  for (int i = 0; i < 32; ++i) key_hex += "ab";
  // Data of the first token is hex, of later ones raw text.
  EXPECT_THAT(Flat(*r),
              ::testing::ElementsAre("OP_DATA_32(32)", key_hex, "OP_CHECKSIG(172)", "", "OP_0(0)",
                                     "", "OP_IF(99)", "", "OP_DATA_6(6)", "zorbit", "OP_DATA_6(6)",
                                     "create", "OP_ENDIF(104)", ""));
}

TEST(BtcParseWitnessScript, AnnexMovesTheScriptOneBack) {
  // The last item starts with 0x50 and so is an annex, which puts the script (0x51, OP_1) third
  // from the end.
  std::vector<Bytes> witness = {Bytes(64, 0x01), B({0x51}), B({0xc1}), B({0x50, 0x01})};
  Result<std::vector<WitnessScriptToken>> r = BtcParseWitnessScript(witness);
  ASSERT_TRUE(r.ok());
  EXPECT_THAT(Flat(*r), ::testing::ElementsAre("OP_1(81)", ""));
  // Without the annex the second-to-last item is the script.
  r = BtcParseWitnessScript({B({0x00}), B({0x6a, 0x01, 0x41}), B({0xc1})});
  ASSERT_TRUE(r.ok());
  EXPECT_THAT(Flat(*r), ::testing::ElementsAre("OP_RETURN(106)", "", "OP_DATA_1(1)", "A"));
}

TEST(BtcParseWitnessScript, NoScriptItem) {
  Result<std::vector<WitnessScriptToken>> r = BtcParseWitnessScript({B({0x51})});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
  r = BtcParseWitnessScript({B({0x51}), B({0x50})});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
  // An empty last item is no annex: the item before it is the script.
  r = BtcParseWitnessScript({B({0x76, 0xa9}), Bytes{}});
  ASSERT_TRUE(r.ok());
  EXPECT_THAT(Flat(*r), ::testing::ElementsAre("OP_DUP(118)", "", "OP_HASH160(169)", ""));
}

TEST(BtcParseWitnessScript, EmptyWitnessIsAnError) {
  Result<std::vector<WitnessScriptToken>> r = BtcParseWitnessScript({});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "no witness data found");
}

TEST(BtcParseWitnessScript, PushDataForms) {
  // 0x4c takes a one-byte length (2), 0x4d a two-byte little-endian length (0x03 0x00 gives 3),
  // and 0x4e a four-byte length (1).
  const Bytes script = Cat({B({0x4c, 0x02, 0x01, 0x02}), B({0x4d, 0x03, 0x00}), Text("abc"),
                            B({0x4e, 0x01, 0x00, 0x00, 0x00}), Text("z")});
  Result<std::vector<WitnessScriptToken>> r = BtcParseWitnessScript({script, Bytes{0xc0}});
  ASSERT_TRUE(r.ok());
  EXPECT_THAT(Flat(*r), ::testing::ElementsAre("OP_PUSHDATA1(76)", "0102", "OP_PUSHDATA2(77)",
                                               "abc", "OP_PUSHDATA4(78)", "z"));
}

TEST(BtcParseWitnessScript, StopsAtTheFirstMalformedToken) {
  struct Case {
    Bytes script;
    size_t tokens;
  } cases[] = {
      {B({0x51, 0x05, 0x01, 0x02}), 1},              // push of 5 with 2 bytes left
      {B({0x51, 0x52, 0x4c}), 2},                    // PUSHDATA1 without its length
      {B({0x4d, 0x01}), 0},                          // PUSHDATA2 with half a length
      {B({0x4e, 0xff, 0xff, 0xff, 0xff, 0x00}), 0},  // 4 GiB push
      {Bytes{}, 0},
  };
  for (const Case& c : cases) {
    Result<std::vector<WitnessScriptToken>> r = BtcParseWitnessScript({c.script, B({0xc0})});
    // A malformed script still gives an ok result, only with fewer tokens.
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->size(), c.tokens) << HexEncode(c.script);
  }
}

TEST(OpcodeName, TableLandmarks) {
  struct Case {
    int code;
    const char* name;
  } cases[] = {
      {0x00, "OP_0"},
      {0x01, "OP_DATA_1"},
      {0x4b, "OP_DATA_75"},
      {0x4c, "OP_PUSHDATA1"},
      {0x4d, "OP_PUSHDATA2"},
      {0x4e, "OP_PUSHDATA4"},
      {0x4f, "OP_1NEGATE"},
      {0x50, "OP_RESERVED"},
      {0x51, "OP_1"},
      {0x60, "OP_16"},
      {0x61, "OP_NOP"},
      {0x6a, "OP_RETURN"},
      {0x87, "OP_EQUAL"},
      {0x89, "OP_RESERVED1"},
      {0xa9, "OP_HASH160"},
      {0xac, "OP_CHECKSIG"},
      {0xae, "OP_CHECKMULTISIG"},
      {0xb0, "OP_NOP1"},
      {0xb1, "OP_CHECKLOCKTIMEVERIFY"},
      {0xb2, "OP_CHECKSEQUENCEVERIFY"},
      {0xb9, "OP_NOP10"},
      {0xba, "OP_CHECKSIGADD"},
      {0xbb, "OP_UNKNOWN187"},
      {0xf9, "OP_UNKNOWN249"},
      {0xfa, "OP_SMALLINTEGER"},
      {0xfb, "OP_PUBKEYS"},
      {0xfc, "OP_UNKNOWN252"},
      {0xfd, "OP_PUBKEYHASH"},
      {0xfe, "OP_PUBKEY"},
      {0xff, "OP_INVALIDOPCODE"},
  };
  for (const Case& c : cases) EXPECT_EQ(OpcodeName(static_cast<uint8_t>(c.code)), c.name);
  // Every code has its own name.
  std::set<std::string_view> names;
  // Unnamed codes get their number, as in 0xbb giving OP_UNKNOWN187, so all 256 names can be
  // distinct.
  for (int c = 0; c < 256; ++c) names.insert(OpcodeName(static_cast<uint8_t>(c)));
  EXPECT_EQ(names.size(), 256u);
  EXPECT_EQ(names.count("Unkonw"), 0u);
}

}  // namespace
}  // namespace kiv
