/*
 * Checks the JSON form of the pin records: `json::Encode` must write every key in a fixed order
 * with fixed value forms, and `json::Decode` must read that text back into an equal record.
 * `KeysOf` extracts top-level key order from encoded text, and `FilledPin` builds a record where
 * every field differs from its default. The remaining tests pin down edge cases: unset versus
 * empty lists, a `seenTime` key dropped at zero, decimals read without losing digits, unknown keys
 * skipped and wrongly typed values rejected with the key named. Smaller records are compared
 * against exact expected text.
 */
#include "pin/records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

namespace kiv::pin {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Returns the top-level member names in the order rapidjson stored them, which is the order they
// appear in the text. A parse failure or a non-object root gives an empty list, so an ordering
// check fails on a count mismatch instead of crashing.
std::vector<std::string> KeysOf(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse(text.data(), text.size());
  std::vector<std::string> keys;
  if (!doc.IsObject()) return keys;
  for (auto m = doc.MemberBegin(); m != doc.MemberEnd(); ++m)
    keys.emplace_back(m->name.GetString());
  return keys;
}

// Every field gets a non-default value, so a key the encoder skips or a field the decoder leaves
// unread breaks the round trip. Extremes are included: -1 for the signed number, 4294967295 for
// `TxInIndex`, 18446744073709551615 for `Offset`, a negative decimal, and text with quotes and
// multi-byte UTF-8.
PinInscription FilledPin() {
  PinInscription p;
  p.Id = "ab12i0";
  p.Number = -1;
  p.Zorbit = "z";
  p.Address = "addr";
  p.CreateAddress = "creator-addr";
  p.CreateZorbit = "cz";
  p.GlobalZorbit = "idq1xyz";
  p.InitialOwner = "owner";
  p.Output = "ab12:0";
  p.OutputValue = 546;
  p.Timestamp = 1700000000;
  p.SeenTime = 1700000005;
  p.GenesisFee = 0;
  p.GenesisHeight = 844450;
  p.GenesisTransaction = "ab12";
  p.TxIndex = 7;
  p.TxInIndex = 4294967295u;
  p.Offset = 18446744073709551615ull;
  p.Location = "ab12:0:0";
  p.Operation = "create";
  p.Path = "/info/name";
  p.ParentPath = "/info";
  p.OriginalPath = "/info/name";
  p.Encryption = "0";
  p.Version = "1.0.0";
  p.ContentType = "text/plain";
  p.ContentTypeDetect = "text/plain; charset=utf-8";
  // Contains a zero byte and 0xff, so the encoder cannot treat the body as a C string or as UTF-8
  // text.
  p.ContentBody = Bytes{'h', 'i', 0, 0xff};
  p.ContentLength = 4;
  p.ContentSummary = "hi \"quoted\" \xe4\xbd\xa0";
  // Set but empty, which is distinct from unset: it encodes as [] rather than null.
  p.OriginalContentBody = Bytes{};
  p.OriginalContentSummary = "";
  p.Status = kPinStatusMeltdown;
  p.OriginalId = "";
  p.IsTransfered = true;
  p.Preview = "";
  p.Content = "";
  p.Pop = "0001234";
  p.PopLv = 2;
  p.PoPScore = Decimal::Parse("12.5").value();
  p.PoPScoreV1 = Decimal::Parse("-0.0001").value();
  p.ChainName = "btc";
  p.DataValue = 9;
  p.Vyn20MintId = std::vector<std::string>{};
  p.Host = "";
  p.Blocked = true;
  p.IsRecommended = true;
  p.ModifyHistory = std::vector<std::string>{"a", "b"};
  return p;
}

// Key names cannot be derived from field names. `CreateAddress` becomes "creator", two keys use
// snake_case, and the order is fixed, so a reordered writer fails this test.
TEST(PinInscriptionJson, WritesEveryKeyInOrder) {
  const std::string text = json::Encode(FilledPin());
  EXPECT_THAT(KeysOf(text), ElementsAreArray<std::string>({"id",
                                                           "number",
                                                           "zorbit",
                                                           "address",
                                                           "creator",
                                                           "createZorbit",
                                                           "globalZorbit",
                                                           "initialOwner",
                                                           "output",
                                                           "outputValue",
                                                           "timestamp",
                                                           "seenTime",
                                                           "genesisFee",
                                                           "genesisHeight",
                                                           "genesisTransaction",
                                                           "txIndex",
                                                           "txInIndex",
                                                           "offset",
                                                           "location",
                                                           "operation",
                                                           "path",
                                                           "parentPath",
                                                           "originalPath",
                                                           "encryption",
                                                           "version",
                                                           "contentType",
                                                           "contentTypeDetect",
                                                           "contentBody",
                                                           "contentLength",
                                                           "contentSummary",
                                                           "originalContentBody",
                                                           "originalContentSummary",
                                                           "status",
                                                           "originalId",
                                                           "isTransfered",
                                                           "preview",
                                                           "content",
                                                           "pop",
                                                           "popLv",
                                                           "popScore",
                                                           "popScoreV1",
                                                           "chainName",
                                                           "dataValue",
                                                           "vyn20MintId",
                                                           "host",
                                                           "blocked",
                                                           "is_recommended",
                                                           "modify_history"}));
}

// Decoding must give an equal record, and re-encoding must give byte-identical text, so encoding
// is deterministic and decoding drops nothing.
TEST(PinInscriptionJson, RoundTripsEveryValue) {
  const PinInscription p = FilledPin();
  const std::string text = json::Encode(p);
  Result<PinInscription> back = json::Decode<PinInscription>(text);
  ASSERT_TRUE(back.ok()) << back.status().message();
  EXPECT_EQ(*back, p);
  EXPECT_EQ(json::Encode(*back), text);
}

TEST(PinInscriptionJson, ValueForms) {
  const std::string text = json::Encode(FilledPin());
  // A non-empty byte body is written as a base64 string.
  EXPECT_THAT(text, ::testing::HasSubstr(R"("contentBody":"aGkA/w==")"));
  // Decimals are written as quoted strings, sign and trailing digits intact.
  EXPECT_THAT(text, ::testing::HasSubstr(R"("popScore":"12.5","popScoreV1":"-0.0001")"));
  // Status is written as a plain signed integer; `kPinStatusMeltdown` comes out as -2.
  EXPECT_THAT(text, ::testing::HasSubstr(R"("status":-2)"));
  // The largest uint64 is written as a bare integer with all 20 digits, with no rounding through a
  // double.
  EXPECT_THAT(text, ::testing::HasSubstr(R"("offset":18446744073709551615)"));
  EXPECT_THAT(text, ::testing::HasSubstr(R"("modify_history":["a","b"])"));
}

// Optional lists carry three states. Unset writes null, set but empty writes [], and decoding
// keeps the two apart. A default decimal writes as the string "0".
TEST(PinInscriptionJson, NeverFilledListsAreNullAndEmptyListsAreBrackets) {
  PinInscription p;
  std::string text = json::Encode(p);
  EXPECT_THAT(text, ::testing::HasSubstr(R"("contentBody":null)"));
  EXPECT_THAT(text, ::testing::HasSubstr(R"("originalContentBody":null)"));
  EXPECT_THAT(text, ::testing::HasSubstr(R"("vyn20MintId":null)"));
  EXPECT_THAT(text, ::testing::HasSubstr(R"("modify_history":null)"));
  EXPECT_THAT(text, ::testing::HasSubstr(R"("popScore":"0")"));

  p.ContentBody = Bytes{};
  p.Vyn20MintId = std::vector<std::string>{};
  text = json::Encode(p);
  EXPECT_THAT(text, ::testing::HasSubstr(R"("contentBody":[])"));
  EXPECT_THAT(text, ::testing::HasSubstr(R"("vyn20MintId":[])"));

  Result<PinInscription> back = json::Decode<PinInscription>(text);
  ASSERT_TRUE(back.ok());
  ASSERT_TRUE(back->ContentBody.has_value());
  EXPECT_TRUE(back->ContentBody->empty());
  ASSERT_TRUE(back->Vyn20MintId.has_value());
  EXPECT_FALSE(back->OriginalContentBody.has_value());
  EXPECT_FALSE(back->ModifyHistory.has_value());
}

// `seenTime` is the only key here that disappears at zero. When set, it sits directly after
// `timestamp`, as the expected substring with its trailing comma shows.
TEST(PinInscriptionJson, SeenTimeOmittedWhenZero) {
  PinInscription p;
  EXPECT_THAT(KeysOf(json::Encode(p)), ::testing::Not(::testing::Contains("seenTime")));
  p.SeenTime = 5;
  EXPECT_THAT(json::Encode(p), ::testing::HasSubstr(R"("timestamp":0,"seenTime":5,)"));
}

// Decimal fields accept both JSON strings and JSON numbers. The string "1e2" normalises to "100",
// and the number 0.1 stays "0.1" instead of picking up binary rounding digits.
TEST(PinInscriptionJson, ReadsDecimalsFromStringsAndNumbers) {
  Result<PinInscription> p =
      json::Decode<PinInscription>(R"({"popScore":"8.0123","popScoreV1":12.25,"dataValue":3})");
  ASSERT_TRUE(p.ok()) << p.status().message();
  EXPECT_EQ(p->PoPScore.String(), "8.0123");
  EXPECT_EQ(p->PoPScoreV1.String(), "12.25");
  p = json::Decode<PinInscription>(R"({"popScore":16,"popScoreV1":"1e2"})");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->PoPScore.String(), "16");
  EXPECT_EQ(p->PoPScoreV1.String(), "100");
  p = json::Decode<PinInscription>(R"({"popScore":0.1})");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->PoPScore.String(), "0.1");
}

