// The answer of one PIN written from its stored text must be the answer written from the
// decoded record, byte for byte, for every form a stored record takes.
#include "api/routes/pin_answer.h"

#include <gtest/gtest.h>

#include "common/decimal.h"

namespace kiv::api::routes {
namespace {

// A fully filled record that every case starts from; each case changes only the fields it tests.
pin::PinInscription BasePin() {
  pin::PinInscription p;
  p.Id = "6f1a0c3b9e2d4a7f8b5c0e1d2f3a4b5c6d7e8f9a0b1c2d3e4f5a6b7c8d9e0f1ai0";
  p.Number = 42;
  p.Address = "bc1qowner";
  p.Timestamp = 1700000000;
  p.GenesisHeight = 900;
  p.Path = "/info/name";
  p.ChainName = "btc";
  p.Pop = "0000000512707436560460151317776167140077421777627727102355043161653636452";
  p.ContentBody = Bytes{'a', 'l', 'i', 'c', 'e'};
  p.ContentLength = 5;
  return p;
}

// Reference path: decodes the stored text into a record and writes its answer with the
// record-based writer. A decode failure fails the test, but writing still goes on.
std::string Slow(const std::string& stored, std::string_view host) {
  pin::PinInscription p;
  EXPECT_TRUE(json::DecodeInto(stored, p).ok());
  rapidjson::StringBuffer buf;
  json::Writer w(buf);
  WriteAnsweredPin(w, p, host);
  return std::string(buf.GetString(), buf.GetSize());
}

// Path under test: writes the answer straight from the stored text. On refusal it returns nullopt
// and checks that the buffer stayed empty, so a caller can fall back to the decoder without
// cleaning up partial output.
std::optional<std::string> Fast(const std::string& stored, std::string_view host) {
  rapidjson::StringBuffer buf;
  json::Writer w(buf);
  if (!WriteAnsweredPinText(w, stored, host)) {
    EXPECT_EQ(buf.GetSize(), 0u) << "nothing is written when the text is refused";
    return std::nullopt;
  }
  return std::string(buf.GetString(), buf.GetSize());
}

TEST(PinAnswerTest, TheStoredTextGivesTheAnswerOfTheDecodedRecord) {
  struct Case {
    const char* name;
    void (*change)(pin::PinInscription&);
  } cases[] = {
      {"plain", [](pin::PinInscription&) {}},
      {"binary body",
       [](pin::PinInscription& p) {
         // Bytes that are not valid UTF-8, including a zero byte, must come out the same from both
         // writers.
         p.ContentBody = Bytes{0x89, 'P', 0xff, 0, 0xc3};
       }},
      {"escapes and unicode",
       [](pin::PinInscription& p) {
         // A quote, a backslash, newline, tab, a control byte, two- and three-byte UTF-8 and a
         // closing script tag check that the two writers escape alike; the path gets a quote and a
         // backslash too.
         const std::string t = "q\"uo\\te\n\t\x01 \xc3\xa9 \xe2\x82\xac </script>";
         p.ContentBody = Bytes(t.begin(), t.end());
         p.Path = "/info/\"odd\"\\path";
       }},
      {"no body", [](pin::PinInscription& p) { p.ContentBody = std::nullopt; }},
      {"empty body", [](pin::PinInscription& p) { p.ContentBody = Bytes{}; }},
      {"seen time kept", [](pin::PinInscription& p) { p.SeenTime = 1700000123456; }},
      {"lists and modify history",
       [](pin::PinInscription& p) {
         p.ModifyHistory = std::vector<std::string>{"ai0", "bi0"};
         // An empty list is set so that an empty list and an absent one are both exercised.
         p.Vyn20MintId = std::vector<std::string>{};
         p.OriginalContentBody = Bytes{'o', 'l', 'd'};
         p.Status = pin::kPinStatusModified;
       }},
      {"extreme numbers",
       [](pin::PinInscription& p) {
         p.Number = -1;
         // The largest signed and unsigned 64-bit values and a 30-digit decimal check that neither
         // path loses precision.
         p.OutputValue = std::numeric_limits<int64_t>::max();
         p.Offset = std::numeric_limits<uint64_t>::max();
         p.PoPScore = *Decimal::Parse("123456789012345678901234567890.000000000001");
         p.PoPScoreV1 = *Decimal::Parse("-0.5");
       }},
      {"stale decorations",
       [](pin::PinInscription& p) {
         // Decoration fields already present in the stored record; both paths must treat them
         // alike.
         p.Preview = "http://old/pin/x";
         p.PopLv = 99;
         p.ContentSummary = "stale";
       }},
      {"no pop, another chain",
       [](pin::PinInscription& p) {
         p.Pop.clear();
         p.ChainName = "doge";
       }},
  };
  for (const Case& c : cases) {
    pin::PinInscription p = BasePin();
    c.change(p);
    // `json::Encode` gives the text in the writer's own form, which is the form the fast path
    // accepts.
    const std::string stored = json::Encode(p);
    // Both an empty host and a set host are tried, because the host enters the answer.
    for (std::string_view host : {"", "https://kiv.example"}) {
      const std::optional<std::string> fast = Fast(stored, host);
      ASSERT_TRUE(fast.has_value()) << c.name;
      EXPECT_EQ(*fast, Slow(stored, host)) << c.name << " via " << host;
    }
  }
}

TEST(PinAnswerTest, TextsNotInTheWritersFormAreLeftToTheDecoder) {
  const std::string stored = json::Encode(BasePin());
  // Moves "number" to the front: it keeps the text between the opening brace and `,"number"`, then
  // everything after `,"number":42`, which is 12 characters, so only the member order differs.
  const std::string reordered = "{\"number\":42," +
                                stored.substr(1, stored.find(",\"number\"") - 1) +
                                stored.substr(stored.find(",\"number\":42") + 12);
  ASSERT_NE(reordered, stored);
  // The reordered text is still valid JSON, so a refusal comes from the member order and not from
  // a parse error.
  ASSERT_TRUE(json::IsWellFormed(reordered)) << reordered;
  const std::string cases[] = {
      reordered,
      "{\"id\":\"ai0\"}",                                     // members the writer always writes
      stored.substr(0, stored.size() - 1) + ",\"extra\":1}",  // a key the table does not know
      stored.substr(0, stored.size() - 1) + ",\"id\":\"again\"}",  // a key twice
      "{\"id\":\"ai0\",\"number\":[1,}",                           // malformed
      "[]",
  };
  // Each text must be refused by the fast path, which leaves it to the decoder.
  for (const std::string& text : cases) EXPECT_FALSE(Fast(text, "h").has_value()) << text;
}

}  // namespace
}  // namespace kiv::api::routes
