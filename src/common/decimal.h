// Exact decimal numbers of arbitrary precision: an integer coefficient times a power of ten.
// Used for PoP scores and token amounts, which must never pick up binary rounding.
#pragma once

#include <gmpxx.h>

#include <compare>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/status.h"

namespace kiv {

class Decimal {
 public:
  // Largest power of ten a parsed text may carry; keeps "1e999999999" from exhausting memory.
  static constexpr int64_t kMaxExponent = 100000;

  Decimal() = default;  // zero
  // Any integer, signed or unsigned, exactly.
  template <std::integral I>
  requires(!std::same_as<I, bool>) Decimal(I v)
      : coef_(std::to_string(v), 10) {  // NOLINT: implicit, an integer is a decimal
    Normalize();
  }
  Decimal(const mpz_class& coefficient, int64_t exponent);

  // Optional sign, digits with an optional point and fraction, optional exponent
  // ("e" or "E", optional sign, digits): "-12.50", ".5", "3.", "1e-8".
  static Result<Decimal> Parse(std::string_view text);

  // The shortest text that reads back as the same double; NaN and infinities are errors.
  static Result<Decimal> FromDouble(double v);

  // Plain text: no exponent, no trailing fraction zeros, "0" for zero ("12.5", "-0.001").
  std::string String() const;
  double ToDouble() const;

  Decimal operator-() const;
  Decimal Abs() const;
  friend Decimal operator+(const Decimal& a, const Decimal& b);
  friend Decimal operator-(const Decimal& a, const Decimal& b);
  friend Decimal operator*(const Decimal& a, const Decimal& b);
  Decimal& operator+=(const Decimal& o) { return *this = *this + o; }
  Decimal& operator-=(const Decimal& o) { return *this = *this - o; }

  // -1, 0 or 1.
  int Sign() const { return sgn(coef_); }
  bool IsZero() const { return Sign() == 0; }
  int Compare(const Decimal& o) const;
  friend bool operator==(const Decimal& a, const Decimal& b) { return a.Compare(b) == 0; }
  friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
    return a.Compare(b) <=> 0;
  }

  const mpz_class& Coefficient() const { return coef_; }
  int64_t Exponent() const { return exp_; }

 private:
  // Strips trailing zeros of the coefficient so equal values share one form.
  void Normalize();

  mpz_class coef_;
  int64_t exp_ = 0;
};

}  // namespace kiv
