// Small text helpers shared by every module.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace kiv {

using Bytes = std::vector<uint8_t>;

// Lower-case hex of the bytes.
std::string HexEncode(const uint8_t* data, size_t len);
// Writes the 2 * len lower-case hex digits of the bytes to `out`; with `reversed`, the last
// byte first (the order in which hashes are shown).
void HexEncodeTo(const uint8_t* data, size_t len, char* out, bool reversed = false);
inline std::string HexEncode(const Bytes& b) { return HexEncode(b.data(), b.size()); }
inline std::string HexEncode(std::string_view s) {
  return HexEncode(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}
// Hex (either case) to bytes; an odd length or a non-hex digit is an error.
Result<Bytes> HexDecode(std::string_view hex);
// HexDecode into `out`, which has room for hex.size() / 2 bytes; same errors. What `out` holds
// after an error is unspecified.
Status HexDecodeInto(std::string_view hex, uint8_t* out);

// Leading and trailing ASCII white space removed.
std::string_view TrimSpace(std::string_view s);
// Removes every leading and trailing character that appears in `cutset`.
std::string_view Trim(std::string_view s, std::string_view cutset);
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);

// Splits on every occurrence of `sep` (not empty); "" gives one empty field,
// as a plain split does.
std::vector<std::string> Split(std::string_view s, std::string_view sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

// Base-10 signed 64-bit integer: optional sign, digits only, no blanks;
// out-of-range values are an error rather than a wrap-around.
Result<int64_t> ParseInt64(std::string_view s);
Result<uint64_t> ParseUint64(std::string_view s);

}  // namespace kiv
