/*
 * Encodes and decodes unsigned LEB128 varints, seven value bits per byte with the high bit meaning
 * more follows. Decoding refuses more than nine bytes, truncation, and a non-minimal last byte.
 */
#include "p2p/libp2p/varint.h"

namespace kiv::p2p {

// 300 becomes 0xAC 0x02: the low 7 bits (44) with 0x80 set, then 300 >> 7 = 2.
void AppendUvarint(Bytes& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value) | 0x80);
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

Bytes EncodeUvarint(uint64_t value) {
  Bytes out;
  AppendUvarint(out, value);
  return out;
}

Result<DecodedVarint> DecodeUvarint(std::span<const uint8_t> in) {
  uint64_t value = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    // The check runs before the tenth byte is read, so nine continuation bytes in a row count as
    // too long.
    if (i == kMaxVarintBytes) return Status::Corruption("varint longer than 9 bytes");
    const uint8_t b = in[i];
    value |= uint64_t{b & 0x7fu} << (7 * i);
    if ((b & 0x80) == 0) {
      // A final zero byte after others adds no bits, so 0x81 0x00 is refused; a lone 0x00 is the
      // valid encoding of zero.
      if (b == 0 && i > 0) return Status::Corruption("varint not minimally encoded");
      return DecodedVarint{value, i + 1};
    }
  }
  return Status::Corruption("varint truncated");
}

}  // namespace kiv::p2p
