/*
 * ParsePin, ParsePins, ParseOpReturnPin and ParentPath are run on scripts put together with
 * ScriptBuilder and one shared static marker. Helpers write OP_0 OP_IF marker envelopes, whole or
 * missing OP_ENDIF, and join them with stray bytes. A parameterised suite then settles which
 * envelope of a script decides, where the search stops and when a truncated push cancels the
 * result. The single tests cover lower-casing, the init and revoke shapes, defaults for data-less
 * elements, the OP_RETURN form, marker matching and parent paths.
 */
#include "adapter/envelope.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/chain_builder.h"

namespace kiv::adapter {
namespace {

using chain::OP_0;
using chain::OP_DROP;
using chain::OP_ENDIF;
using chain::OP_IF;
using chain::OP_PUSHDATA1;
using chain::OP_RETURN;
using testing::ScriptBuilder;

// Built once from its hex form and shared by every test here.
const EnvelopeMarker& Zorbit() {
  static const EnvelopeMarker m("7a6f72626974");
  return m;
}

// OP_0 OP_IF "zorbit", then the items as they are written by `items`, then OP_ENDIF.
Bytes Envelope(const std::function<void(ScriptBuilder&)>& items, bool end = true) {
  ScriptBuilder b;
  b.Op(OP_0).Op(OP_IF).Push("zorbit");
  items(b);
  if (end) b.Op(OP_ENDIF);
  return b.Build();
}

// Operation, path, encryption, version, content type, then body pushes; mixed case shows
// operation, path and content type are lower-cased, and the two body pushes join into "hello".
void Create(ScriptBuilder& b) {
  b.Push("CREATE")
      .Push("/Info/Name")
      .Push("0")
      .Push("1.0.0")
      .Push("Text/Plain")
      .Push("he")
      .Push("llo");
}

// Joins scripts end to end, so several envelopes, or an envelope and stray bytes, share one
// script.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::string BodyText(const pin::PersonalInformationNode& n) {
  const Bytes& b = pin::BytesOf(n.ContentBody);
  return std::string(b.begin(), b.end());
}

TEST(ParsePinTest, ReadsEveryFieldOfAnEnvelope) {
  std::optional<pin::PersonalInformationNode> n = ParsePin(chain::View(Envelope(Create)), Zorbit());
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(n->Operation, "create");
  EXPECT_EQ(n->Path, "/info/name");
  EXPECT_EQ(n->ParentPath, "/info");
  EXPECT_EQ(n->Encryption, "0");
  EXPECT_EQ(n->Version, "1.0.0");
  EXPECT_EQ(n->ContentType, "text/plain");
  EXPECT_EQ(BodyText(*n), "hello");
  EXPECT_EQ(n->ContentLength, 5u);
}

struct ScriptCase {
  std::string name;
  Bytes script;
  bool pin;
  std::string body = "";  // expected body when pin
};

class ParsePinCases : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ParsePinCases, FindsThePinOfTheLastEnvelope) {
  const ScriptCase& c = GetParam();
  std::optional<pin::PersonalInformationNode> n = ParsePin(chain::View(c.script), Zorbit());
  ASSERT_EQ(n.has_value(), c.pin);
  if (c.pin) {
    EXPECT_EQ(BodyText(*n), c.body);
  }
}

// Smallest complete create envelope, body in one push.
Bytes WithBody(std::string body) {
  return Envelope([body](ScriptBuilder& b) {
    b.Push("create").Push("/info/name").Push("0").Push("1").Push("text/plain").Push(body);
  });
}
Bytes Malformed() {  // a "create" with five items
  return Envelope([](ScriptBuilder& b) {
    b.Push("create").Push("/info/name").Push("0").Push("1").Push("text/plain");
  });
}
// A 32-byte push then 0xac (OP_CHECKSIG), the key-check prefix a tapscript puts before its
// envelope.
Bytes Key() {
  return ScriptBuilder().Push(testing::FakeBytes("x", 32)).Op(0xac).Build();
}

