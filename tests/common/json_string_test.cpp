/*
 * Tests QuotedString and the JSON Writer: any byte string becomes a quoted JSON string that a
 * strict UTF-8 reader accepts. Control characters, quotes and backslashes are escaped, and bytes
 * that do not form well-formed UTF-8 are replaced by U+FFFD, while valid UTF-8 passes through
 * unchanged. StrictlyParses is the reference, parsing with rapidjson's encoding validation turned
 * on.
 */
#include "common/json_string.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "common/json_codec.h"

namespace kiv::json {
namespace {

// U+FFFD, n times.
std::string Bad(int n = 1) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "\xEF\xBF\xBD";
  return out;
}

std::string Quoted(const std::string& s) {
  return "\"" + s + "\"";
}

// Parses a whole JSON text the way strict readers do: the text must be UTF-8.
bool StrictlyParses(const std::string& text, std::string* value = nullptr) {
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
  if (doc.HasParseError()) return false;
  if (value != nullptr && doc.IsString()) value->assign(doc.GetString(), doc.GetStringLength());
  return true;
}

// The U+FFFD count shows how bad bytes are grouped: overlong, surrogate and out-of-range forms
// replace every byte, e.g. Bad(4) for two 2-byte overlongs, while a truncated sequence gives one
// replacement for all its bytes. The 40-byte runs and the cases after eight and sixteen bytes put
// escapes and bad bytes at different offsets inside long plain runs.
TEST(JsonString, ByteSequencesAgainstTheirText) {
  const std::string longer(40, 'a');
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;  // between the quotes
  } cases[] = {
      {"empty", "", ""},
      {"ascii across the fast path", longer + "/~\x7f", longer + "/~\x7f"},
      {"escapes", std::string("\"\\\b\t\n\f\r\0\x01\x1f", 10),
       R"(\"\\\b\t\n\f\r\u0000\u0001\u001F)"},
      {"escapes after eight and sixteen plain bytes", "12345678\"" + longer + "\n",
       "12345678\\\"" + longer + "\\n"},
      {"valid 2, 3 and 4 bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"valid boundaries", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF",
       "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"},
      {"valid 4-byte boundaries", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
       "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      {"valid after a long ascii run", longer + "\xF0\x9F\x98\x80" + longer,
       longer + "\xF0\x9F\x98\x80" + longer},
      {"truncated 2-byte at the end", "a\xC3", "a" + Bad()},
      {"truncated 3-byte at the end", "a\xE2\x82", "a" + Bad()},
      {"truncated 4-byte at the end", "a\xF0\x9F\x98", "a" + Bad()},
      {"truncated 3-byte before ascii",
       "\xE2\x82"
       "A",
       Bad() + "A"},
      {"truncated 4-byte before ascii",
       "\xF0\x9F"
       "x",
       Bad() + "x"},
      {"truncated before a new lead", "\xC3\xC3\xA9", Bad() + "\xC3\xA9"},
      {"truncated before a quote", "\xE2\"", Bad() + "\\\""},
      {"overlong 2-byte", "\xC0\x80\xC1\xBF", Bad(4)},
      {"overlong 3-byte", "\xE0\x80\x80\xE0\x9F\xBF", Bad(6)},
      {"overlong 4-byte", "\xF0\x80\x80\x80\xF0\x8F\xBF\xBF", Bad(8)},
      {"surrogates", "\xED\xA0\x80\xED\xBF\xBF", Bad(6)},
      {"surrogate pair encoded as two", "\xED\xA0\xBD\xED\xB8\x80", Bad(6)},
      {"above U+10FFFF", "\xF4\x90\x80\x80", Bad(4)},
      {"leads F5 to FF", "\xF5\x80\x80\x80\xF8\xFE\xFF", Bad(7)},
      {"lone continuation bytes",
       "\x80"
       "a\xBF\x80\xBF",
       Bad() + "a" + Bad(3)},
      {"invalid right after sixteen plain bytes", longer.substr(0, 16) + "\xFF" + longer,
       longer.substr(0, 16) + Bad() + longer},
      {"a binary PNG header", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
       Bad() + R"(PNG\r\n\u001A\n\u0000\u0000\u0000\rIHDR)"},
  };
  for (const Case& c : cases) {
    const std::string text = QuotedString(c.bytes);
    EXPECT_EQ(text, Quoted(c.text)) << c.what;
    EXPECT_TRUE(StrictlyParses(text)) << c.what;
  }
}

// Whatever QuotedString makes of each input must parse strictly, and input the strict reader
// already accepts without escapes must come out byte for byte the same.
TEST(JsonString, EveryShortSequenceGivesUtf8AndValidTextPassesUnchanged) {
  // Every sequence of one and two bytes; three and four bytes from lead bytes and the values
  // around each boundary of the continuation ranges.
  std::vector<std::string> inputs;
  for (int a = 0; a < 256; ++a) {
    inputs.push_back(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) inputs.push_back({static_cast<char>(a), static_cast<char>(b)});
  }
  const int edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                       0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xED, 0xF4, 0xFF};
  for (int a = 0xC0; a < 256; ++a) {
    for (int b : edges) {
      for (int c : edges) {
        inputs.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        // Only leads from 0xF0 start four-byte sequences, so smaller leads skip the fourth byte.
        if (a < 0xF0) continue;
        for (int d : edges) {
          inputs.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                            static_cast<char>(d)});
        }
      }
    }
  }
  for (const std::string& in : inputs) {
    const std::string text = QuotedString(in);
    std::string back;
    ASSERT_TRUE(StrictlyParses(text, &back)) << testing::PrintToString(in);
    // Input without escapes that the strict reader takes as it is comes back unchanged.
    bool plain = true;
    for (unsigned char ch : in) plain = plain && ch >= 0x20 && ch != '"' && ch != '\\';
    if (plain && StrictlyParses(Quoted(in))) {
      EXPECT_EQ(back, in) << testing::PrintToString(in);
      EXPECT_EQ(text, Quoted(in));
    }
  }
}

// A rapidjson document written through Writer gets the same replacement in keys and values, so a
// document holding invalid UTF-8 still serialises to strictly valid text.
TEST(JsonString, TheWriterAndDocumentsWrittenThroughIt) {
  // Keys as well as values, whether written one by one or from a parsed document.
  rapidjson::Document doc(rapidjson::kObjectType);
  auto& alloc = doc.GetAllocator();
  doc.AddMember(rapidjson::Value("k\xFF", alloc), rapidjson::Value("v\xC3", alloc), alloc);
  rapidjson::StringBuffer buf;
  Writer w(buf);
  doc.Accept(w);
  const std::string text(buf.GetString(), buf.GetSize());
  EXPECT_EQ(text, "{\"k" + Bad() + "\":\"v" + Bad() + "\"}");
  EXPECT_TRUE(StrictlyParses(text));
}

}  // namespace
}  // namespace kiv::json
