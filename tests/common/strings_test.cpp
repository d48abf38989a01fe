/*
 * Checks the shared string and encoding helpers against fixed vectors: signed integer parsing with
 * its sign and overflow rules, hex encoding and its error messages, trimming, splitting and
 * joining, SHA-256, Hash160 and XxHash64 digests, Base58 and Base58Check, and segwit Bech32 and
 * Bech32m addresses. A slow digit-by-digit Base58 encoder acts as the oracle for random inputs of
 * every length up to 70 bytes, so the fast conversions are compared across each boundary.
 */
#include "common/strings.h"

#include <gtest/gtest.h>

#include <random>

#include "common/base58.h"
#include "common/bech32.h"
#include "common/hash.h"

namespace kiv {
namespace {

TEST(ParseInt64, Table) {
  struct Case {
    const char* in;
    bool ok;
    int64_t want;
  } cases[] = {
      {"0", true, 0},
      {"844450", true, 844450},
      {"-1", true, -1},
      {"+7", true, 7},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"99999999999999999999", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"abc", false, 0},
      {"12a", false, 0},
      {" 12", false, 0},
      {"+-1", false, 0},
  };
  for (const auto& c : cases) {
    Result<int64_t> r = ParseInt64(c.in);
    EXPECT_EQ(r.ok(), c.ok) << c.in;
    // The value is compared only when both sides agree the parse succeeded; a mismatch in ok() is
    // already reported above.
    if (c.ok && r.ok()) {
      EXPECT_EQ(*r, c.want) << c.in;
    }
  }
}

TEST(Hex, RoundTripAndErrors) {
  EXPECT_EQ(HexEncode(Bytes{0x00, 0xab, 0xff}), "00abff");
  EXPECT_EQ(*HexDecode("00ABff"), (Bytes{0x00, 0xab, 0xff}));
  EXPECT_FALSE(HexDecode("abc").ok());
  EXPECT_FALSE(HexDecode("zz").ok());
  // An empty string is valid hex and decodes to no bytes.
  EXPECT_TRUE(HexDecode("").ok());
}

// Long inputs take the wide path: every byte value in both cases, and one bad digit at each
// position (the wide steps and the tail) must be refused.
TEST(Hex, LongInputsAndEveryBadDigitPosition) {
  // 263 bytes. Since 7 is odd, i * 7 + 3 takes each byte value once over i = 0..255; the 7 extra
  // bytes form a tail after the wide steps.
  Bytes all(256 + 7);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 7 + 3);
  const std::string lower = HexEncode(all);
  EXPECT_EQ(*HexDecode(lower), all);
  EXPECT_EQ(*HexDecode(ToUpper(lower)), all);
  // The bad characters sit right next to the valid ranges: '/' before '0', ':' after '9', '@'
  // before 'A', '`' before 'a', and 'g' and 'G' just past 'f' and 'F'.
  for (char bad : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xff'}) {
    for (size_t pos = 0; pos < 70; ++pos) {
      // 70 hex digits make 35 bytes, enough to cover the wide steps and the tail.
      std::string text = lower.substr(0, 70);
      text[pos] = bad;
      Result<Bytes> r = HexDecode(text);
      ASSERT_FALSE(r.ok()) << "digit " << pos << " = " << int(bad);
      EXPECT_EQ(r.status().message(), "encoding/hex: invalid byte");
    }
  }
  // 263 bytes give 526 digits; dropping the first leaves 525, an odd count.
  EXPECT_EQ(HexDecode(lower.substr(1)).status().message(), "encoding/hex: odd length hex string");
}

TEST(Text, TrimSplitJoin) {
  EXPECT_EQ(TrimSpace("  a b \n"), "a b");
  EXPECT_EQ(Trim("//a/b//", "/"), "a/b");
  EXPECT_EQ(Split("a,b,,c", ","), (std::vector<std::string>{"a", "b", "", "c"}));
  // An empty input splits into one empty field, not into none.
  EXPECT_EQ(Split("", ","), (std::vector<std::string>{""}));
  EXPECT_EQ(Join({"a", "b"}, "-"), "a-b");
  EXPECT_EQ(ReplaceAll("a:b:c", ":", "i"), "aibic");
}

TEST(Hash, KnownDigests) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Hash160 of the compressed generator point, the key of the well-known address 1BgGZ9tc...
  Bytes g = *HexDecode("0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
  auto h = Hash160(g.data(), g.size());
  EXPECT_EQ(HexEncode(h.data(), h.size()), "751e76e8199196d454941c45d1b3a323f1433bd6");
  EXPECT_EQ(XxHash64("", 0), 0xef46db3751d8e999ULL);
}