// Traced: the envelope behind the key prefix is found, but an OP_0 not followed by OP_IF ends the
// search, hiding an envelope after it yet sparing a good envelope before it from the stray bytes
// behind; of two envelopes the last decides, even when malformed or oversized; a truncated push
// after the last envelope gives no PIN.
INSTANTIATE_TEST_SUITE_P(
    Scripts, ParsePinCases,
    ::testing::Values(
        ScriptCase{"tapscript_key_then_envelope", Concat({Key(), WithBody("a")}), true, "a"},
        ScriptCase{"op0_drop_before_marker",
                   Concat({ScriptBuilder().Op(OP_0).Op(OP_DROP).Build(), WithBody("a")}), false},
        ScriptCase{"two_envelopes_second_wins", Concat({WithBody("first"), WithBody("second")}),
                   true, "second"},
        ScriptCase{"malformed_second_gives_none", Concat({WithBody("first"), Malformed()}), false},
        ScriptCase{"create_with_five_items", Malformed(), false},
        ScriptCase{"no_items", Envelope([](ScriptBuilder&) {}), false},
        ScriptCase{"missing_endif", Envelope(Create, false), false},
        ScriptCase{
            "other_marker",
            ScriptBuilder().Op(OP_0).Op(OP_IF).Push("zorbix").Push("create").Op(OP_ENDIF).Build(),
            false},
        ScriptCase{"item_of_520_bytes", WithBody(std::string(520, 'b')), true,
                   std::string(520, 'b')},
        ScriptCase{"item_of_521_bytes", WithBody(std::string(521, 'b')), false},
        ScriptCase{"oversized_first_then_good_second",
                   Concat({WithBody(std::string(521, 'b')), WithBody("ok")}), true, "ok"},
        ScriptCase{"truncated_push_in_items",
                   Concat({Envelope([](ScriptBuilder& b) { b.Push("create"); }, false),
                           Bytes{0x4c, 0x10, 'a'}}),
                   false},
        ScriptCase{"truncated_push_after_a_good_envelope",
                   Concat({WithBody("a"), Bytes{0x05, 'a'}}), false},
        ScriptCase{"op0_without_op_if_ends_before_bad_bytes",
                   Concat({WithBody("a"), Bytes{OP_0, OP_DROP, 0x05, 'a'}}), true, "a"}),
    [](const auto& info) { return info.param.name; });

// Init keeps only its lower-cased operation and the root path; later items are ignored, so the
// node equals a default one with just those two fields.
TEST(ParsePinTest, InitKeepsOnlyTheRootPath) {
  auto n = ParsePin(chain::View(Envelope([](ScriptBuilder& b) {
                      b.Push("Init").Push("/info/name").Push("1").Push("2").Push("x").Push("y");
                    })),
                    Zorbit());
  ASSERT_TRUE(n.has_value());
  pin::PersonalInformationNode want;
  want.Operation = "init";
  want.Path = "/";
  EXPECT_EQ(*n, want);
}

// Revoke passes with five items, keeps a slashless path as given and has no body; with four it
// fails.
TEST(ParsePinTest, RevokeNeedsFiveItemsAndHasNoBody) {
  auto n = ParsePin(chain::View(Envelope([](ScriptBuilder& b) {
                      b.Push("revoke").Push("@abci0").Push("0").Push("1").Push("text/plain");
                    })),
                    Zorbit());
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(n->Path, "@abci0");
  EXPECT_FALSE(n->ContentBody.has_value());
  EXPECT_EQ(n->ContentLength, 0u);
  EXPECT_FALSE(ParsePin(chain::View(Envelope([](ScriptBuilder& b) {
                          b.Push("revoke").Push("@abci0").Push("0").Push("1");
                        })),
                        Zorbit())
                   .has_value());
}

TEST(ParsePinTest, DefaultsOnlyForElementsWithoutData) {
  // OP_0 carries no data: the defaults. An explicit zero-length push carries empty data.
  auto defaults =
      ParsePin(chain::View(Envelope([](ScriptBuilder& b) {
                 b.Push("create").Push("/info/name").Op(OP_0).Op(OP_0).Op(OP_0).Push("x");
               })),
               Zorbit());
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(defaults->Encryption, "0");
  EXPECT_EQ(defaults->Version, "0");
  EXPECT_EQ(defaults->ContentType, "application/json");

  auto empty = ParsePin(chain::View(Envelope([](ScriptBuilder& b) {
                          b.Push("create").Push("/info/name");
                          // OP_PUSHDATA1 with a zero length byte is an explicit empty push.
                          b.Raw(Bytes{OP_PUSHDATA1, 0, OP_PUSHDATA1, 0, OP_PUSHDATA1, 0});
                          b.Push("x");
                        })),
                        Zorbit());
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->Encryption, "");
  EXPECT_EQ(empty->Version, "");
  EXPECT_EQ(empty->ContentType, "");
}

