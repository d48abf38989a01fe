/*
 * Reads and writes compact sizes, the variable-length integers in front of Bitcoin counts and
 * lengths, and gives their encoded length.
 */
#include "chain/serialize.h"

namespace kiv::chain {

ByteReader::SizeError ByteReader::ReadCompactSize(uint64_t* out) {
  size_t start = pos_;
  uint8_t first = 0;
  if (!ReadU8(&first)) return SizeError::kTruncated;
  uint64_t v = first;
  uint64_t min = 0;
  bool ok = true;
  if (first == 0xfd) {
    uint16_t w = 0;
    ok = ReadU16(&w);
    v = w;
    min = 0xfd;
  } else if (first == 0xfe) {
    uint32_t w = 0;
    ok = ReadU32(&w);
    v = w;
    min = 0x10000;
  } else if (first == 0xff) {
    ok = ReadU64(&v);
    min = 0x100000000ull;
  }
  // Every failure rewinds pos_ to start, so a refused size consumes nothing, like the other reads.
  if (!ok) {
    pos_ = start;
    return SizeError::kTruncated;
  }
  // min is the smallest value that needs this prefix: 0xfd followed by 0x10 0x00 encodes 16, which
  // fits one byte, so it is kNonCanonical.
  if (v < min) {
    pos_ = start;
    return SizeError::kNonCanonical;
  }
  if (v > kMaxCompactSize) {
    pos_ = start;
    return SizeError::kTooLarge;
  }
  *out = v;
  return SizeError::kNone;
}

void ByteWriter::CompactSize(uint64_t n) {
  if (n < 0xfd) {
    U8(static_cast<uint8_t>(n));
  } else if (n <= 0xffff) {
    U8(0xfd);
    U16(static_cast<uint16_t>(n));
  } else if (n <= 0xffffffffull) {
    U8(0xfe);
    U32(static_cast<uint32_t>(n));
  } else {
    U8(0xff);
    U64(n);
  }
}

size_t CompactSizeLength(uint64_t n) {
  if (n < 0xfd) return 1;
  if (n <= 0xffff) return 3;
  if (n <= 0xffffffffull) return 5;
  return 9;
}

}  // namespace kiv::chain
