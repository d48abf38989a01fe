// Standard Base64 (RFC 4648 alphabet, "=" padding), the JSON form of every byte list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/strings.h"

namespace kiv {

// The length of the Base64 text of `len` bytes.
constexpr size_t Base64EncodedSize(size_t len) {
  return (len + 2) / 3 * 4;
}
// Writes the Base64 text of the bytes, Base64EncodedSize(len) characters, to `out`.
void Base64EncodeTo(const uint8_t* data, size_t len, char* out);
std::string Base64Encode(const uint8_t* data, size_t len);
inline std::string Base64Encode(const Bytes& b) {
  return Base64Encode(b.data(), b.size());
}
inline std::string Base64Encode(std::string_view s) {
  return Base64Encode(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Strict: the length must be a multiple of four, padding only at the end, and every other
// character from the standard alphabet. Unused low bits of the last group are ignored.
Result<Bytes> Base64Decode(std::string_view text);

}  // namespace kiv
