/*
 * Decodes multibase text by dispatching on its first character to base32, base58btc or hex, and
 * encodes bytes only as lower-case unpadded base32 with the 'b' prefix. Both base32 directions
 * keep a bit accumulator: decoding adds five bits per character and emits a byte for each full
 * eight, encoding the reverse.
 */
#include "p2p/libp2p/multibase.h"

#include "common/base58.h"

namespace kiv::p2p {
namespace {

constexpr char kBase32Lower[] = "abcdefghijklmnopqrstuvwxyz234567";

Result<Bytes> Base32Decode(std::string_view text) {
  Bytes out;
  out.reserve(text.size() * 5 / 8);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'a' && c <= 'z')
      v = c - 'a';
    else if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= '2' && c <= '7')
      v = c - '2' + 26;
    else
      return Status::InvalidArgument("base32: invalid character");
    // Higher bits shift out of acc unnoticed; only the low pending bits are ever read.
    acc = (acc << 5) | static_cast<uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
    }
  }
  // Unpadded text ends with fewer than eight spare bits, all zero.
  if (bits >= 5 || (acc & ((1u << bits) - 1)) != 0) {
    // Example: "my" gives 10 bits, emits the byte 0x66 and leaves two zero bits, so it passes; "m"
    // alone leaves 5 bits and fails.
    return Status::InvalidArgument("base32: invalid length or trailing bits");
  }
  return out;
}

}  // namespace

std::string MultibaseBase32Encode(const Bytes& data) {
  std::string out = "b";
  uint32_t acc = 0;
  int bits = 0;
  for (uint8_t b : data) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kBase32Lower[(acc >> bits) & 31]);
    }
  }
  // Fills the last partial group with zero bits on the right, so the single byte 0x66 encodes as
  // "bmy".
  if (bits > 0) out.push_back(kBase32Lower[(acc << (5 - bits)) & 31]);
  return out;
}

Result<Bytes> MultibaseDecode(std::string_view text) {
  if (text.empty()) return Status::InvalidArgument("multibase: empty text");
  const std::string_view body = text.substr(1);
  switch (text[0]) {
    case 'b':
    case 'B':
      return Base32Decode(body);
    case 'z':
      return Base58Decode(body);
    case 'f':
      return HexDecode(body);
    default:
      return Status::InvalidArgument("multibase: unsupported base '" + std::string(1, text[0]) +
                                     "'");
  }
}

}  // namespace kiv::p2p
