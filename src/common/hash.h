// Hash functions, all through OpenSSL's EVP interface (hardware SHA where the CPU has it).
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "common/strings.h"

namespace kiv {

using Hash256 = std::array<uint8_t, 32>;

Hash256 Sha256(const uint8_t* data, size_t len);
inline Hash256 Sha256(std::string_view s) {
  return Sha256(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}
inline Hash256 Sha256(const Bytes& b) { return Sha256(b.data(), b.size()); }

// SHA-256 applied twice, as Bitcoin hashes transactions, blocks and checksums.
Hash256 DoubleSha256(const uint8_t* data, size_t len);
inline Hash256 DoubleSha256(const Bytes& b) { return DoubleSha256(b.data(), b.size()); }
// DoubleSha256 of the parts laid end to end, without copying them together first.
Hash256 DoubleSha256Concat(std::initializer_list<std::span<const uint8_t>> parts);

// RIPEMD-160 of SHA-256, the Bitcoin key and script hash.
std::array<uint8_t, 20> Hash160(const uint8_t* data, size_t len);

// Lower-case hex of a SHA-256 digest.
std::string Sha256Hex(std::string_view s);

// Hex of the hash in reversed byte order: the display form of txids and block hashes.
std::string ReversedHex(const Hash256& h);
// The inverse of ReversedHex: 64 hex digits (either case) to the hash in internal byte order.
Result<Hash256> ParseReversedHex(std::string_view hex);

// XXH64 with the given seed.
uint64_t XxHash64(std::string_view s, uint64_t seed = 0);

}  // namespace kiv
