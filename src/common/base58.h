// Base58 with the Bitcoin alphabet, and Base58Check (version byte, payload, 4-byte checksum).
#pragma once

#include <string>
#include <string_view>

#include "common/strings.h"

namespace kiv {

std::string Base58Encode(const uint8_t* data, size_t len);
inline std::string Base58Encode(const Bytes& b) { return Base58Encode(b.data(), b.size()); }
// An empty input decodes to no bytes; a character outside the alphabet is an error.
Result<Bytes> Base58Decode(std::string_view text);

// version || payload || first four bytes of DoubleSha256(version || payload).
std::string Base58CheckEncode(uint8_t version, const Bytes& payload);

}  // namespace kiv