// Decimal values are taken from the number's digits as written, so a 30-digit integer part or
// 0.30000000000000004 survives unchanged. Numbers inside unknown keys ("future", "skip") are
// parsed past and do not disturb decoding.
TEST(PinInscriptionJson, DecimalNumbersKeepEveryDigit) {
  Result<PinInscription> p = json::Decode<PinInscription>(
      R"({"future":[1.5,{"x":2.5e3}],"popScore":123456789012345678901234567890.123456789,)"
      R"("skip":-7.0,"popScoreV1":0.30000000000000004,"dataValue":1})");
  ASSERT_TRUE(p.ok()) << p.status().message();
  EXPECT_EQ(p->PoPScore.String(), "123456789012345678901234567890.123456789");
  EXPECT_EQ(p->PoPScoreV1.String(), "0.30000000000000004");
  p = json::Decode<PinInscription>(R"({"popScore":1E-30,"popScoreV1":98765432109876543210})");
  ASSERT_TRUE(p.ok()) << p.status().message();
  EXPECT_EQ(p->PoPScore.String(), "0.000000000000000000000000000001");
  EXPECT_EQ(p->PoPScoreV1.String(), "98765432109876543210");
  // Integers beyond 64 bits are not integers for integer fields.
  EXPECT_FALSE(json::Decode<PinInscription>(R"({"number":98765432109876543210})").ok());
  // An exponent form is not accepted for an integer field, even when its value is whole.
  EXPECT_FALSE(json::Decode<PinInscription>(R"({"number":1e2})").ok());
}

