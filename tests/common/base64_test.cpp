/*
 * Checks the Base64 codec against standard test vectors in both directions, including the '+' and
 * '/' of the standard alphabet. It also checks that decoding refuses misplaced or missing padding,
 * URL-alphabet characters, line breaks and spaces.
 */
#include "common/base64.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(Base64, KnownVectors) {
  struct Case {
    const char* plain;
    const char* b64;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const Case& c : cases) {
    EXPECT_EQ(Base64Encode(std::string_view(c.plain)), c.b64);
    Result<Bytes> d = Base64Decode(c.b64);
    ASSERT_TRUE(d.ok()) << c.b64;
    EXPECT_EQ(std::string(d->begin(), d->end()), c.plain);
  }
  EXPECT_EQ(Base64Encode(Bytes{0xfb, 0xff}), "+/8=");
}

// Each string breaks one rule: unpadded length, padding in the wrong place or followed by data,
// the URL alphabet, or whitespace.
TEST(Base64, RejectsNonStandardText) {
  for (const char* s :
       {"Zg", "Zg=", "Z===", "====", "Zg==Zg==", "Zm9v-_8=", "Zm9v\nYmFy", "Zm9vYmF=y", "Zm 9"}) {
    EXPECT_FALSE(Base64Decode(s).ok()) << s;
  }
}

}  // namespace
}  // namespace kiv
