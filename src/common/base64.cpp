/*
 * Converts bytes to and from standard padded Base64. Encoding writes straight into a buffer sized
 * by Base64EncodedSize. Decoding checks each character against a reverse table built once from the
 * same alphabet.
 */
#include "common/base64.h"

#include <array>

namespace kiv {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Value(char c) {
  // The table is built on the first call. Every byte outside the alphabet, '=' included, maps to
  // -1, which the decoder treats as an error.
  static const auto table = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    return t;
  }();
  return table[static_cast<uint8_t>(c)];
}

}  // namespace

void Base64EncodeTo(const uint8_t* data, size_t len, char* out) {
  size_t i = 0;
  for (; i + 3 <= len; i += 3) {
    const uint32_t v = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8 | data[i + 2];
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = kAlphabet[(v >> 6) & 63];
    out[3] = kAlphabet[v & 63];
    out += 4;
  }
  // A 1-byte tail gives two characters and "==", and a 2-byte tail gives three and "=". For
  // example, len 4 gives one full group plus one padded group, 8 characters in all.
  if (const size_t rest = len - i; rest > 0) {
    const uint32_t v = uint32_t{data[i]} << 16 | (rest == 2 ? uint32_t{data[i + 1]} << 8 : 0);
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out[3] = '=';
  }
}

std::string Base64Encode(const uint8_t* data, size_t len) {
  std::string out(Base64EncodedSize(len), '\0');
  Base64EncodeTo(data, len, out.data());
  return out;
}

Result<Bytes> Base64Decode(std::string_view text) {
  // Empty text passes this check and decodes to no bytes.
  if (text.size() % 4 != 0) return Status::InvalidArgument("illegal base64 data: bad length");
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    size_t pad = 0;
    // Only the last group may carry padding; a '=' in an earlier group reaches Value and is
    // refused.
    if (last) pad = text[i + 3] == '=' ? (text[i + 2] == '=' ? 2 : 1) : 0;
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      int d = k < 4 - pad ? Value(text[i + k]) : 0;
      if (d < 0)
        return Status::InvalidArgument("illegal base64 data at input byte " +
                                       std::to_string(i + k));
      v = v << 6 | static_cast<uint32_t>(d);
    }
    out.push_back(static_cast<uint8_t>(v >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(v >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

}  // namespace kiv