// Unknown keys of any shape are ignored, and keys that are absent leave plain fields at zero and
// optional fields unset.
TEST(PinInscriptionJson, IgnoresUnknownKeysAndKeepsMissingOnesAtZero) {
  Result<PinInscription> p =
      json::Decode<PinInscription>(R"({"id":"x","future":{"a":[1,2]},"extra":null})");
  ASSERT_TRUE(p.ok()) << p.status().message();
  EXPECT_EQ(p->Id, "x");
  EXPECT_EQ(p->GenesisHeight, 0);
  EXPECT_FALSE(p->ContentBody.has_value());
}

// Each case supplies one badly typed value. The error message must name the key, so a maintainer
// can find the failing field. Out-of-range values count as wrong types: 4294967296 for `status`,
// negative numbers for unsigned fields, 256 inside a byte array.
TEST(PinInscriptionJson, WrongTypesAreErrors) {
  struct Case {
    const char* text;
    const char* key;
  } cases[] = {
      {R"({"id":5})", "id"},
      {R"({"number":"5"})", "number"},
      {R"({"number":1.5})", "number"},
      {R"({"status":4294967296})", "status"},
      {R"({"txInIndex":-1})", "txInIndex"},
      {R"({"offset":-1})", "offset"},
      {R"({"blocked":1})", "blocked"},
      {R"({"contentBody":"not base64!"})", "contentBody"},
      {R"({"contentBody":[1,256]})", "contentBody"},
      {R"({"contentBody":{}})", "contentBody"},
      {R"({"popScore":"abc"})", "popScore"},
      {R"({"popScore":true})", "popScore"},
      {R"({"modify_history":"a"})", "modify_history"},
      {R"({"modify_history":["a",1]})", "modify_history"},
  };
  for (const Case& c : cases) {
    Result<PinInscription> p = json::Decode<PinInscription>(c.text);
    ASSERT_FALSE(p.ok()) << c.text;
    EXPECT_THAT(p.status().message(), ::testing::HasSubstr(c.key)) << c.text;
  }
  // A non-object root, truncated text and empty input all fail instead of producing a default
  // record.
  EXPECT_FALSE(json::Decode<PinInscription>("[1]").ok());
  EXPECT_FALSE(json::Decode<PinInscription>("{\"id\":").ok());
  EXPECT_FALSE(json::Decode<PinInscription>("").ok());
}

