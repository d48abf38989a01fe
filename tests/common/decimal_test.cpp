/*
 * Tests the exact decimal type: parsing text into a coefficient and exponent, and printing the
 * shortest plain form without trailing zeros or exponent notation. It also covers exact
 * arithmetic, comparison by value, and conversion from double that must match the shortest
 * round-trip text. The D helper feeds parsed values to the other tests, flagging a failed parse
 * and falling back to a default Decimal.
 */
#include "common/decimal.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string_view>
#include <vector>

namespace kiv {
namespace {

Decimal D(const char* s) {
  Result<Decimal> d = Decimal::Parse(s);
  EXPECT_TRUE(d.ok()) << s;
  return d.value_or(Decimal());
}

// Output drops leading and trailing zeros and the sign of zero and writes exponents out in full,
// e.g. 1.5E-3 becomes 0.0015; the last case needs more digits than a 64-bit integer holds.
TEST(DecimalParse, PlainText) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"0", "0"},
      {"-0", "0"},
      {"0.000", "0"},
      {"12.5", "12.5"},
      {"12.50", "12.5"},
      {"+7", "7"},
      {"-3.", "-3"},
      {".5", "0.5"},
      {"-.05", "-0.05"},
      {"007.100", "7.1"},
      {"1e3", "1000"},
      {"1.5E-3", "0.0015"},
      {"-25e-1", "-2.5"},
      {"1200", "1200"},
      {"123456789012345678901234567890.000000000000000000001",
       "123456789012345678901234567890.000000000000000000001"},
  };
  for (const Case& c : cases) EXPECT_EQ(D(c.in).String(), c.want) << c.in;
}

// Parsing is strict: no surrounding spaces, no empty mantissa or exponent, no hex or comma, and an
// exponent too large to handle is an error.
TEST(DecimalParse, RejectsMalformed) {
  for (const char* s : {"", "-", "+", ".", "e5", "1e", "1e+", "1.2.3", "1,5", " 1", "1 ", "0x10",
                        "1e99999999999", "abc", "1-"}) {
    EXPECT_FALSE(Decimal::Parse(s).ok()) << s;
  }
}

// 0.1 + 0.2 gives exactly 0.3, unlike binary floating point, and 1e20 + 1e-20 keeps all 41
// significant digits.
TEST(DecimalArithmetic, ExactSums) {
  EXPECT_EQ((D("0.1") + D("0.2")).String(), "0.3");
  EXPECT_EQ((D("1") - D("0.0001")).String(), "0.9999");
  EXPECT_EQ((D("-2.5") + D("2.5")).String(), "0");
  EXPECT_EQ((D("1e20") + D("1e-20")).String(), "100000000000000000000.00000000000000000001");
  EXPECT_EQ((-D("3.25")).String(), "-3.25");
  EXPECT_EQ(D("-3.25").Abs().String(), "3.25");
  EXPECT_EQ((D("1.5") * D("-0.2")).String(), "-0.3");
  Decimal acc;
  acc += D("8");
  acc -= D("0.5");
  EXPECT_EQ(acc.String(), "7.5");
}

// Equality compares values, so 5 and 5.0 are equal; the integer constructors are checked at both
// ends of the 64-bit ranges.
TEST(DecimalCompare, ValueNotForm) {
  EXPECT_EQ(D("5"), D("5.0"));
  EXPECT_EQ(D("5"), Decimal(5));
  EXPECT_EQ(Decimal(uint64_t{18446744073709551615u}).String(), "18446744073709551615");
  EXPECT_EQ(Decimal(-9223372036854775807LL - 1).String(), "-9223372036854775808");
  EXPECT_LT(D("-1"), D("0.5"));
  EXPECT_LT(D("0.0999"), D("0.1"));
  EXPECT_GT(D("1e3"), D("999.999"));
  EXPECT_LT(D("-10"), D("-9.99"));
  EXPECT_EQ(D("0").Compare(D("-0.0")), 0);
  EXPECT_TRUE(D("0.000").IsZero());
  EXPECT_EQ(D("-4").Sign(), -1);
}

// 5e-324, the smallest positive subnormal double, only has to convert without error; infinity and
// NaN have no decimal value and are refused.
TEST(DecimalFromDouble, ShortestRoundTripText) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {0.1, "0.1"},
      {8.0, "8"},
      {-0.0, "0"},
      {12.3456, "12.3456"},
      {1e21, "1000000000000000000000"},
      {5e-324, nullptr},
  };
  for (const Case& c : cases) {
    Result<Decimal> d = Decimal::FromDouble(c.in);
    ASSERT_TRUE(d.ok());
    if (c.want) {
      EXPECT_EQ(d->String(), c.want);
    }
  }
  EXPECT_FALSE(Decimal::FromDouble(std::numeric_limits<double>::infinity()).ok());
  EXPECT_FALSE(Decimal::FromDouble(std::nan("")).ok());
  EXPECT_DOUBLE_EQ(D("12.5").ToDouble(), 12.5);
}

// The same decimal as the shortest text read by Parse, at every magnitude and length of text
// (long fixed forms such as 1.2345678901234567e20 written out in full included).
TEST(DecimalFromDouble, EqualsTheShortestTextParsed) {
  // A fixed seed keeps the random values the same on every run; each round adds one scaled value
  // and one truncated to four decimals.
  std::mt19937_64 rng(7);
  std::vector<double> values = {0.0, -0.0, 1.0, -8.7167, 1e21, 1.2345678901234567e20,
                                123456789012345678.0, 5e-324, 1.7976931348623157e308, 1e-7};
  for (int i = 0; i < 20000; ++i) {
    const double mantissa = std::uniform_real_distribution<double>(-10, 10)(rng);
    const int exponent = std::uniform_int_distribution<int>(-40, 40)(rng);
    values.push_back(mantissa * std::pow(10.0, exponent));
    values.push_back(std::floor(mantissa * 10000) / 10000);  // the scores' four decimals
  }
  for (double v : values) {
    char buf[64];
    // to_chars without a precision writes the shortest text that reads back as the same double, so
    // matching coefficient and exponent, not just value, checks that FromDouble normalises as
    // Parse does.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    ASSERT_EQ(ec, std::errc());
    Result<Decimal> want = Decimal::Parse(std::string_view(buf, static_cast<size_t>(end - buf)));
    Result<Decimal> got = Decimal::FromDouble(v);
    ASSERT_TRUE(want.ok() && got.ok()) << buf;
    EXPECT_EQ(got->Coefficient(), want->Coefficient()) << buf;
    EXPECT_EQ(got->Exponent(), want->Exponent()) << buf;
  }
}

// A copy or a moved-to value shares no state with its source: changing b or c leaves a untouched.
TEST(DecimalValue, CopiesAndMovesAreIndependent) {
  Decimal a = D("1.25");
  Decimal b = a;
  b += D("1");
  Decimal c = std::move(b);
  EXPECT_EQ(a.String(), "1.25");
  EXPECT_EQ(c.String(), "2.25");
  a = c;
  c = D("0");
  EXPECT_EQ(a.String(), "2.25");
}

}  // namespace
}  // namespace kiv
