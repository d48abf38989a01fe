// Hex decoding runs over every block a catch-up fetches (twice the block's size in text), so
// it works sixteen digits at a time where the CPU allows it.
#include "common/strings.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kiv {
namespace {

constexpr uint8_t kNotHex = 0xff;

struct HexTable {
  uint8_t value[256];
  constexpr HexTable() : value() {
    for (int c = 0; c < 256; ++c) value[c] = kNotHex;
    for (int c = '0'; c <= '9'; ++c) value[c] = static_cast<uint8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) value[c] = static_cast<uint8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) value[c] = static_cast<uint8_t>(c - 'A' + 10);
  }
};
constexpr HexTable kHex;

// Decodes n bytes from 2n digits; false when a digit is not hex.
bool DecodeScalar(const char* in, uint8_t* out, size_t n) {
  uint8_t bad = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t hi = kHex.value[static_cast<uint8_t>(in[2 * i])];
    const uint8_t lo = kHex.value[static_cast<uint8_t>(in[2 * i + 1])];
    bad |= hi | lo;  // only kNotHex has the high bits set
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return (bad & 0xf0) == 0;
}

#if defined(__SSE2__)
// The nibble of each of 16 digits; `valid` gets 0xff in the lanes that hold a hex digit.
inline __m128i Nibbles(__m128i digits, __m128i* valid) {
  const __m128i digit = _mm_sub_epi8(digits, _mm_set1_epi8('0'));
  const __m128i letter =
      _mm_sub_epi8(_mm_or_si128(digits, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  // Unsigned x <= limit exactly when min(x, limit) == x.
  const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
  const __m128i is_letter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
  *valid = _mm_or_si128(is_digit, is_letter);
  const __m128i letter_value = _mm_add_epi8(letter, _mm_set1_epi8(10));
  return _mm_or_si128(_mm_and_si128(is_digit, digit), _mm_andnot_si128(is_digit, letter_value));
}

// Decodes 16 bytes from 32 digits; false when a digit is not hex.
inline bool Decode16(const char* in, uint8_t* out) {
  __m128i valid_a, valid_b;
  const __m128i a = Nibbles(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), &valid_a);
  const __m128i b = Nibbles(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16)), &valid_b);
  // In each 16-bit lane the first digit is the low byte and the second the high byte.
  const __m128i low_byte = _mm_set1_epi16(0x00ff);
  const __m128i pa =
      _mm_or_si128(_mm_slli_epi16(_mm_and_si128(a, low_byte), 4), _mm_srli_epi16(a, 8));
  const __m128i pb =
      _mm_or_si128(_mm_slli_epi16(_mm_and_si128(b, low_byte), 4), _mm_srli_epi16(b, 8));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(pa, pb));
  return _mm_movemask_epi8(_mm_and_si128(valid_a, valid_b)) == 0xffff;
}
#endif

}  // namespace

Status HexDecodeInto(std::string_view hex, uint8_t* out) {
  if (hex.size() % 2 != 0) return Status::InvalidArgument("encoding/hex: odd length hex string");
  const char* in = hex.data();
  size_t n = hex.size() / 2;
  bool ok = true;
#if defined(__SSE2__)
  for (; n >= 16; n -= 16, in += 32, out += 16) ok &= Decode16(in, out);
#endif
  ok &= DecodeScalar(in, out, n);
  if (!ok) return Status::InvalidArgument("encoding/hex: invalid byte");
  return Status::OK();
}

Result<Bytes> HexDecode(std::string_view hex) {
  if (hex.size() % 2 != 0) return Status::InvalidArgument("encoding/hex: odd length hex string");
  Bytes out(hex.size() / 2);
  if (Status s = HexDecodeInto(hex, out.data()); !s.ok()) return s;
  return out;
}

}  // namespace kiv
