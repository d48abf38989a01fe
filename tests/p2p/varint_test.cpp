/*
 * Tests the unsigned varint codec: 7 value bits per byte, lowest group first, with the high bit
 * meaning another byte follows. Decoding reports both the value and the number of bytes it used.
 * Truncated, non-minimal and over-long input is refused with exact messages.
 */
#include "p2p/libp2p/varint.h"

#include <gtest/gtest.h>

namespace kiv::p2p {
namespace {

TEST(VarintTest, EncodesMinimallyAndDecodesBack) {
  const struct {
    uint64_t value;
    std::string hex;
  } cases[] = {
      {0, "00"},     {1, "01"},     {127, "7f"},       {128, "8001"},
      {255, "ff01"}, {300, "ac02"}, {16384, "808001"}, {kMaxVarintValue, "ffffffffffffffff7f"},
  };
  // For example, 300 = 2 × 128 + 44: the low byte is 44 with the high bit set, 0xac, followed by
  // 0x02, giving "ac02".
  for (const auto& c : cases) {
    const Bytes encoded = EncodeUvarint(c.value);
    EXPECT_EQ(HexEncode(encoded), c.hex) << c.value;
    Bytes with_tail = encoded;
    with_tail.push_back(0xaa);  // what follows the varint is not consumed
    auto decoded = DecodeUvarint(with_tail);
    ASSERT_TRUE(decoded.ok()) << c.hex;
    EXPECT_EQ(decoded->value, c.value);
    EXPECT_EQ(decoded->size, encoded.size());
  }
}

TEST(VarintTest, RefusesMalformedForms) {
  const struct {
    std::string hex;
    std::string error;
  } cases[] = {
      {"", "varint truncated"},
      {"80", "varint truncated"},
      {"ffff", "varint truncated"},
      {"8100", "varint not minimally encoded"},
      {"8000", "varint not minimally encoded"},
      {"ff8000", "varint not minimally encoded"},
      {"ffffffffffffffff8001", "varint longer than 9 bytes"},
  };
  // A last byte of 00 after a continuation byte adds no value bits, so "8100" would be 1 written
  // in two bytes and is refused as non-minimal.
  for (const auto& c : cases) {
    auto decoded = DecodeUvarint(*HexDecode(c.hex));
    ASSERT_FALSE(decoded.ok()) << c.hex;
    EXPECT_EQ(decoded.status().message(), c.error) << c.hex;
  }
}

}  // namespace
}  // namespace kiv::p2p
