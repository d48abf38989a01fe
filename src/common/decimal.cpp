/*
 * Exact decimal arithmetic on a GMP integer coefficient and a power-of-ten exponent. Every
 * constructor leaves the value normalized (no trailing zeros in the coefficient, exponent 0 for
 * zero), so equal values also have equal fields. Parse collects the digits into a string for GMP.
 * FromDouble goes through the double's shortest text and takes the ReadShortNumber route when that
 * text has at most 18 significant digits. Addition, subtraction and comparison first Align both
 * operands to the smaller exponent; multiplication multiplies coefficients and adds exponents.
 */
#include "common/decimal.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace kiv {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// n must not be negative; Align passes only exponent differences it has already made positive.
mpz_class Pow10(int64_t n) {
  mpz_class r;
  mpz_ui_pow_ui(r.get_mpz_t(), 10, static_cast<unsigned long>(n));
  return r;
}

// Both coefficients scaled to the smaller exponent, so they can be added or compared.
struct Aligned {
  mpz_class a, b;
  int64_t exp;
};
// Only the operand with the larger exponent is scaled up, so no digit is lost: 3e2 and 5e0 give
// a=300, b=5, exp=0. The power computed grows with the gap between the exponents.
Aligned Align(const Decimal& x, const Decimal& y) {
  if (x.Exponent() == y.Exponent()) return {x.Coefficient(), y.Coefficient(), x.Exponent()};
  if (x.Exponent() > y.Exponent())
    return {x.Coefficient() * Pow10(x.Exponent() - y.Exponent()), y.Coefficient(), y.Exponent()};
  return {x.Coefficient(), y.Coefficient() * Pow10(y.Exponent() - x.Exponent()), x.Exponent()};
}

// The coefficient and exponent of a number text of at most 18 significant digits, without
// going through a digit string: nothing for any other text.
struct ShortNumber {
  int64_t coefficient = 0;
  int64_t exponent = 0;
};
// Leading zeros are skipped and not counted as significant, so "0.000123" has three. A nineteenth
// significant digit, an exponent over 1000, or trailing text gives nothing, and the caller falls
// back to Parse. For example, "-1.25e3" gives coefficient -125 and exponent 3 - 2 = 1.
std::optional<ShortNumber> ReadShortNumber(std::string_view text) {
  constexpr int kMaxDigits = 18;
  constexpr int64_t kMaxShortExponent = 1000;
  size_t i = 0;
  const bool negative = i < text.size() && text[i] == '-';
  if (negative) ++i;
  int64_t coef = 0;
  int significant = 0;
  size_t digits = 0, frac_digits = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (!IsDigit(c)) break;
    ++digits;
    if (point) ++frac_digits;
    if (coef == 0 && c == '0') continue;
    // Eighteen digits stay below 10^18, so coef * 10 + digit cannot overflow int64.
    if (++significant > kMaxDigits) return std::nullopt;
    coef = coef * 10 + (c - '0');
  }
  if (digits == 0) return std::nullopt;
  int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
    // A bare "e", or an exponent sign with nothing after it, is rejected.
    if (i == text.size()) return std::nullopt;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
      exponent = exponent * 10 + (text[i] - '0');
      if (exponent > kMaxShortExponent) return std::nullopt;
    }
    if (exp_negative) exponent = -exponent;
  }
  if (i != text.size()) return std::nullopt;
  // Each fraction digit moves the point one place, so it lowers the exponent by one.
  return ShortNumber{negative ? -coef : coef, exponent - static_cast<int64_t>(frac_digits)};
}

}  // namespace

Decimal::Decimal(const mpz_class& coefficient, int64_t exponent)
    : coef_(coefficient), exp_(exponent) {
  Normalize();
}

void Decimal::Normalize() {
  // Zero gets exponent 0, so every zero has the same form whatever exponent it was built with.
  if (coef_ == 0) {
    exp_ = 0;
    return;
  }
  while (mpz_divisible_ui_p(coef_.get_mpz_t(), 10)) {
    mpz_divexact_ui(coef_.get_mpz_t(), coef_.get_mpz_t(), 10);
    ++exp_;
  }
}

