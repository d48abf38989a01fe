/*
 * Tests the schema-driven JSON codec: a struct lists its JSON names once through KIV_JSON_SCHEMA
 * and KIV_JSON_SCHEMA_FIELDS, and Encode, Decode, DecodeInto and DecodeFieldsInto walk that list
 * to write or read it. The tests cover nested records, optionals, range checks on narrow integers
 * and error paths that name the nested field. They also cover deep nesting, Base64 byte lists and
 * repeated keys, along with ParsedText objects alive at once and partial reads that must agree
 * with a full decode.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json_codec.h"

namespace {

// A record defined the way other modules define theirs: one table, nested records and
// optional lists included.
struct Leg {
  std::string Name;
  kiv::Decimal Amount;
  bool operator==(const Leg&) const = default;
};
struct Trip {
  std::string Id;
  int32_t Small = 0;
  uint8_t Tiny = 0;
  int64_t When = 0;
  std::vector<Leg> Legs;
  std::optional<std::vector<Leg>> MaybeLegs;
  std::optional<Leg> First;
  bool operator==(const Trip&) const = default;
};

}  // namespace

// The schemas sit outside any namespace; each field list is a static constexpr array of FieldSpec,
// one entry per member, in the order written.
KIV_JSON_SCHEMA(Leg);
KIV_JSON_SCHEMA(Trip);

KIV_JSON_SCHEMA_FIELDS(Leg) {
  static constexpr kiv::json::FieldSpec<Leg> kFields[] = {
      kiv::json::Field<&Leg::Name>("name"),
      kiv::json::Field<&Leg::Amount>("amount"),
  };
  return kFields;
}

KIV_JSON_SCHEMA_FIELDS(Trip) {
  using kiv::json::Field;
  // Only When is left out of the output when zero; every other member is written, an empty
  // optional as null.
  static constexpr kiv::json::FieldSpec<Trip> kFields[] = {
      Field<&Trip::Id>("id"),       Field<&Trip::Small>("small"),
      Field<&Trip::Tiny>("tiny"),   Field<&Trip::When>("when", kiv::json::Omit::kWhenZero),
      Field<&Trip::Legs>("legs"),   Field<&Trip::MaybeLegs>("maybeLegs"),
      Field<&Trip::First>("first"),
  };
  return kFields;
}

namespace kiv {
namespace {

// With When zero the key is absent from the text, yet decoding gives back an equal Trip because a
// missing key leaves the default 0; decimals are written as strings.
TEST(JsonCodec, NestedRecordsAndOptionals) {
  Trip t{
      "t1", -5, 200, 0, {{"a", Decimal(3)}}, std::nullopt, Leg{"f", Decimal::Parse("0.5").value()}};
  const std::string text = json::Encode(t);
  EXPECT_EQ(text, R"({"id":"t1","small":-5,"tiny":200,"legs":[{"name":"a","amount":"3"}],)"
                  R"("maybeLegs":null,"first":{"name":"f","amount":"0.5"}})");
  Result<Trip> back = json::Decode<Trip>(text);
  ASSERT_TRUE(back.ok()) << back.status().message();
  EXPECT_EQ(*back, t);
}

// The error path runs key, array index in brackets, key, e.g. legs: [1]: amount; 256 overflows
// uint8_t and -2147483649 is one below the int32_t minimum, which itself decodes.
TEST(JsonCodec, ErrorsNameTheNestedField) {
  Result<Trip> r = json::Decode<Trip>(R"({"legs":[{"name":"a"},{"amount":[]}]})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(),
            "json: legs: [1]: amount: expected a decimal string or number, got array");
  r = json::Decode<Trip>(R"({"tiny":256})");
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.status().message(), ::testing::HasSubstr("tiny"));
  r = json::Decode<Trip>(R"({"small":-2147483649})");
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(json::Decode<Trip>(R"({"small":-2147483648})").ok());
}

// DecodeInto overwrites only members whose keys appear, and null clears an optional.
TEST(JsonCodec, DecodeIntoKeepsAbsentKeys) {
  Trip t;
  t.Id = "keep";
  t.Small = 4;
  ASSERT_TRUE(json::DecodeInto(R"({"small":9,"first":null})", t).ok());
  EXPECT_EQ(t.Id, "keep");
  EXPECT_EQ(t.Small, 9);
  EXPECT_FALSE(t.First.has_value());
}

// 100000 unclosed brackets must be refused without crashing, while an unknown key holding 50000
// nested arrays still decodes.
TEST(JsonCodec, DeepNestingIsAnErrorNotACrash) {
  std::string deep(100000, '[');
  EXPECT_FALSE(json::Decode<Trip>(deep).ok());
  std::string nested = R"({"x":)" + std::string(50000, '[') + std::string(50000, ']') + "}";
  EXPECT_TRUE(json::Decode<Trip>(nested).ok());
}

// The explicit length of 8 keeps the embedded NUL in the string; quotes, backslashes, newlines and
// NUL must all survive the round trip.
TEST(JsonCodec, StringsWithEscapesAndNulBytes) {
  Trip t;
  t.Id = std::string("a\"b\\c\n\0d", 8);
  Result<Trip> back = json::Decode<Trip>(json::Encode(t));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->Id, t.Id);
}

// Byte lists are written as Base64 strings, except that an empty list is written as an empty
// array, as member b shows.
TEST(JsonCodec, ByteListsAreBase64StringsAmongOtherMembers) {
  rapidjson::StringBuffer buf;
  json::Writer w(buf);
  w.StartObject();
  w.Key("a");
  json::ValueCodec<Bytes>::Write(w, Bytes{'f', 'o', 'o', 'b'});
  w.Key("b");
  json::ValueCodec<Bytes>::Write(w, Bytes{});
  w.Key("c");
  w.StartArray();
  json::ValueCodec<Bytes>::Write(w, Bytes{0xfb, 0xff});
  json::ValueCodec<Bytes>::Write(w, Bytes{'f', 'o', 'o'});
  w.EndArray();
  w.EndObject();
  EXPECT_EQ(std::string(buf.GetString(), buf.GetSize()),
            R"({"a":"Zm9vYg==","b":[],"c":["+/8=","Zm9v"]})");

  // Every length up to a few groups, every byte value: the text reads back as the bytes.
  for (size_t n = 1; n <= 300; ++n) {
    Bytes bytes(n);
    // i * 7 + n varies the byte pattern with each length, and lengths up to 300 cover every
    // remainder mod 3, so each padding form is compared with Base64Encode.
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + n);
    rapidjson::StringBuffer one;
    json::Writer ow(one);
    json::ValueCodec<Bytes>::Write(ow, bytes);
    const std::string text(one.GetString(), one.GetSize());
    ASSERT_EQ(text, "\"" + Base64Encode(bytes) + "\"") << n;
    Result<Bytes> back = Base64Decode(text.substr(1, text.size() - 2));
    ASSERT_TRUE(back.ok()) << n;
    EXPECT_EQ(*back, bytes) << n;
  }
}

// Keys may come in any order, at the top and in nested records; when a key repeats, the last value
// is kept.
TEST(JsonCodec, KeysInAnyOrderRepeatedKeysLastWins) {
  Result<Trip> r = json::Decode<Trip>(
      R"({"first":{"amount":"2","name":"z"},"small":1,"id":"x","tiny":3,"small":7,"id":"y"})");
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(r->Id, "y");
  EXPECT_EQ(r->Small, 7);
  EXPECT_EQ(r->Tiny, 3);
  EXPECT_EQ(r->First, (Leg{"z", Decimal(2)}));
}

// Two ParsedText objects on one thread stay valid at once: the inner one parses while the outer
// still holds the thread's block, and the outer's long string and number text must be unchanged
// afterwards. NumberText gives a number as written, so 0.1 stays 0.1.
TEST(JsonCodec, ParsedTextsAliveTogetherAndLargeTextsStayIntact) {
  const std::string big(100000, 'b');  // beyond the first block of a parse
  json::ParsedText outer;
  ASSERT_TRUE(outer.Parse(R"({"id":")" + big + R"(","amount":1.25})").ok());
  {
    json::ParsedText inner;  // while `outer` holds this thread's block
    ASSERT_TRUE(inner.Parse(R"({"id":"inner","amount":0.1})").ok());
    EXPECT_STREQ(inner.root()["id"].GetString(), "inner");
    ASSERT_NE(inner.NumberText(inner.root()["amount"]), nullptr);
    EXPECT_EQ(*inner.NumberText(inner.root()["amount"]), "0.1");
  }
  EXPECT_EQ(outer.root()["id"].GetString(), big);
  EXPECT_EQ(*outer.NumberText(outer.root()["amount"]), "1.25");
  Result<Trip> after = json::Decode<Trip>(R"({"id":"next"})");  // the block is free again
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->Id, "next");
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

// Reading some fields by skimming must give what the full decode gives for those fields, on
// every form a value can take, and refuse what the full decode refuses in those fields.
TEST(JsonCodec, DecodeFieldsMatchesTheFullDecodeOnTheFieldsItReads) {
  // The wanted fields are picked from the full schema by index, so this selection follows the
  // order in KIV_JSON_SCHEMA_FIELDS(Trip).
  const auto all = json::Schema<Trip>::Fields();
  // Id, Tiny, When and First: strings, small and large integers, a nested record.
  const json::FieldSpec<Trip> some[] = {all[0], all[2], all[3], all[6]};
  // The texts put brackets and quotes inside strings, whitespace between tokens, an escaped key,
  // an unsigned value past int64 in a skipped member and a repeated key, so the skimming reader
  // must track strings and nesting exactly.
  const std::string texts[] = {
      R"({"id":"t1","small":-5,"tiny":200,"when":-9000000000,"legs":[{"name":"a]}\"","amount":"3"}],"first":{"name":"f","amount":0.5}})",
      R"(  { "legs" : [ { "name" : "[{" } , { } ] , "id" : "esc\"aped\\\u00e9" , "big" : 18446744073709551615 , "when" : 9223372036854775807 } )",
      R"({"id":"skipped values are not parsed: ","body":"QUJD\/\"==","n":1.5e3,"t":true,"z":null})",
      R"({"when":0,"first":null,"tiny":0,"id":""})",
      R"({})",
      R"({"id":"dup","id":"later wins"})",
      R"({"k\u0069d":"escaped key","id":"x"})",
  };
  for (const std::string& text : texts) {
    Trip full;
    ASSERT_TRUE(json::DecodeInto(text, full).ok()) << text;
    Trip picked;
    ASSERT_TRUE(
        json::DecodeFieldsInto(text, picked, std::span<const json::FieldSpec<Trip>>(some)).ok())
        << text;
    EXPECT_EQ(picked.Id, full.Id) << text;
    EXPECT_EQ(picked.Tiny, full.Tiny) << text;
    EXPECT_EQ(picked.When, full.When) << text;
    EXPECT_EQ(picked.First, full.First) << text;
    EXPECT_TRUE(picked.Legs.empty()) << text;  // not asked for, so not read
  }
  // A bad value in a wanted field and malformed JSON anywhere, such as trailing text, a trailing
  // comma or a top-level array, must fail as a full decode would.
  const std::string refused[] = {
      R"({"tiny":256})", R"({"id":5})",     R"({"when":01})", R"({"id":"a")",
      R"(["id"])",       R"({"id":"a"} x)", R"({"id":"a",})", R"({"first":{"amount":[]}})",
  };
  for (const std::string& text : refused) {
    Trip picked;
    EXPECT_FALSE(
        json::DecodeFieldsInto(text, picked, std::span<const json::FieldSpec<Trip>>(some)).ok())
        << text;
  }
}

}  // namespace
}  // namespace kiv
