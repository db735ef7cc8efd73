// Extended precision in integers: a 64-bit significand, rounded to nearest
// with ties to even after every operation, as the x87 floating-point unit
// rounds its registers.
//
// The auxiliary counter's divisor and phase-detector frequency are formed at
// this precision and only then rounded to single or double precision; that
// second rounding decides the last digit in a few cases out of ten thousand.
// `long double` has this significand on x86 only (113 bits on arm64, 53 on
// some others), so the arithmetic is done here, the same on every machine.
#pragma once

#include <cstdint>

namespace zrn {

class Extended {
  public:
    // The double exactly (a double's 53 bits always fit).
    static Extended from(double v);

    // Product and quotient, each rounded once to 64 significant bits, with
    // IEEE rules for zeros, infinities and NaN.  The exponent has 32 bits,
    // far more than the x87's 15: products and quotients of a few doubles
    // come near neither, so none overflows or underflows, here or there.
    friend Extended operator*(const Extended& a, const Extended& b);
    friend Extended operator/(const Extended& a, const Extended& b);

    // Rounded to nearest, ties to even, as storing the register rounds it:
    // to a subnormal or zero below the normal range, to an infinity above it.
    double to_double() const;
    float to_float() const;

    bool is_nan() const { return kind_ == Kind::nan; }
    bool is_infinite() const { return kind_ == Kind::infinite; }
    bool is_zero() const { return kind_ == Kind::zero; }
    bool negative() const { return negative_; }
    // For a finite non-zero value: its magnitude is significand() x
    // 2^exponent(), the significand's top bit set.
    uint64_t significand() const { return significand_; }
    int32_t exponent() const { return exponent_; }

    // |this| <= |limit|; false for a NaN on either side.
    bool magnitude_at_most(double limit) const;

  private:
    enum class Kind : uint8_t { zero, finite, infinite, nan };

    Extended(Kind kind, bool negative, int32_t exponent = 0, uint64_t significand = 0)
        : kind_(kind), negative_(negative), exponent_(exponent), significand_(significand) {}

    template <typename Real>
    Real narrowed() const;

    Kind kind_;
    bool negative_;
    int32_t exponent_;
    uint64_t significand_;
};

}  // namespace zrn
