/*
 * Tests PlainTextResult, a fast path that finds a string result in a raw reply body for an
 * expected id. It must return nothing whenever the reply needs the general JSON reader. The result
 * is an offset and size into the body, so any text it accepts must need no unescaping.
 */
#include "rpc/reply_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kiv::rpc::detail {
namespace {

// Accepted: result first, optionally followed by a null error, then the id as a number or a
// string, or no id at all, with any whitespace. Refused: a different id, a non-null error, another
// field order, escapes or control characters, a duplicate result, bytes after the object, a
// missing close, a null result, and an array.
TEST(PlainTextResult, FindsTheCommonAnswerAndLeavesEveryOtherToTheGeneralReader) {
  struct Case {
    std::string body;
    const char* text;  // nullptr: not taken
  } cases[] = {
      {R"({"result":"00ab","error":null,"id":7})", "00ab"},
      {" {\n \"result\" : \"00ab\" , \"id\" : \"7\" }\r\n", "00ab"},
      {R"({"result":"","id":7})", ""},
      {R"({"result":"00ab"})", "00ab"},
      {R"({"result":"00ab","error":null,"id":8})", nullptr},
      {R"({"result":"00ab","error":{"code":-5,"message":"x"},"id":7})", nullptr},
      {R"({"id":7,"result":"00ab","error":null})", nullptr},
      {R"({"result":"00\u0061b","error":null,"id":7})", nullptr},
      {"{\"result\":\"00\tab\",\"id\":7}", nullptr},
      {R"({"result":"00ab","result":"cd","id":7})", nullptr},
      {R"({"result":"00ab","id":7}x)", nullptr},
      {R"({"result":"00ab","id":7)", nullptr},
      {R"({"result":"00ab)", nullptr},
      {R"({"result":null,"error":null,"id":7})", nullptr},
      {R"(["result","00ab"])", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<TextSpan> span = PlainTextResult(c.body, 7);
    if (c.text == nullptr) {
      EXPECT_FALSE(span) << c.body;
      continue;
    }
    ASSERT_TRUE(span) << c.body;
    EXPECT_EQ(c.body.substr(span->offset, span->size), c.text) << c.body;
  }
}

TEST(PlainTextResult, LongTextsAreCheckedToTheirEnd) {
  std::string hex(100000, 'a');
  EXPECT_TRUE(PlainTextResult("{\"result\":\"" + hex + "\",\"id\":7}", 7));
  // Putting a backslash or a control byte at the first, an inner, or the last position of a
  // 100000-character text must each make the fast path decline, which shows the whole text is
  // scanned.
  for (size_t pos : {size_t{0}, size_t{17}, hex.size() - 1}) {
    std::string bad = hex;
    bad[pos] = '\\';
    EXPECT_FALSE(PlainTextResult("{\"result\":\"" + bad + "\",\"id\":7}", 7)) << pos;
    bad[pos] = '\x01';
    EXPECT_FALSE(PlainTextResult("{\"result\":\"" + bad + "\",\"id\":7}", 7)) << pos;
  }
}

}  // namespace
}  // namespace kiv::rpc::detail
