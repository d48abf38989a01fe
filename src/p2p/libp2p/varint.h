// Unsigned varints as every multiformat (multiaddr codes, multihash, CIDs, length prefixes) uses
// them: LEB128 restricted to minimal encodings of at most nine bytes (63 bits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/status.h"
#include "common/strings.h"

namespace kiv::p2p {

inline constexpr size_t kMaxVarintBytes = 9;
inline constexpr uint64_t kMaxVarintValue = (uint64_t{1} << 63) - 1;

struct DecodedVarint {
  uint64_t value = 0;
  size_t size = 0;  // bytes consumed
};

// Appends the minimal encoding of `value`; readers refuse values above kMaxVarintValue.
void AppendUvarint(Bytes& out, uint64_t value);
Bytes EncodeUvarint(uint64_t value);

// Decodes the varint at the start of `in`. Refuses a truncated varint, one longer than nine
// bytes and a non-minimal one (a trailing 0x00 continuation such as 0x81 0x00).
Result<DecodedVarint> DecodeUvarint(std::span<const uint8_t> in);

}  // namespace kiv::p2p