// The malformed middle envelope is skipped, but a truncated push at the end empties the whole
// result.
TEST(ParsePinsTest, CollectsEveryEnvelopeThatYieldsAPin) {
  Bytes script = Concat({WithBody("one"), Malformed(), WithBody("two")});
  std::vector<pin::PersonalInformationNode> pins = ParsePins(chain::View(script), Zorbit());
  ASSERT_EQ(pins.size(), 2u);
  EXPECT_EQ(BodyText(pins[0]), "one");
  EXPECT_EQ(BodyText(pins[1]), "two");
  EXPECT_TRUE(ParsePins(chain::View(Concat({WithBody("a"), Bytes{0x05}})), Zorbit()).empty());
}

// 600 bytes exceed the 520-byte item limit of the OP_IF form, yet are read here.
TEST(ParseOpReturnPinTest, ReadsToTheEndOfTheScriptWithoutSizeLimit) {
  testing::Envelope env;
  env.body = std::string(600, 'z');
  env.body_chunk = 600;
  auto n = ParseOpReturnPin(chain::View(testing::OpReturnEnvelopeScript(env)), Zorbit());
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(n->ContentLength, 600u);
  EXPECT_EQ(n->Path, "/info/name");
}

// Bytes before the OP_RETURN are allowed; the marker must come directly after it.
TEST(ParseOpReturnPinTest, NeedsTheMarkerRightAfterTheFirstOpReturn) {
  testing::Envelope env;
  env.body = "b";
  Bytes good = testing::OpReturnEnvelopeScript(env);
  Bytes prefixed = Concat({ScriptBuilder().Push("lead").Op(OP_DROP).Build(), good});
  EXPECT_TRUE(ParseOpReturnPin(chain::View(prefixed), Zorbit()).has_value());

  Bytes late = ScriptBuilder().Op(OP_RETURN).Push("x").Push("zorbit").Push("create").Build();
  EXPECT_FALSE(ParseOpReturnPin(chain::View(late), Zorbit()).has_value());
  EXPECT_FALSE(ParseOpReturnPin(chain::View(Bytes{OP_RETURN}), Zorbit()).has_value());
  Bytes marker_only = ScriptBuilder().Op(OP_RETURN).Push("zorbit").Build();
  EXPECT_FALSE(ParseOpReturnPin(chain::View(marker_only), Zorbit()).has_value());
  // A closing OP_PUSHDATA1 has no length byte, which fails the whole parse.
  Bytes truncated = Concat({good, Bytes{0x4c}});
  EXPECT_FALSE(ParseOpReturnPin(chain::View(truncated), Zorbit()).has_value());
}

// Matching is on the exact lowercase hex of the pushed data: upper-case or shortened hex fails,
// FromBytes of the raw marker bytes matches.
TEST(EnvelopeMarkerTest, ComparesLowerCaseHexOfTheData) {
  Bytes script = WithBody("a");
  EXPECT_TRUE(ParsePin(chain::View(script), EnvelopeMarker("7a6f72626974")).has_value());
  EXPECT_FALSE(ParsePin(chain::View(script), EnvelopeMarker("7A6F72626974")).has_value());
  EXPECT_FALSE(ParsePin(chain::View(script), EnvelopeMarker("7a6f7262697")).has_value());
  EXPECT_TRUE(ParsePin(chain::View(script),
                       EnvelopeMarker::FromBytes(chain::View(Bytes{'z', 'o', 'r', 'b', 'i', 't'})))
                  .has_value());
}

// A host prefix before the colon is kept; one segment, or the root, has an empty parent.
TEST(ParentPathTest, DropsTheLastSegmentOfDeepPaths) {
  EXPECT_EQ(ParentPath("/info/name"), "/info");
  EXPECT_EQ(ParentPath("/protocols/simplebuzz/x"), "/protocols/simplebuzz");
  EXPECT_EQ(ParentPath("/info"), "");
  EXPECT_EQ(ParentPath("/"), "");
  EXPECT_EQ(ParentPath("host:/info/name"), "host:/info");
}

}  // namespace
}  // namespace kiv::adapter