// An explicit null is not a type error for plain fields; the field keeps its zero value.
TEST(PinInscriptionJson, NullLeavesPlainFieldsAtZero) {
  Result<PinInscription> p = json::Decode<PinInscription>(R"({"id":null,"number":null})");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->Id, "");
}

// The aggregate initialiser order matches the key order of the expected text, and the one-byte
// body is written as base64.
TEST(PersonalInformationNodeJson, KeysAndRoundTrip) {
  PersonalInformationNode n{"create", "/info/name", "0", "1.0", "text/plain", Bytes{'x'},
                            1,        "/info",      true};
  const std::string text = json::Encode(n);
  EXPECT_EQ(text, R"({"operation":"create","path":"/info/name","encryption":"0","cersion":"1.0",)"
                  R"("contentType":"text/plain","contentBody":"eA==","contentLength":1,)"
                  R"("parentPath":"/info","protocols":true})");
  Result<PersonalInformationNode> back = json::Decode<PersonalInformationNode>(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, n);
}

// Height -1 checks that negative values survive. With `SeenTime` at zero the key is absent. Once
// set, it is appended as the last key, unlike `PinInscription`, where it follows `timestamp`.
TEST(PinMsgJson, KeysAndSeenTime) {
  PinMsg m;
  m.CreateAddress = "c";
  m.Height = -1;
  EXPECT_THAT(KeysOf(json::Encode(m)),
              ElementsAreArray<std::string>({"content", "number", "operation", "height", "id",
                                             "type", "path", "zorbit", "pop", "popLv", "chainName",
                                             "address", "creator", "initialOwner", "timestamp"}));
  m.SeenTime = 9;
  const std::string text = json::Encode(m);
  EXPECT_EQ(KeysOf(text).back(), "seenTime");
  Result<PinMsg> back = json::Decode<PinMsg>(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, m);
}

