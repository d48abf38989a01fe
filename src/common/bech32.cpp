/*
 * Computes and checks Bech32 and bech32m checksums, and converts between text, 5-bit values and
 * bytes. Every checksum runs through PolyModStep, which folds one 5-bit value into a 30-bit
 * remainder. HrpMod feeds in the prefix's high bits, a zero and its low bits, and Checksum and
 * ChecksumVariant continue from that remainder. Encode appends Checksum's six values to the data,
 * and Decode splits the text at the last '1' and asks ChecksumVariant which constant the whole
 * remainder equals. EncodeSegwit regroups a byte program with ConvertBits before encoding.
 */
#include "common/bech32.h"

#include <array>

namespace kiv::bech32 {
namespace {

constexpr uint32_t kBech32Const = 1;
constexpr uint32_t kBech32mConst = 0x2bc830a3;

// The generator's terms the five bits shifted out select, summed for each of their 32 values
// ahead of time: one lookup a step, and no branch on bits that are as good as random.
constexpr std::array<uint32_t, 32> kGeneratorSums = [] {
  constexpr std::array<uint32_t, 5> kGen = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd,
                                            0x2a1462b3};
  std::array<uint32_t, 32> sums{};
  for (uint32_t top = 0; top < sums.size(); ++top)
    for (size_t i = 0; i < kGen.size(); ++i)
      if ((top >> i) & 1) sums[top] ^= kGen[i];
  return sums;
}();

// The top five bits of the 30-bit remainder pick the precomputed generator sum; the low 25 bits
// shift up and take in v.
uint32_t PolyModStep(uint32_t chk, uint8_t v) {
  return ((chk & 0x1ffffff) << 5 ^ v) ^ kGeneratorSums[chk >> 25];
}

// The remainder after the expanded human-readable part.
uint32_t HrpMod(std::string_view hrp) {
  uint32_t chk = 1;
  for (char c : hrp) chk = PolyModStep(chk, static_cast<uint8_t>(c) >> 5);
  chk = PolyModStep(chk, 0);
  for (char c : hrp) chk = PolyModStep(chk, static_cast<uint8_t>(c) & 31);
  return chk;
}

uint32_t Constant(Variant v) { return v == Variant::kBech32m ? kBech32mConst : kBech32Const; }

}  // namespace

std::vector<uint8_t> Checksum(std::string_view hrp, const std::vector<uint8_t>& data, Variant v) {
  // Over the expanded prefix, the data and six zeros, step by step rather than gathered into
  // one list first: every PIN of a block has its global identity encoded.
  uint32_t mod = HrpMod(hrp);
  for (uint8_t d : data) mod = PolyModStep(mod, d);
  // The six zero steps make room for the checksum, so appending these six values drives the
  // remainder to the variant's constant.
  for (int i = 0; i < 6; ++i) mod = PolyModStep(mod, 0);
  mod ^= Constant(v);
  std::vector<uint8_t> out(6);
  // Takes six 5-bit values from the 30-bit remainder, most significant first: i = 0 takes bits
  // 25..29 and i = 5 takes bits 0..4.
  for (int i = 0; i < 6; ++i) out[static_cast<size_t>(i)] = (mod >> (5 * (5 - i))) & 31;
  return out;
}

std::optional<Variant> ChecksumVariant(std::string_view hrp,
                                       const std::vector<uint8_t>& data_and_checksum) {
  // The checksum is made so that the remainder of the whole text is the variant's constant.
  uint32_t chk = HrpMod(hrp);
  for (uint8_t v : data_and_checksum) chk = PolyModStep(chk, v);
  if (chk == kBech32mConst) return Variant::kBech32m;
  if (chk == kBech32Const) return Variant::kBech32;
  return std::nullopt;
}

std::string Encode(std::string_view hrp, const std::vector<uint8_t>& data, Variant v) {
  std::vector<uint8_t> check = Checksum(hrp, data, v);
  std::string out;
  out.reserve(hrp.size() + 1 + data.size() + check.size());
  out.append(hrp);
  out.push_back('1');
  for (uint8_t d : data) out.push_back(kCharset[d & 31]);
  for (uint8_t d : check) out.push_back(kCharset[d]);
  return out;
}

Result<Decoded> Decode(std::string_view text) {
  if (text.size() > 90) return Status::InvalidArgument("bech32: string too long");
  bool lower = false, upper = false;
  for (char c : text) {
    if (c < 33 || c > 126) return Status::InvalidArgument("bech32: invalid character");
    lower |= (c >= 'a' && c <= 'z');
    upper |= (c >= 'A' && c <= 'Z');
  }
  if (lower && upper) return Status::InvalidArgument("bech32: mixed case");
  std::string s = ToLower(text);
  // The last '1' is the separator, because the prefix may itself contain '1'. At least one prefix
  // character must come before it and six checksum characters after it.
  size_t sep = s.rfind('1');
  if (sep == std::string::npos || sep < 1 || sep + 7 > s.size())
    return Status::InvalidArgument("bech32: invalid separator position");
  Decoded d;
  d.hrp = s.substr(0, sep);
  for (size_t i = sep + 1; i < s.size(); ++i) {
    const char* p = std::char_traits<char>::find(kCharset, 32, s[i]);
    if (p == nullptr) return Status::InvalidArgument("bech32: invalid character");
    d.data.push_back(static_cast<uint8_t>(p - kCharset));
  }
  const std::optional<Variant> variant = ChecksumVariant(d.hrp, d.data);
  if (!variant) return Status::InvalidArgument("bech32: invalid checksum");
  d.variant = *variant;
  // The six checksum values are dropped only after the check, because the check needs them.
  d.data.resize(d.data.size() - 6);
  return d;
}

Result<std::vector<uint8_t>> ConvertBits(const std::vector<uint8_t>& in, int from, int to, bool pad) {
  uint32_t acc = 0;
  int bits = 0;
  const uint32_t maxv = (1u << to) - 1;
  std::vector<uint8_t> out;
  for (uint8_t v : in) {
    if ((v >> from) != 0) return Status::InvalidArgument("bech32: value out of range");
    acc = (acc << from) | v;
    bits += from;
    while (bits >= to) {
      bits -= to;
      out.push_back(static_cast<uint8_t>((acc >> bits) & maxv));
    }
  }
  if (pad) {
    // Leftover bits are left-aligned. For example, one byte 0xFF going from 8 to 5 bits gives 31
    // with 3 bits left, then (255 << 2) & 31 = 28, so the result is [31, 28].
    if (bits > 0) out.push_back(static_cast<uint8_t>((acc << (to - bits)) & maxv));
  } else if (bits >= from || ((acc << (to - bits)) & maxv) != 0) {
    return Status::InvalidArgument("invalid padding");
  }
  return out;
}

std::string EncodeSegwit(std::string_view hrp, int witness_version, const Bytes& program) {
  std::vector<uint8_t> data{static_cast<uint8_t>(witness_version)};
  // Padding is on and every byte already fits in 8 bits, so this regrouping has no failing input.
  std::vector<uint8_t> conv = ConvertBits(program, 8, 5, true).value();
  data.insert(data.end(), conv.begin(), conv.end());
  return Encode(hrp, data, witness_version == 0 ? Variant::kBech32 : Variant::kBech32m);
}

}  // namespace kiv::bech32
