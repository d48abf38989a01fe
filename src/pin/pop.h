// Proof-of-PIN: the 170-digit octal text derived from a PIN id and its block, and the level,
// scores and rarity value read from its leading zeros.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/decimal.h"
#include "common/status.h"

namespace kiv::pin {

inline constexpr size_t kPopDigits = 170;

// The PoP of a PIN in a block: octal digits of blockHash × CalculateHash(pinId, merkleRoot).
// "" when the block texts are not hex.
std::string GenPop(std::string_view pinId, std::string_view merkleRoot, std::string_view blockHash);

// Lower-case hex of the product of two hex numbers, left-padded with zero bytes to the byte
// lengths of both inputs together. An error when either text is not hex.
Result<std::string> CalculateProductToHexStr(std::string_view hexA, std::string_view hexB);

struct OctalHex {
  std::string octal;          // one octal digit per 3 bits of the first 510 bits
  int64_t leading_zeros = 0;  // leading 0 bits among those 510
};
OctalHex ConvertToOctalHex(std::string_view hex);

// The cut a chain uses for levels (the popCutNum of [btc] or [oxa], 1000 for other chains)
// and for rarity (the same, but 0 for other chains).
int64_t PopLevelCut(std::string_view chainName);
int64_t RarityCut(std::string_view chainName);

struct PopLevel {
  int64_t level = -1;  // -1 (not rare) or at least 1
  std::string rest;    // the pop without its first `cut` digits
};
PopLevel PopLevelCount(std::string_view chainName, std::string_view pop);
PopLevel PopLevelCountWithCut(std::string_view pop, int64_t cut);

int64_t RarityScoreBinary(std::string_view chainName, std::string_view pop);
int64_t RarityScoreBinaryWithCut(std::string_view pop, int64_t cut);

Decimal GetPoPScore(std::string_view pop, int64_t level, int64_t cut);
Decimal GetPoPScoreV1(std::string_view pop, int64_t level);

// "0.<octal digits>" (or bare digits) mapped onto [0, 1).
double octalFractionToUniformDecimal(std::string_view text);

// The first `digits` decimal digits of the octal number, divided by `divisor`.
Result<double> OctalStringToDecimal(std::string_view text, int digits, int64_t divisor);

}  // namespace kiv::pin
