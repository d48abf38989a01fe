#include "common/base58.h"

#include "common/hash.h"

namespace kiv {
namespace {
constexpr char kAlphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

int AlphabetIndex(char c) {
  static const auto table = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 58; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    return t;
  }();
  return table[static_cast<uint8_t>(c)];
}

// Both directions work on limbs of several digits at once, the number held little-endian:
// five base-58 digits (58^5 < 2^30) a limb when encoding, 32 bits a limb when decoding. Every
// address a block's scan writes or reads passes through here.
constexpr uint64_t k58Pow5 = 58ull * 58 * 58 * 58 * 58;

// limbs = limbs * mul + add, in base `base`.
void MulAdd(std::vector<uint64_t>& limbs, uint64_t mul, uint64_t add, uint64_t base) {
  for (uint64_t& l : limbs) {
    const uint64_t x = l * mul + add;
    l = x % base;
    add = x / base;
  }
  for (; add != 0; add /= base) limbs.push_back(add % base);
}

}  // namespace

std::string Base58Encode(const uint8_t* data, size_t len) {
  size_t zeros = 0;
  while (zeros < len && data[zeros] == 0) ++zeros;
  std::vector<uint64_t> limbs;
  limbs.reserve((len - zeros) * 138 / 500 + 2);
  // Three bytes a step keep limb * 2^24 + carry within 64 bits; the first step takes what
  // makes the rest whole.
  for (size_t i = zeros; i < len;) {
    const size_t take = i == zeros && (len - zeros) % 3 != 0 ? (len - zeros) % 3 : 3;
    uint64_t v = 0;
    for (size_t k = 0; k < take; ++k) v = v << 8 | data[i + k];
    MulAdd(limbs, uint64_t{1} << (8 * take), v, k58Pow5);
    i += take;
  }
  std::string out(zeros, '1');
  for (size_t li = limbs.size(); li-- > 0;) {
    char group[5];
    uint64_t l = limbs[li];
    for (int d = 4; d >= 0; --d, l /= 58) group[d] = kAlphabet[l % 58];
    size_t from = 0;
    if (li + 1 == limbs.size())  // the top limb without its leading zero digits
      while (from < 4 && group[from] == kAlphabet[0]) ++from;
    out.append(group + from, 5 - from);
  }
  return out;
}

Result<Bytes> Base58Decode(std::string_view text) {
  size_t zeros = 0;
  while (zeros < text.size() && text[zeros] == '1') ++zeros;
  std::vector<uint64_t> limbs;
  limbs.reserve((text.size() - zeros) * 733 / 4000 + 2);
  const size_t n = text.size() - zeros;
  for (size_t i = zeros; i < text.size();) {
    const size_t take = i == zeros && n % 5 != 0 ? n % 5 : 5;
    uint64_t v = 0, mul = 1;
    for (size_t k = 0; k < take; ++k) {
      const int digit = AlphabetIndex(text[i + k]);
      if (digit < 0) return Status::InvalidArgument("invalid base58 character");
      v = v * 58 + static_cast<uint64_t>(digit);
      mul *= 58;
    }
    MulAdd(limbs, mul, v, uint64_t{1} << 32);
    i += take;
  }
  Bytes out(zeros, 0);
  out.reserve(zeros + limbs.size() * 4);
  for (size_t li = limbs.size(); li-- > 0;) {
    const uint64_t l = limbs[li];
    int from = 3;
    if (li + 1 == limbs.size())  // the top limb without its leading zero bytes
      while (from > 0 && ((l >> (8 * from)) & 0xff) == 0) --from;
    for (int b = from; b >= 0; --b) out.push_back(static_cast<uint8_t>(l >> (8 * b)));
  }
  return out;
}

std::string Base58CheckEncode(uint8_t version, const Bytes& payload) {
  Bytes buf;
  buf.reserve(payload.size() + 5);
  buf.push_back(version);
  buf.insert(buf.end(), payload.begin(), payload.end());
  Hash256 check = DoubleSha256(buf);
  buf.insert(buf.end(), check.begin(), check.begin() + 4);
  return Base58Encode(buf);
}

}  // namespace kiv