// "-12.50" collects the digits "1250" with exponent -2 and normalizes to coefficient -125,
// exponent -1. The written exponent is bounded while it is read, and the final exponent is checked
// again after normalizing.
Result<Decimal> Decimal::Parse(std::string_view text) {
  // Built only for a text that fails: a score is parsed several times for every PIN.
  auto bad_text = [text] { return "invalid decimal \"" + std::string(text.substr(0, 64)) + "\""; };
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string digits;
  int64_t exponent = 0;
  size_t int_digits = 0, frac_digits = 0;
  while (i < text.size() && IsDigit(text[i])) {
    digits.push_back(text[i++]);
    ++int_digits;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) {
      digits.push_back(text[i++]);
      ++frac_digits;
    }
  }
  // A text with no digits at all fails here: "", "-", "." and "e5" are all refused.
  if (int_digits + frac_digits == 0) return Status::InvalidArgument(bad_text());
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
    if (i == text.size()) return Status::InvalidArgument(bad_text());
    int64_t e = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
      e = e * 10 + (text[i] - '0');
      if (e > kMaxExponent) return Status::InvalidArgument(bad_text() + ": exponent out of range");
    }
    exponent = exp_negative ? -e : e;
  }
  if (i != text.size()) return Status::InvalidArgument(bad_text());
  exponent -= static_cast<int64_t>(frac_digits);
  // Leading zeros are harmless to GMP, but a long run of them must not count as precision.
  size_t nz = digits.find_first_not_of('0');
  // All-zero digits, such as "-0.000", give plain zero with exponent 0, whatever the sign or
  // exponent.
  if (nz == std::string::npos) return Decimal();
  mpz_class coef(digits.substr(nz), 10);
  if (negative) coef = -coef;
  Decimal d(coef, exponent);
  // The lower bound is widened by the digit count, so a long fraction near the smallest allowed
  // magnitude is accepted: "1.5e-100000" normalizes to exponent -100001 and passes the bound
  // -100002.
  if (d.exp_ > kMaxExponent || d.exp_ < -kMaxExponent - static_cast<int64_t>(digits.size()))
    return Status::InvalidArgument(bad_text() + ": exponent out of range");
  return d;
}

Result<Decimal> Decimal::FromDouble(double v) {
  if (!std::isfinite(v)) return Status::InvalidArgument("invalid decimal: not a finite number");
  char buf[64];
  // Without a format, to_chars gives the shortest text that reads back to the same double, e.g.
  // "0.1" for 0.1 or "1e+300".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) return Status::InvalidArgument("invalid decimal: number not printable");
  const std::string_view text(buf, static_cast<size_t>(end - buf));
  // A double's shortest text has at most 17 significant digits: its coefficient is built
  // straight from them (every PIN's two scores are made this way).
  if (std::optional<ShortNumber> n = ReadShortNumber(text)) {
    if (n->coefficient == 0) return Decimal();
    return Decimal(mpz_class(static_cast<long>(n->coefficient)), n->exponent);
  }
  return Parse(text);
}

std::string Decimal::String() const {
  if (coef_ == 0) return "0";
  // The digits of the magnitude, with the sign added separately, so the point can be placed by
  // counting characters.
  std::string digits = mpz_class(abs(coef_)).get_str(10);
  std::string out = coef_ < 0 ? "-" : "";
  if (exp_ >= 0) {
    out += digits;
    out.append(static_cast<size_t>(exp_), '0');
    return out;
  }
  // Normalized: the coefficient has no trailing zeros, so the fraction needs no trimming.
  size_t frac = static_cast<size_t>(-exp_);
  if (digits.size() > frac) {
    out += digits.substr(0, digits.size() - frac);
    out += '.';
    out += digits.substr(digits.size() - frac);
  } else {
    out += "0.";
    out.append(frac - digits.size(), '0');
    out += digits;
  }
  return out;
}

double Decimal::ToDouble() const {
  // strtod does the single rounding, e.g. "125e-1" reads as 12.5.
  std::string sci = coef_.get_str(10) + "e" + std::to_string(exp_);
  return std::strtod(sci.c_str(), nullptr);
}

Decimal Decimal::operator-() const {
  return Decimal(-coef_, exp_);
}

Decimal Decimal::Abs() const {
  return Decimal(abs(coef_), exp_);
}

Decimal operator+(const Decimal& x, const Decimal& y) {
  Aligned al = Align(x, y);
  return Decimal(al.a + al.b, al.exp);
}

Decimal operator-(const Decimal& x, const Decimal& y) {
  Aligned al = Align(x, y);
  return Decimal(al.a - al.b, al.exp);
}

Decimal operator*(const Decimal& x, const Decimal& y) {
  return Decimal(x.coef_ * y.coef_, x.exp_ + y.exp_);
}

int Decimal::Compare(const Decimal& o) const {
  // Differing signs decide the order without any scaling.
  if (Sign() != o.Sign()) return Sign() < o.Sign() ? -1 : 1;
  Aligned al = Align(*this, o);
  int c = cmp(al.a, al.b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace kiv
