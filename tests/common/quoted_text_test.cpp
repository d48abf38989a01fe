/*
 * Checks that QuotedText wraps text in double quotes, backslash-escapes quotes, backslashes and
 * control bytes, keeps valid UTF-8, and writes invalid or truncated bytes as \xNN escapes.
 */
#include "common/quoted_text.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(QuotedText, EscapesQuotesControlBytesAndInvalidUtf8) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"/ip4/1.2.3.4/tcp/1", "\"/ip4/1.2.3.4/tcp/1\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\t\n\r\x01\x7f", "\"\\t\\n\\r\\x01\\x7f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},  // valid UTF-8 kept
      {"\xff\xc3", "\"\\xff\\xc3\""},      // invalid and truncated bytes
  };
  for (const Case& c : cases) EXPECT_EQ(QuotedText(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace kiv
