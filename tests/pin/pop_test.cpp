#include "pin/pop.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/zorbit_hash.h"

namespace kiv::pin {
namespace {

// A real block's hashes and a PIN id; the expected values below were worked through the
// algorithm step by step (digest, 512-bit product, bit string, octal groups).
constexpr char kBlockHash[] = "00000000000000000002a7c4c1e48d76c5a37902165a270156b7a8d72728a054";
constexpr char kMerkleRoot[] = "5e049f4030e0ab2debb92378f53c0a6e09548aea083f3ab25e1d94ea1155e29d";
constexpr char kPinId[] = "6f1a0c3b9e2d4a7f8b5c0e1d2f3a4b5c6d7e8f9a0b1c2d3e4f5a6b7c8d9e0f1ai0";
constexpr char kPop[] =
    "00000000000000000000000000512707436560460151317776167140077421777627727102355043161653636452"
    "636722602020273436134111157736517272216223401036552013541232167652337122743423";

// Sets the chains' cuts for one test and puts the defaults back afterwards.
class PopTest : public ::testing::Test {
 protected:
  void SetCuts(int64_t btc, int64_t oxa, int64_t doge) {
    LoadedConfig c;
    c.Config.Btc.PopCutNum = btc;
    c.Config.Oxa.PopCutNum = oxa;
    c.Config.Doge.PopCutNum = doge;
    SetConfigForTesting(std::move(c));
  }
  void TearDown() override { SetConfigForTesting(LoadedConfig{}); }
};

// Factors of up to 64 digits take a fixed-width path; GMP's product, padded to both widths,
// is what it must give, odd lengths and upper-case digits included.
TEST(CalculateProductToHexStr, EqualsTheProductAtEveryWidth) {
  std::mt19937_64 rng(11);
  auto random_hex = [&](size_t n) {
    std::string h;
    for (size_t i = 0; i < n; ++i) h.push_back("0123456789abcdefABCDEF"[rng() % 22]);
    return h;
  };
  for (size_t m : {1, 2, 7, 31, 63, 64, 65}) {
    for (size_t n : {1, 3, 32, 64, 80}) {
      for (int round = 0; round < 20; ++round) {
        const std::string a = round == 0 ? std::string(m, 'f') : random_hex(m);
        const std::string b = round == 1 ? std::string(n, '0') : random_hex(n);
        const mpz_class product = mpz_class(a, 16) * mpz_class(b, 16);
        std::string want = product.get_str(16);
        const size_t width = (m + 1) / 2 + (n + 1) / 2;
        want.insert(0, width * 2 - want.size(), '0');
        EXPECT_EQ(CalculateProductToHexStr(a, b).value(), want) << a << " * " << b;
      }
    }
  }
}

TEST(CalculateProductToHexStr, PadsToBothWidths) {
  EXPECT_EQ(CalculateProductToHexStr("ff", "ff").value(), "fe01");
  EXPECT_EQ(CalculateProductToHexStr("01", "01").value(), "0001");
  EXPECT_EQ(CalculateProductToHexStr("00", "abcd").value(), "000000");
  EXPECT_EQ(CalculateProductToHexStr("FFFF", "2").value(), "01fffe");
  EXPECT_EQ(CalculateProductToHexStr(kBlockHash,
                                     "f939b03ba78bde082cc86356132a1a3433d738094d57dbe5a"
                                     "705fb515f131487")
                .value(),
            "0000000000000000000295c78f5c2606967ff8ee601fc47ff97eb909da2338eaf3d2acf74b04105dc78b"
            "84937f7a9eba4724e021eb502ec29a3bea9be52f1c4c");
  EXPECT_FALSE(CalculateProductToHexStr("xyz", "01").ok());
  EXPECT_FALSE(CalculateProductToHexStr("", "01").ok());
  EXPECT_FALSE(CalculateProductToHexStr("-1", "01").ok());
}

TEST(ConvertToOctalHex, GroupsOf3Over510Bits) {
  OctalHex all_ones = ConvertToOctalHex(std::string(128, 'f'));
  EXPECT_EQ(all_ones.octal, std::string(170, '7'));
  EXPECT_EQ(all_ones.leading_zeros, 0);
  OctalHex zeros = ConvertToOctalHex(std::string(128, '0'));
  EXPECT_EQ(zeros.octal, std::string(170, '0'));
  EXPECT_EQ(zeros.leading_zeros, 510);
  // 0x20 = 001 000 00..: one octal "1" after the two leading zero bits.
  OctalHex one = ConvertToOctalHex("20" + std::string(126, '0'));
  EXPECT_EQ(one.octal, "1" + std::string(169, '0'));
  EXPECT_EQ(one.leading_zeros, 2);
  // The last two bits are dropped: ...03 changes nothing.
  EXPECT_EQ(ConvertToOctalHex(std::string(126, '0') + "03").octal, std::string(170, '0'));
  EXPECT_EQ(ConvertToOctalHex(std::string(126, '0') + "03").leading_zeros, 510);
  EXPECT_EQ(ConvertToOctalHex("zz").octal, "");
}

// The digits are the number's leading bits in whole groups of three, read in base 8, for
// inputs of every byte length up to the product's 64 and beyond.
TEST(ConvertToOctalHex, EqualsTheLeadingBitsInBase8) {
  std::mt19937_64 rng(5);
  for (int i = 0; i < 3000; ++i) {
    const size_t bytes = 1 + static_cast<size_t>(i) % 70;
    std::string hex;
    for (size_t k = 0; k < bytes; ++k) {
      static constexpr char kDigits[] = "0123456789abcdef";
      // Mostly zero bytes first, so leading zeros of every count occur.
      const uint64_t r = rng();
      const unsigned byte = k < static_cast<size_t>(i % 9) ? 0 : static_cast<unsigned>(r & 0xff);
      hex += kDigits[byte >> 4];
      hex += kDigits[byte & 15];
    }
    const size_t used = std::min<size_t>(bytes * 8, 510) / 3 * 3;
    const mpz_class n(hex, 16);
    const mpz_class top = n >> static_cast<unsigned long>(bytes * 8 - used);
    std::string want = top.get_str(8);
    want.insert(0, used / 3 - want.size(), '0');
    if (top == 0) want = std::string(used / 3, '0');
    const OctalHex got = ConvertToOctalHex(hex);
    ASSERT_EQ(got.octal, want) << hex;
    const size_t bits = mpz_sizeinbase(top.get_mpz_t(), 2);
    EXPECT_EQ(got.leading_zeros, static_cast<int64_t>(top == 0 ? used : used - bits)) << hex;
  }
}

// The PoP is the octal text of the block hash times the PIN's hash text, for block hashes of
// every length, odd ones and upper-case digits included, and none for a hash that is not hex.
TEST(GenPop, IsTheOctalOfTheProductOfTheHashTexts) {
  std::mt19937_64 rng(3);
  for (int i = 0; i < 2000; ++i) {
    const std::string id = "pin" + std::to_string(rng()) + "i" + std::to_string(i % 3);
    std::string block = CalculateHash(std::to_string(rng()), "");
    block.resize(1 + static_cast<size_t>(i) % 80, 'a');
    if (i % 5 == 0) block = kBlockHash;
    if (i % 7 == 0)
      for (char& c : block) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string h = CalculateHash(id, kMerkleRoot);
    const std::string want = ConvertToOctalHex(CalculateProductToHexStr(block, h).value()).octal;
    ASSERT_EQ(GenPop(id, kMerkleRoot, block), want) << id << " " << block;
  }
  EXPECT_EQ(GenPop(kPinId, kMerkleRoot, "xyz"), "");
  EXPECT_EQ(GenPop(kPinId, kMerkleRoot, ""), "");
}

TEST(GenPop, KnownBlock) {
  const std::string pop = GenPop(kPinId, kMerkleRoot, kBlockHash);
  EXPECT_EQ(pop, kPop);
  EXPECT_EQ(pop.size(), kPopDigits);
  EXPECT_EQ(GenPop(kPinId, kMerkleRoot, "not hex"), "");
}

TEST_F(PopTest, LevelCountsZerosBeyondTheCut) {
  // kPop has 26 leading zeros.
  struct Case {
    int64_t cut;
    int64_t level;
  } cases[] = {{0, 26}, {20, 6}, {25, 1}, {26, -1}, {27, -1}, {170, -1}};
  for (const Case& c : cases) {
    PopLevel lv = PopLevelCountWithCut(kPop, c.cut);
    EXPECT_EQ(lv.level, c.level) << c.cut;
    EXPECT_EQ(lv.rest, std::string(kPop).substr(static_cast<size_t>(c.cut))) << c.cut;
  }
  PopLevel short_pop = PopLevelCountWithCut("000", 5);
  EXPECT_EQ(short_pop.level, -1);
  EXPECT_EQ(short_pop.rest, "000");
  EXPECT_EQ(PopLevelCountWithCut("", 0).level, -1);
  EXPECT_EQ(PopLevelCountWithCut("", 0).rest, "");
}

TEST_F(PopTest, LevelCutsFollowTheChain) {
  SetCuts(20, 25, 0);
  EXPECT_EQ(PopLevelCount("btc", kPop).level, 6);
  EXPECT_EQ(PopLevelCount("oxa", kPop).level, 1);
  EXPECT_EQ(PopLevelCount("doge", kPop).level, -1);  // cut 1000 for every other chain
  EXPECT_EQ(PopLevelCount("doge", std::string(170, '0')).level, -1);
  EXPECT_EQ(PopLevelCount("doge", std::string(170, '0')).rest, std::string(170, '0'));
  SetCuts(0, 0, 0);
  EXPECT_EQ(PopLevelCount("btc", kPop).level, 26);
}

TEST(GetPoPScore, WorkedValues) {
  // Digits after the zeros "5127": c = (5/8 + 1/64 + 2/512 + 7/4096 - 1/8) * 8/7 = 0.595703...
  // level -1: floor(10000 * 8^(0 - c)) / 10000 = 0.2897; level 1 with cut 5: 8^(2 - c) = 18.5441.
  EXPECT_EQ(GetPoPScore(kPop, -1, 0).String(), "0.2897");
  EXPECT_EQ(GetPoPScore(kPop, -1, 26).String(), "0.2897");
  EXPECT_EQ(GetPoPScore(kPop, 1, 5).String(), "18.5441");
  EXPECT_EQ(GetPoPScore(kPop, 6, 20).String(), "607654.0286");
  // Fewer leading zeros than the cut: nothing.
  EXPECT_EQ(GetPoPScore(kPop, -1, 27).String(), "0");
  // "1" alone: c = 0, so the score is exactly 8^(level + 1).
  EXPECT_EQ(GetPoPScore("001", 2, 2).String(), "512");
  EXPECT_EQ(GetPoPScore("1", -1, 0).String(), "1");
}

TEST(OctalFractionToUniformDecimal, Values) {
  EXPECT_DOUBLE_EQ(octalFractionToUniformDecimal("0.1"), 0.0);
  EXPECT_DOUBLE_EQ(octalFractionToUniformDecimal("0.4"), 0.5 * 8 / 7 - 0.125 * 8 / 7);
  EXPECT_DOUBLE_EQ(octalFractionToUniformDecimal("0.7777"),
                   (7.0 / 8 + 7.0 / 64 + 7.0 / 512 + 7.0 / 4096 - 0.125) * 8 / 7);
  EXPECT_DOUBLE_EQ(octalFractionToUniformDecimal("1"), 0.0);  // no "0." to strip
  // "0." alone is not stripped: "0" adds 0, "." adds -2/64.
  EXPECT_DOUBLE_EQ(octalFractionToUniformDecimal("0."), (-2.0 / 64 - 0.125) * 8 / 7);
}

TEST(OctalStringToDecimal, FirstDigitsOfTheValue) {
  // 0o17777 = 8191 -> "8191" -> 0.8191
  EXPECT_DOUBLE_EQ(OctalStringToDecimal("17777", 4, 10000).value(), 0.8191);
  // 0o7 = 7 -> "7" -> 0.0007
  EXPECT_DOUBLE_EQ(OctalStringToDecimal("7", 4, 10000).value(), 0.0007);
  EXPECT_DOUBLE_EQ(OctalStringToDecimal("0000", 4, 10000).value(), 0.0);
  EXPECT_DOUBLE_EQ(OctalStringToDecimal(kPop, 4, 10000).value(), 0.7167);
  Result<double> bad = OctalStringToDecimal("1238", 4, 10000);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.status().message(), "err: 8");
  EXPECT_EQ(OctalStringToDecimal("none", 4, 10000).status().message(), "err: n");
}

// The leading digits are taken without writing the number out in decimal; the written-out
// digits cut to length, read back, are what they must equal.
TEST(OctalStringToDecimal, EqualsTheCutDecimalTextAtEveryLength) {
  std::mt19937_64 rng(7);
  for (size_t length = 0; length <= 260; ++length) {  // past the table of powers too
    for (int digits : {0, 1, 3, 4, 15, 16, 17, 25}) {
      std::string octal;
      for (size_t i = 0; i < length; ++i) octal.push_back(static_cast<char>('0' + rng() % 8));
      if (length > 2 && length % 3 == 0) octal.replace(0, 2, "00");  // leading zeros as well
      mpz_class n;
      if (!octal.empty()) n.set_str(octal, 8);
      std::string text = n.get_str(10);
      text.resize(std::min(text.size(), static_cast<size_t>(digits)));
      const double want = text.empty() ? 0.0 : std::strtod(text.c_str(), nullptr);
      EXPECT_EQ(OctalStringToDecimal(octal, digits, 10000).value(), want / 10000)
          << octal << " " << digits;
    }
  }
}

TEST(GetPoPScoreV1, AddsEightTimesTheLevel) {
  struct Case {
    int64_t level;
    const char* want;
  } cases[] = {{-1, "8.7167"}, {0, "8.7167"}, {1, "8.7167"}, {3, "24.7167"}};
  for (const Case& c : cases) EXPECT_EQ(GetPoPScoreV1(kPop, c.level).String(), c.want) << c.level;
  EXPECT_EQ(GetPoPScoreV1("none", 2).String(), "16");
  EXPECT_EQ(GetPoPScoreV1("", -1).String(), "8");
  EXPECT_EQ(GetPoPScoreV1("17777", 1).String(), "8.8191");
}

TEST_F(PopTest, RarityScoreBinary) {
  // kPop: 26 zeros, then l = 0.(26 zeros)5127... is far below 1/2^26: round(2^26 (l + 1)).
  EXPECT_EQ(RarityScoreBinaryWithCut(kPop, 0), 67108864);
  EXPECT_EQ(RarityScoreBinaryWithCut(kPop, 5), 2097152);  // 21 zeros after the cut
  // No zeros: l = 0.5 exactly, round(0.5 + 1) = 2 (half away from zero).
  EXPECT_EQ(RarityScoreBinaryWithCut("5" + std::string(169, '0'), 0), 2);
  EXPECT_EQ(RarityScoreBinaryWithCut("4" + std::string(10, '9') + std::string(159, '0'), 0), 1);
  // 0.4999...9 with 169 nines is nearer to 0.5 than to any other double.
  EXPECT_EQ(RarityScoreBinaryWithCut("4" + std::string(169, '9'), 0), 2);
  // Two zeros after a cut of 1: 4 * 0.007... + 4 rounds to 4.
  EXPECT_EQ(RarityScoreBinaryWithCut("1007" + std::string(166, '0'), 1), 4);
  // All zeros: 2^(170 - d).
  EXPECT_EQ(RarityScoreBinaryWithCut(std::string(170, '0'), 120), int64_t{1} << 50);
  EXPECT_EQ(RarityScoreBinaryWithCut(std::string(170, '0'), 170), 1);
  // 2^170 does not fit: held at the largest value instead of wrapping.
  EXPECT_EQ(RarityScoreBinaryWithCut(std::string(170, '0'), 0),
            std::numeric_limits<int64_t>::max());
  EXPECT_EQ(RarityScoreBinaryWithCut("00", 5), 0);  // shorter than the cut
  EXPECT_EQ(RarityScoreBinaryWithCut("none", 0), 0);

  SetCuts(5, 1, 30);
  EXPECT_EQ(RarityScoreBinary("btc", kPop), 2097152);
  EXPECT_EQ(RarityScoreBinary("oxa", "1007" + std::string(166, '0')), 4);
  EXPECT_EQ(RarityScoreBinary("doge", kPop), 67108864);  // cut 0 for other chains
}

// The score read from the whole text by strtod, which the scores of indexed PINs were
// computed by: any faster path must give the same for every PoP.
int64_t RarityByWholeText(std::string_view pop, size_t d) {
  if (pop.size() < d) return 0;
  const std::string_view r = pop.substr(d);
  const size_t z = std::min(r.find_first_not_of('0'), r.size());
  const std::string_view t = r.substr(z);
  const double scale = std::ldexp(1.0, static_cast<int>(std::min<size_t>(z, 4096)));
  auto rounded = [](double x) {
    const double v = std::round(x);
    if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(v);
  };
  if (t.empty()) return rounded(scale);
  const size_t exponent = d < kPopDigits ? kPopDigits - d : 0;
  const std::string text = std::string(t) + "e-" + std::to_string(exponent);
  return rounded(scale * std::strtod(text.c_str(), nullptr) + scale);
}

TEST(RarityScoreBinaryWithCut, EqualsTheWholeTextReading) {
  std::mt19937_64 rng(29);
  std::vector<std::string> pops;
  // PoPs as blocks give them, and PoPs with many leading zeros.
  for (int i = 0; i < 20000; ++i) {
    std::string pop = GenPop("id" + std::to_string(rng()), kMerkleRoot, kBlockHash);
    pops.push_back(pop);
    pop.replace(0, static_cast<size_t>(i % 40), static_cast<size_t>(i % 40), '0');
    pops.push_back(pop);
  }
  // Sums within a hair of a half, above, below and on it, where the leading digits cannot
  // decide; and the short, long and odd texts.
  for (const char* head : {"4", "04", "004", "0004", "00004", "0000000004"}) {
    for (const char* tail : {"9999999999999999999", "99999999999999", "999999999999990",
                             "9999999999999999995", "0000000000000000001", "00000000000001",
                             "0000000000000000000", "99999999999999999999999999999999999"}) {
      for (char fill : {'0', '9', '5'}) {
        std::string pop = std::string(head) + tail;
        pop.resize(kPopDigits, fill);
        pops.push_back(pop);
      }
    }
  }
  for (const std::string& odd : {std::string("7"), std::string(171, '7'), std::string(300, '1'),
                                 std::string(169, '0') + "1", "1" + std::string(169, '0'),
                                 std::string(15, '0') + std::string(155, '7')})
    pops.push_back(odd);
  for (const std::string& pop : pops) {
    for (size_t d : {0, 1, 5, 21, 30, 150, 169, 170}) {
      ASSERT_EQ(RarityScoreBinaryWithCut(pop, static_cast<int64_t>(d)), RarityByWholeText(pop, d))
          << pop << " cut " << d;
    }
  }
}

}  // namespace
}  // namespace kiv::pin
