/*
 * Checks that GetZorbitByAddress returns the lowercase hex SHA-256 of its text, that CalculateHash
 * hashes its two texts joined with no separator, and that ConcatBytesOptimized joins its parts
 * with a separator, keeping empty parts.
 */
#include "common/zorbit_hash.h"

#include <gtest/gtest.h>

#include "common/concat.h"

namespace kiv {
namespace {

TEST(GetZorbitByAddress, HexSha256OfTheText) {
  EXPECT_EQ(GetZorbitByAddress(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(GetZorbitByAddress("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(CalculateHash, HashesTheJoinedTexts) {
  // "a" and "bc" hash the same as "abc", so nothing is put between them.
  EXPECT_EQ(CalculateHash("a", "bc"), GetZorbitByAddress("abc"));
  EXPECT_EQ(CalculateHash("", ""), GetZorbitByAddress(""));
}

TEST(ConcatBytesOptimized, Joins) {
  EXPECT_EQ(ConcatBytesOptimized({}, "&"), "");
  EXPECT_EQ(ConcatBytesOptimized({"only"}, "&"), "only");
  EXPECT_EQ(ConcatBytesOptimized({"a", "", "c"}, "&"), "a&&c");
  EXPECT_EQ(ConcatBytesOptimized({"a", "b"}, ""), "ab");
  EXPECT_EQ(ConcatBytesOptimized({"x", "y", "z"}, "--"), "x--y--z");
}

}  // namespace
}  // namespace kiv