TEST(Base58, EncodeDecode) {
  EXPECT_EQ(Base58Encode(Bytes{}), "");
  // Each leading zero byte becomes a '1', and the remaining byte 1 becomes the digit '2'.
  EXPECT_EQ(Base58Encode(Bytes{0, 0, 1}), "112");
  EXPECT_EQ(Base58Encode(*HexDecode("00010966776006953d5567439e5e39f86a0d273beed61967f6")),
            "16UwLL9Risc3QfPqBUvKofHmBQ7wMtjvM");
  EXPECT_EQ(*Base58Decode("16UwLL9Risc3QfPqBUvKofHmBQ7wMtjvM"),
            *HexDecode("00010966776006953d5567439e5e39f86a0d273beed61967f6"));
  EXPECT_FALSE(Base58Decode("0OIl").ok());
  Bytes h160 = *HexDecode("751e76e8199196d454941c45d1b3a323f1433bd6");
  // Version byte 0x00 becomes the leading '1' of the address.
  EXPECT_EQ(Base58CheckEncode(0x00, h160), "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH");
}

// The textbook digit-at-a-time conversions, as an oracle for the limb-wise ones.
std::string SlowBase58Encode(const Bytes& data) {
  static constexpr char kAlphabet[] =
      "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  // Leading zero bytes add nothing to the number, so they are counted apart and written as '1's.
  size_t zeros = 0;
  while (zeros < data.size() && data[zeros] == 0) ++zeros;
  std::vector<int> digits;  // little-endian
  for (size_t i = zeros; i < data.size(); ++i) {
    // Multiplies the base-58 number by 256 and adds the byte. For {1, 0}: digits are [1]; then
    // carry = 256, d = 256 % 58 = 24, carry = 4 is pushed, and 4 * 58 + 24 = 256.
    int carry = data[i];
    for (int& d : digits) {
      carry += 256 * d;
      d = carry % 58;
      carry /= 58;
    }
    for (; carry != 0; carry /= 58) digits.push_back(carry % 58);
  }
  std::string out(zeros, '1');
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) out.push_back(kAlphabet[*it]);
  return out;
}

TEST(Base58, LimbWiseConversionsAgreeWithTheDigitWiseOnesAtEveryLength) {
  // A fixed seed makes any failing input reproducible.
  std::mt19937 rng(58);
  for (size_t len = 0; len <= 70; ++len) {
    for (int round = 0; round < 20; ++round) {
      Bytes data(len);
      for (auto& b : data) b = static_cast<uint8_t>(rng());
      // Leading zero bytes, small top bytes and all-0xff inputs are the carries' edge cases.
      if (round % 4 == 1 && len > 0) data[0] = 0;
      if (round % 4 == 2 && len > 1) data[0] = 0, data[1] = 1;
      if (round == 3) std::fill(data.begin(), data.end(), 0xff);
      const std::string text = SlowBase58Encode(data);
      ASSERT_EQ(Base58Encode(data), text) << HexEncode(data);
      ASSERT_EQ(*Base58Decode(text), data) << text;
    }
  }
  // A single '1' stands for one zero byte.
  EXPECT_EQ(*Base58Decode("1"), Bytes{0});
  EXPECT_EQ(*Base58Decode(""), Bytes{});
  // 'l' is not in the alphabet and sits after ten valid digits, beyond the first group.
  EXPECT_FALSE(Base58Decode("2222222222l").ok());  // the bad digit in a later group
}

TEST(Bech32, SegwitVectors) {
  Bytes h160 = *HexDecode("751e76e8199196d454941c45d1b3a323f1433bd6");
  // Witness version 0 is written as 'q' and uses Bech32; version 1, written as 'p', uses Bech32m,
  // as the decoded variants below show.
  EXPECT_EQ(bech32::EncodeSegwit("bc", 0, h160), "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4");
  Bytes tap = *HexDecode("79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
  EXPECT_EQ(bech32::EncodeSegwit("bc", 1, tap),
            "bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqzk5jj0");
  auto d = bech32::Decode("BC1QW508D6QEJXTDG4Y5R3ZARVARY0C5XW7KV8F3T4");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->hrp, "bc");
  EXPECT_EQ(d->variant, bech32::Variant::kBech32);
  d = bech32::Decode("bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqzk5jj0");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->variant, bech32::Variant::kBech32m);
  // Changing only the last character breaks the checksum.
  EXPECT_FALSE(bech32::Decode("bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t5").ok());
  // Mixed case is refused, while the all-upper form above decodes.
  EXPECT_FALSE(bech32::Decode("Bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4").ok());
}

}  // namespace
}  // namespace kiv
