/*
 * Byte-level text helpers: trimming returns views into the input, hex encoding reads a 256-entry
 * digit table, and the integer parsers report bad input as InvalidArgument Results, with
 * ParseInt64 taking the sign itself and handing the digits to ParseUint64.
 */
#include "common/strings.h"

#include <array>
#include <cctype>
#include <cstring>
#include <limits>

namespace kiv {

void HexEncodeTo(const uint8_t* data, size_t len, char* out, bool reversed) {
  // Both digits of a byte from one table entry: block scans write hashes as text by the
  // thousand.
  static constexpr std::array<std::array<char, 2>, 256> kPairs = [] {
    constexpr char kDigits[] = "0123456789abcdef";
    std::array<std::array<char, 2>, 256> pairs{};
    for (size_t b = 0; b < pairs.size(); ++b) pairs[b] = {kDigits[b >> 4], kDigits[b & 0x0f]};
    return pairs;
  }();
  for (size_t i = 0; i < len; ++i, out += 2) {
    // With reversed, input byte len-1-i lands at output position 2i: the bytes {0x01, 0xab} give
    // "ab01" instead of "01ab".
    std::memcpy(out, kPairs[data[reversed ? len - 1 - i : i]].data(), 2);
  }
}

std::string HexEncode(const uint8_t* data, size_t len) {
  std::string out(len * 2, '\0');
  HexEncodeTo(data, len, out.data());
  return out;
}

namespace {
// Only these six ASCII bytes count as space, whatever the locale.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

std::string_view TrimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string_view Trim(std::string_view s, std::string_view cutset) {
  size_t b = 0, e = s.size();
  while (b < e && cutset.find(s[b]) != std::string_view::npos) ++b;
  while (e > b && cutset.find(s[e - 1]) != std::string_view::npos) --e;
  return s.substr(b, e - b);
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char keeps bytes above 0x7F from reaching tolower as negative values,
  // which the C library does not accept.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  // An empty separator would match at every position, so the whole text comes back as one field.
  if (sep.empty()) {
    out.emplace_back(s);
    return out;
  }
  size_t start = 0;
  while (true) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    // Adjacent separators give empty fields: "a,,b" split on "," is {"a", "", "b"}.
    out.emplace_back(s.substr(start, pos - start));
    start = pos + sep.size();
  }
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  // An empty pattern would never move start forward, so the text is returned unchanged.
  if (from.empty()) return std::string(s);
  std::string out;
  size_t start = 0;
  while (true) {
    size_t pos = s.find(from, start);
    if (pos == std::string_view::npos) break;
    out.append(s.substr(start, pos - start));
    out.append(to);
    start = pos + from.size();
  }
  out.append(s.substr(start));
  return out;
}

Result<uint64_t> ParseUint64(std::string_view s) {
  if (s.empty()) return Status::InvalidArgument("invalid syntax: empty number");
  if (s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return Status::InvalidArgument("invalid syntax");
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return Status::InvalidArgument("invalid syntax: " + std::string(s));
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests v * 10 + d > max without computing it: at the last digit of 18446744073709551616, v is
    // 1844674407370955161 and (max - 6) / 10 is 1844674407370955160, so the value is rejected.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10)
      return Status::InvalidArgument("value out of range: " + std::string(s));
    v = v * 10 + d;
  }
  return v;
}

Result<int64_t> ParseInt64(std::string_view s) {
  bool neg = false;
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // ParseUint64 itself accepts a leading '+', so this turns away a second sign such as "-+5".
  if (digits.empty() || digits[0] == '+') return Status::InvalidArgument("invalid syntax: " + std::string(s));
  Result<uint64_t> u = ParseUint64(digits);
  if (!u.ok()) return Status::InvalidArgument(u.status().message());
  // The negative side reaches one further: "-9223372036854775808" passes with a limit of 2^63.
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (neg ? 1 : 0);
  if (*u > limit) return Status::InvalidArgument("value out of range: " + std::string(s));
  // Negating in unsigned arithmetic before the cast keeps 2^63 from overflowing int64_t; it comes
  // out as the minimum value.
  if (neg) return static_cast<int64_t>(0 - *u);
  return static_cast<int64_t>(*u);
}

}  // namespace kiv
