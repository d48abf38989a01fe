/*
 * Checks two things: that decimal amount text is turned into 64-bit base units with eight decimal
 * places, and that rapidjson documents of node replies are parsed into TxInfo, BlockInfo and
 * mempool entries. The transaction test parses the same JSON twice, once with numbers kept as text
 * and once as doubles, and both runs must give identical fields. Bad input is expected as a
 * kCorruption status whose message spells out the path to the bad field, such as vin[0] or
 * vout[0]: scriptPubKey.
 */
#include "rpc/replies.h"

#include <gtest/gtest.h>

namespace kiv::rpc {
namespace {

// Every unit is 1e-8, so 1.15 becomes 115000000. Digits past the eighth are dropped rather than
// rounded, in both signs. An exponent is applied before scaling, so 1.5E+2 is 150 whole units. The
// last two cases are exactly INT64_MAX and INT64_MIN.
TEST(AmountTest, DecimalTextToBaseUnits) {
  struct Case {
    std::string text;
    int64_t units;
  };
  const std::vector<Case> cases = {
      {"0", 0},
      {"0.29000000", 29000000},
      {"0.29", 29000000},
      {"1.15", 115000000},
      {"20999999.97690000", 2099999997690000},
      {"0.00000001", 1},
      {"0.000000019", 1},  // past the eighth decimal: truncated
      {"-0.000000019", -1},
      {"-12.5", -1250000000},
      {"1e-8", 1},
      {"1.5E+2", 15000000000},
      {"92233720368.54775807", 9223372036854775807},
      {"-92233720368.54775808", INT64_MIN},
  };
  for (const Case& k : cases) {
    Result<int64_t> got = AmountToBaseUnits(k.text);
    ASSERT_TRUE(got.ok()) << k.text << ": " << got.status().message();
    EXPECT_EQ(*got, k.units) << k.text;
  }
  // These are refused: empty or sign-only text, a dot with no digits on one side, an exponent with
  // no digits, trailing characters, hexadecimal, a value one past INT64_MAX, and an exponent far
  // too large to fit.
  for (const char* bad :
       {"", "-", "abc", "1.", ".5", "1e", "1x", "92233720368.54775808", "1e99999", "0x10"}) {
    EXPECT_FALSE(AmountToBaseUnits(bad).ok()) << bad;
  }
}

// Parses json into a document and hands it to ParseTxInfo. With numbers_as_text set, rapidjson
// keeps every number as its source text, so ParseTxInfo must read integers and amounts in either
// representation.
Result<TxInfo> ParseTx(const std::string& json, bool numbers_as_text) {
  rapidjson::Document doc;
  if (numbers_as_text) {
    doc.Parse<rapidjson::kParseNumbersAsStringsFlag>(json.c_str());
  } else {
    doc.Parse(json.c_str());
  }
  return ParseTxInfo(doc);
}

// An older node's form: "addresses" lists and no witness fields.
const char* kLegacyTx = R"({"txid":"aa","version":1,"size":226,"locktime":0,
  "vin":[{"txid":"bb","vout":3,"scriptSig":{"asm":"","hex":"4730"},"sequence":4294967295}],
  "vout":[{"value":0.57000000,"n":0,"scriptPubKey":{"hex":"76a9","reqSigs":1,
           "type":"pubkeyhash","addresses":["DAddr"]}},
          {"value":12,"n":1,"scriptPubKey":{"hex":"a914","type":"scripthash"}}]})";

TEST(RepliesTest, ReadsTransactionsWithNumbersAsTextOrNumbers) {
  for (bool as_text : {true, false}) {
    Result<TxInfo> tx = ParseTx(kLegacyTx, as_text);
    ASSERT_TRUE(tx.ok()) << tx.status().message();
    EXPECT_EQ(tx->size, 226);
    ASSERT_EQ(tx->vin.size(), 1u);
    EXPECT_EQ(tx->vin[0].txid, "bb");
    EXPECT_EQ(tx->vin[0].vout, 3u);
    EXPECT_EQ(tx->vin[0].script_sig_hex, "4730");
    EXPECT_EQ(tx->vin[0].sequence, 4294967295u);
    EXPECT_FALSE(tx->vin[0].IsCoinbase());
    ASSERT_EQ(tx->vout.size(), 2u);
    // 0.57 has no exact binary double, so this checks that the parser still yields exactly
    // 57000000 in both modes. The bare integer 12 in the second output must likewise scale to
    // 1200000000.
    EXPECT_EQ(tx->vout[0].value, 57000000) << "as text: " << as_text;
    EXPECT_EQ(tx->vout[0].addresses, std::vector<std::string>{"DAddr"});
    EXPECT_EQ(tx->vout[1].value, 1200000000);
    // The second output has no addresses field, and that leaves an empty list rather than an
    // error.
    EXPECT_TRUE(tx->vout[1].addresses.empty());
  }
}

// Each document is wrong in one place. The expected message shows how the path is built: an index
// prefix for an array element, then the sub-object name, then the field. A negative vout is
// reported as out of range, not as a type error.
TEST(RepliesTest, WronglyTypedFieldsAreErrors) {
  struct Case {
    std::string json;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"txid":5})", "field \"txid\": expected a string"},
      {R"({"size":"big"})", "field \"size\": expected an integer"},
      {R"({"vin":{}})", "field \"vin\": expected an array"},
      {R"({"vin":[{"vout":-1}]})", "vin[0]: field \"vout\": out of range"},
      {R"({"vout":[{"value":"x"}]})", "vout[0]: field \"value\": amount \"x\": not a number"},
      {R"({"vout":[{"scriptPubKey":{"addresses":[1]}}]})",
       "vout[0]: scriptPubKey: field \"addresses\": expected an array of strings"},
      {R"([1])", "expected an object"},
  };
  for (const Case& k : cases) {
    Result<TxInfo> tx = ParseTx(k.json, false);
    ASSERT_FALSE(tx.ok()) << k.json;
    EXPECT_EQ(tx.status().message(), k.error) << k.json;
    EXPECT_EQ(tx.status().code(), StatusCode::kCorruption);
  }
}

// A missing field such as weight, and a null previousblockhash, both leave the defaults of zero
// and the empty string.
TEST(RepliesTest, AbsentFieldsStayZero) {
  rapidjson::Document doc;
  doc.Parse(R"({"hash":"h","height":7,"tx":[],"previousblockhash":null})");
  Result<BlockInfo> b = ParseBlockInfo(doc);
  ASSERT_TRUE(b.ok()) << b.status().message();
  EXPECT_EQ(b->hash, "h");
  EXPECT_EQ(b->height, 7);
  EXPECT_EQ(b->weight, 0);
  EXPECT_EQ(b->previousblockhash, "");
  EXPECT_TRUE(b->tx.empty());
}

// The fee is taken from either a top-level fee or fees.base, and both are converted to base units:
// 0.0000025 becomes 250.
TEST(RepliesTest, MempoolEntryFeeFromEitherField) {
  rapidjson::Document doc;
  doc.Parse(R"({"vsize":141,"fee":0.00000141})");
  EXPECT_EQ(ParseMempoolEntry(doc)->fee, 141);
  doc.Parse(R"({"vsize":141,"fees":{"base":0.0000025}})");
  EXPECT_EQ(ParseMempoolEntry(doc)->fee, 250);
}

}  // namespace
}  // namespace kiv::rpc