// Only a few fields are set; the rest still have to appear as keys, in this order and with this
// exact casing, and must round-trip at their defaults.
TEST(ZorbitInfoJson, KeysAndRoundTrip) {
  ZorbitInfo z;
  z.ChainName = "doge";
  z.ChatPubKey = "02ab";
  z.ChatPubKeyId = "tx1i0";
  z.FollowCount = 3;
  const std::string text = json::Encode(z);
  EXPECT_THAT(KeysOf(text),
              ElementsAreArray<std::string>(
                  {"chainName",  "number",      "pinId",        "zorbit", "name",
                   "nameId",     "address",     "globalZorbit", "avatar", "avatarId",
                   "nftAvatar",  "nftAvatarId", "bio",          "bioId",  "soulbondToken",
                   "isInit",     "followCount", "pdv",          "fdv",    "background",
                   "chatpubkey", "chatpubkeyId"}));
  Result<ZorbitInfo> back = json::Decode<ZorbitInfo>(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, z);
}

// Each expected text follows the aggregate's member order. A default `BlockMsg` writes its vector
// as null. The notification time needs more than 32 bits and is written exactly. `PinCount` uses a
// capitalised "Pin" key.
TEST(SmallRecordsJson, ExactText) {
  EXPECT_EQ(json::Encode(PinTransferInfo{"a", "t:1", 546, 2, "t:1:0", "f", true}),
            R"({"address":"a","output":"t:1","outputValue":546,"offset":2,"location":"t:1:0",)"
            R"("fromAddress":"f","isMeltdown":true})");
  EXPECT_EQ(json::Encode(PinTransferHistory{"p", 10, -1, "", "t:1:0", "btc", "f", "t"}),
            R"({"pinId":"p","transferTime":10,"transferHeight":-1,"transferBlock":"",)"
            R"("transferTx":"t:1:0","chainName":"btc","fromAddress":"f","toAddress":"t"})");
  EXPECT_EQ(json::Encode(BlockMsg{"h", "m", "2024-01-02 03:04:05", 10, 20, 1,
                                  std::vector<std::string>{"tx"}}),
            R"({"blockHash":"h","target":"m","timestamp":"2024-01-02 03:04:05","size":10,)"
            R"("weight":20,"transactionNum":1,"transaction":["tx"]})");
  EXPECT_EQ(json::Encode(BlockMsg{}), R"({"blockHash":"","target":"","timestamp":"","size":0,)"
                                      R"("weight":0,"transactionNum":0,"transaction":null})");
  EXPECT_EQ(json::Encode(NotifcationData{1, "like", "p", "a", "h", "btc", "q", 1700000000123, "x"}),
            R"({"notifcationId":1,"notifcationType":"like","fromPinId":"p","fromAddress":"a",)"
            R"("fromPinHost":"h","fromPinChain":"btc","notifcationPin":"q",)"
            R"("notifcationTime":1700000000123,"notifcationHost":"x"})");
  EXPECT_EQ(json::Encode(PinCount{1, 2, 3, 0}), R"({"block":1,"Pin":2,"zorbit":3,"app":0})");
}

// Each small record, including a set but empty transaction list, must decode back to an equal
// value.
TEST(SmallRecordsJson, RoundTrips) {
  PinTransferInfo ti{"a", "t:1", 546, 2, "t:1:0", "f", true};
  EXPECT_EQ(json::Decode<PinTransferInfo>(json::Encode(ti)).value(), ti);
  PinTransferHistory th{"p", 10, -1, "", "t:1:0", "btc", "f", "t"};
  EXPECT_EQ(json::Decode<PinTransferHistory>(json::Encode(th)).value(), th);
  BlockMsg b{"h", "m", "ts", 10, 20, 0, std::vector<std::string>{}};
  EXPECT_EQ(json::Decode<BlockMsg>(json::Encode(b)).value(), b);
  NotifcationData n{1, "like", "p", "a", "h", "btc", "q", 5, "x"};
  EXPECT_EQ(json::Decode<NotifcationData>(json::Encode(n)).value(), n);
  PinCount c{1, 2, 3, 0};
  EXPECT_EQ(json::Decode<PinCount>(json::Encode(c)).value(), c);
  // The counter key is case-sensitive: "pin" is not "Pin".
  EXPECT_EQ(json::Decode<PinCount>(R"({"pin":7})").value().Pin, 0);
}

}  // namespace
}  // namespace kiv::pin
