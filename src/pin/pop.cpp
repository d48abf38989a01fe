#include "pin/pop.h"

#include <gmpxx.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/hash.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/zorbit_hash.h"

namespace kiv::pin {
namespace {

constexpr size_t kPopBits = kPopDigits * 3;  // 510 of the product's 512 bits

bool IsHex(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

size_t LeadingZeros(std::string_view s) {
  size_t n = s.find_first_not_of('0');
  return n == std::string_view::npos ? s.size() : n;
}

size_t ClampCut(int64_t cut) {
  return cut < 0 ? 0 : static_cast<size_t>(cut);
}

// round(x) as an integer, held at the int64 limits instead of wrapping.
int64_t RoundSaturated(double x) {
  const double r = std::round(x);
  if (r >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

int64_t ConfiguredCut(std::string_view chainName, int64_t other) {
  if (chainName == "btc") return Config().Btc.PopCutNum;
  if (chainName == "oxa") return Config().Oxa.PopCutNum;
  return other;
}

}  // namespace

namespace {

int HexDigitValue(char c) {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// Up to 64 hex digits as four 64-bit limbs, the least significant first.
std::array<uint64_t, 4> Limbs(std::string_view hex) {
  std::array<uint64_t, 4> limbs{};
  size_t bit = 0;
  for (size_t i = hex.size(); i-- > 0; bit += 4)
    limbs[bit / 64] |= static_cast<uint64_t>(HexDigitValue(hex[i])) << (bit % 64);
  return limbs;
}

// A digest as four 64-bit limbs, the least significant first: the number its hex text reads as.
std::array<uint64_t, 4> Limbs(const Hash256& digest) {
  std::array<uint64_t, 4> limbs{};
  for (size_t k = 0; k < digest.size(); ++k)
    limbs[k / 8] |= static_cast<uint64_t>(digest[digest.size() - 1 - k]) << (8 * (k % 8));
  return limbs;
}

// The product of two numbers below 2^256 as `width` big-endian bytes, in fixed limbs (a block
// hash times a PIN's hash, for every PIN of a block). The product of a number below 16^m and
// one below 16^n fits the width of both, so nothing needs padding.
Bytes FixedProduct(const std::array<uint64_t, 4>& a, const std::array<uint64_t, 4>& b,
                   size_t width) {
  std::array<uint64_t, 8> product{};
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned __int128 carry = 0;
    for (size_t j = 0; j < b.size(); ++j) {
      const unsigned __int128 t = static_cast<unsigned __int128>(a[i]) * b[j] + product[i + j] + carry;
      product[i + j] = static_cast<uint64_t>(t);
      carry = t >> 64;
    }
    product[i + b.size()] = static_cast<uint64_t>(carry);
  }
  Bytes bytes(width);
  for (size_t k = 0; k < width; ++k)
    bytes[width - 1 - k] = static_cast<uint8_t>(product[k / 8] >> (8 * (k % 8)));
  return bytes;
}

// The product's big-endian bytes, padded on the left to the byte widths of both factors.
Result<Bytes> ProductBytes(std::string_view hexA, std::string_view hexB) {
  if (!IsHex(hexA) || !IsHex(hexB))
    return Status::InvalidArgument("invalid hex number in PoP product");
  const size_t width = (hexA.size() + 1) / 2 + (hexB.size() + 1) / 2;
  if (hexA.size() <= 64 && hexB.size() <= 64) return FixedProduct(Limbs(hexA), Limbs(hexB), width);
  const mpz_class a(std::string(hexA), 16), b(std::string(hexB), 16);
  const mpz_class product = a * b;
  const size_t size = (mpz_sizeinbase(product.get_mpz_t(), 2) + 7) / 8;
  Bytes bytes(std::max(width, size), 0);
  if (product != 0) {
    size_t written = 0;
    mpz_export(bytes.data() + (bytes.size() - size), &written, 1, 1, 1, 0, product.get_mpz_t());
  }
  return bytes;
}

// The first kPopBits bits (whole groups of three) as octal digits. Read straight from the
// bytes: a block's scan computes this for every PIN.
OctalHex OctalOf(const Bytes& raw) {
  const size_t used = std::min(raw.size() * 8, kPopBits) / 3 * 3;
  auto bit = [&raw](size_t i) { return (raw[i / 8] >> (7 - i % 8)) & 1; };
  OctalHex out;
  size_t zeros = 0;
  while (zeros + 8 <= used && raw[zeros / 8] == 0) zeros += 8;
  while (zeros < used && bit(zeros) == 0) ++zeros;
  out.leading_zeros = static_cast<int64_t>(zeros);
  out.octal.resize(used / 3);
  // A digit's three bits lie within the two bytes from the one its first bit is in.
  for (size_t i = 0, d = 0; i < used; i += 3, ++d) {
    const size_t at = i / 8;
    const unsigned pair = static_cast<unsigned>(raw[at]) << 8 | (at + 1 < raw.size() ? raw[at + 1] : 0);
    out.octal[d] = static_cast<char>('0' + ((pair >> (13 - i % 8)) & 7));
  }
  return out;
}

// 10^k, from a table for the exponents a PoP's number reaches (a block's scan divides by
// them for every PIN); beyond it, computed into `spare`.
const mpz_class& PowerOfTen(size_t k, mpz_class& spare) {
  constexpr size_t kTabled = kPopDigits;
  static const std::vector<mpz_class> table = [] {
    std::vector<mpz_class> t(kTabled + 1);
    t[0] = 1;
    for (size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 10;
    return t;
  }();
  if (k < table.size()) return table[k];
  mpz_ui_pow_ui(spare.get_mpz_t(), 10, k);
  return spare;
}

// The value of octal digits (already checked), packed three bits a digit into limbs and
// imported whole: a block's scan reads a PoP this way for every PIN, and GMP's text reading
// copies and converts the digits first.
mpz_class OctalNumber(std::string_view digits) {
  std::vector<uint64_t> limbs((digits.size() * 3 + 63) / 64);
  size_t bit = 0;
  for (size_t i = digits.size(); i-- > 0; bit += 3) {
    const uint64_t d = static_cast<uint64_t>(digits[i] - '0');
    limbs[bit / 64] |= d << (bit % 64);
    if (bit % 64 > 61) limbs[bit / 64 + 1] |= d >> (64 - bit % 64);
  }
  mpz_class n;
  if (!limbs.empty()) mpz_import(n.get_mpz_t(), limbs.size(), -1, sizeof(uint64_t), 0, 0, limbs.data());
  return n;
}

}  // namespace

Result<std::string> CalculateProductToHexStr(std::string_view hexA, std::string_view hexB) {
  Result<Bytes> bytes = ProductBytes(hexA, hexB);
  if (!bytes.ok()) return bytes.status();
  return HexEncode(*bytes);
}

OctalHex ConvertToOctalHex(std::string_view hex) {
  Result<Bytes> raw = HexDecode(hex);
  if (!raw.ok()) return {};
  return OctalOf(*raw);
}

std::string GenPop(std::string_view pinId, std::string_view merkleRoot,
                   std::string_view blockHash) {
  if (blockHash.size() <= 64 && IsHex(blockHash)) {
    // The PIN's hash enters as its digest, not as the hex text of CalculateHash read back.
    std::string joined;
    joined.reserve(pinId.size() + merkleRoot.size());
    joined.append(pinId).append(merkleRoot);
    const size_t width = (blockHash.size() + 1) / 2 + sizeof(Hash256);
    return OctalOf(FixedProduct(Limbs(blockHash), Limbs(Sha256(joined)), width)).octal;
  }
  const std::string h = CalculateHash(pinId, merkleRoot);
  Result<Bytes> product = ProductBytes(blockHash, h);
  if (!product.ok()) return "";
  return OctalOf(*product).octal;
}

int64_t PopLevelCut(std::string_view chainName) {
  return ConfiguredCut(chainName, 1000);
}
int64_t RarityCut(std::string_view chainName) {
  return ConfiguredCut(chainName, 0);
}

PopLevel PopLevelCountWithCut(std::string_view pop, int64_t cut) {
  if (pop.empty()) return {};
  const size_t c = ClampCut(cut);
  if (pop.size() < c) return {-1, std::string(pop)};
  const size_t zeros = LeadingZeros(pop);
  const int64_t level = zeros > c ? static_cast<int64_t>(zeros - c) : -1;
  return {level, std::string(pop.substr(c))};
}

PopLevel PopLevelCount(std::string_view chainName, std::string_view pop) {
  return PopLevelCountWithCut(pop, PopLevelCut(chainName));
}

namespace {

// 10^-m, correctly rounded, for the rarity score's fast path.
constexpr size_t kMaxTenthPower = kPopDigits + 16;
double NegativePowerOfTen(size_t m) {
  static const std::array<double, kMaxTenthPower + 1> table = [] {
    std::array<double, kMaxTenthPower + 1> t{};
    for (size_t i = 0; i < t.size(); ++i) t[i] = std::strtod(("1e-" + std::to_string(i)).c_str(), nullptr);
    return t;
  }();
  return table[m];
}

// round(2^z (t / 10^e + 1)) from t's leading 15 digits, which a double holds exactly, when
// what is left out cannot carry the sum across a half: then it equals the score computed
// from t / 10^e read in full by strtod (whose error, like this one's, stays below 10^-7 while
// 2^z (l + 1) is below 2^21). Nothing when it might not; a block's scan needs this for every
// PIN, and writing and reading back the whole text was most of it.
std::optional<int64_t> RarityFromLeadingDigits(std::string_view t, size_t z, size_t e) {
  constexpr size_t kExactDigits = 15;
  constexpr size_t kMaxZeros = 20;
  constexpr double kMargin = 1e-6;
  if (z > kMaxZeros || t.size() > e) return std::nullopt;  // l might reach 1
  const size_t k = std::min(t.size(), kExactDigits);
  const size_t m = e - t.size() + k;  // l = head / 10^m, give or take the digits left out
  if (m > kMaxTenthPower) return std::nullopt;
  uint64_t head = 0;
  for (size_t i = 0; i < k; ++i) head = head * 10 + static_cast<uint64_t>(t[i] - '0');
  const double x =
      std::ldexp(static_cast<double>(head) * NegativePowerOfTen(m) + 1, static_cast<int>(z));
  const double whole = std::floor(x);
  const double frac = x - whole;
  if (std::abs(frac - 0.5) < kMargin) return std::nullopt;
  return static_cast<int64_t>(whole) + (frac > 0.5 ? 1 : 0);
}

}  // namespace

int64_t RarityScoreBinaryWithCut(std::string_view pop, int64_t cut) {
  const size_t d = ClampCut(cut);
  if (pop.size() < d) return 0;
  const std::string_view r = pop.substr(d);
  const size_t z = LeadingZeros(r);
  const std::string_view t = r.substr(z);
  const double scale = std::ldexp(1.0, static_cast<int>(std::min<size_t>(z, 4096)));
  if (t.empty()) return RoundSaturated(scale);
  // Not a digit string (an unconfirmed PIN's placeholder): no rarity.
  if (!std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
  // l = t / 10^(170 - d), correctly rounded: the decimal text read by strtod.
  const size_t exponent = d < kPopDigits ? kPopDigits - d : 0;
  if (std::optional<int64_t> fast = RarityFromLeadingDigits(t, z, exponent)) return *fast;
  const std::string text = std::string(t) + "e-" + std::to_string(exponent);
  const double l = std::strtod(text.c_str(), nullptr);
  return RoundSaturated(scale * l + scale);
}

int64_t RarityScoreBinary(std::string_view chainName, std::string_view pop) {
  return RarityScoreBinaryWithCut(pop, RarityCut(chainName));
}

double octalFractionToUniformDecimal(std::string_view text) {
  if (text.size() > 2 && text.starts_with("0.")) text.remove_prefix(2);
  double sum = 0;
  for (size_t k = 1; k <= text.size(); ++k) {
    sum += static_cast<double>(text[k - 1] - 48) / std::pow(8.0, static_cast<double>(k));
  }
  return (sum - 0.125) * 8 / 7;
}

Result<double> OctalStringToDecimal(std::string_view text, int digits, int64_t divisor) {
  for (char c : text) {
    if (c < '0' || c > '7') return Status::InvalidArgument(log::Format("err: %c", c));
  }
  const mpz_class n = OctalNumber(text);
  const size_t keep = static_cast<size_t>(std::max(digits, 0));
  // The first `keep` decimal digits, by one division instead of writing every digit out (a
  // block's scan does this for every PIN). sizeinbase may count one digit too many.
  const size_t length = mpz_sizeinbase(n.get_mpz_t(), 10);
  mpz_class head = n;
  if (keep == 0) {
    head = 0;
  } else if (length > keep) {
    mpz_class spare, lowest_spare;
    head = n / PowerOfTen(length - keep, spare);
    if (head < PowerOfTen(keep - 1, lowest_spare)) head = n / PowerOfTen(length - keep - 1, spare);
  }
  // Exact up to 2^53, like the text read back; longer heads go through the text.
  const double value = mpz_sizeinbase(head.get_mpz_t(), 2) <= 53
                           ? head.get_d()
                           : std::strtod(head.get_str(10).c_str(), nullptr);
  return value / static_cast<double>(divisor);
}

Decimal GetPoPScore(std::string_view pop, int64_t level, int64_t cut) {
  if (static_cast<int64_t>(LeadingZeros(pop)) < cut) return Decimal();
  std::string_view t = pop.substr(LeadingZeros(pop));
  const std::string frac = "0." + std::string(t.substr(0, std::min<size_t>(4, t.size())));
  const double c = octalFractionToUniformDecimal(frac);
  const double e = static_cast<double>(level) + (1 - c);
  const double score = std::floor(10000 * std::pow(8.0, e)) / 10000;
  return Decimal::FromDouble(score).value_or(Decimal());
}

Decimal GetPoPScoreV1(std::string_view pop, int64_t level) {
  const double f = OctalStringToDecimal(pop, 4, 10000).value_or(0.0);
  return Decimal(8 * std::max<int64_t>(level, 1)) + Decimal::FromDouble(f).value_or(Decimal());
}

}  // namespace kiv::pin
