// Bech32 (BIP-173) and bech32m (BIP-350) over 5-bit values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/strings.h"

namespace kiv::bech32 {

enum class Variant { kBech32 = 1, kBech32m = 2 };

constexpr char kCharset[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

// The 6 checksum values for hrp + data under the variant's final constant.
std::vector<uint8_t> Checksum(std::string_view hrp, const std::vector<uint8_t>& data, Variant v);

// The variant whose checksum `data_and_checksum` (5-bit values, the checksum's 6 last) ends
// with, for hrp; nullopt when it ends with neither.
std::optional<Variant> ChecksumVariant(std::string_view hrp,
                                       const std::vector<uint8_t>& data_and_checksum);

// hrp + "1" + data and checksum in the charset; data holds 5-bit values.
std::string Encode(std::string_view hrp, const std::vector<uint8_t>& data, Variant v);

struct Decoded {
  std::string hrp;            // lower case
  std::vector<uint8_t> data;  // 5-bit values without the checksum
  Variant variant;
};
// Accepts all-lower or all-upper text of at most 90 characters.
Result<Decoded> Decode(std::string_view text);

// Regroups bit groups (8 to 5 with padding for encoding, 5 to 8 without for decoding).
Result<std::vector<uint8_t>> ConvertBits(const std::vector<uint8_t>& in, int from, int to, bool pad);

// A segwit address: witness version, then the program regrouped to 5 bits;
// version 0 uses bech32, versions 1 and above bech32m.
std::string EncodeSegwit(std::string_view hrp, int witness_version, const Bytes& program);

}  // namespace kiv::bech32
