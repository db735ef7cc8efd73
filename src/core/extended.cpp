#include "core/extended.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zrn {
namespace {

__extension__ typedef unsigned __int128 Bits128;

constexpr Bits128 one = 1;

// v without its low `drop` bits (1 to 127), rounded to nearest, ties to
// even; `sticky` tells of a non-zero remainder below v's last bit, which
// turns an exact half into more than half.
Bits128 round_off(Bits128 v, int drop, bool sticky) {
    const Bits128 kept = v >> drop;
    const Bits128 rest = v & ((one << drop) - 1);
    const Bits128 half = one << (drop - 1);
    const bool up = rest > half || (rest == half && (sticky || (kept & 1) != 0));
    return kept + (up ? 1 : 0);
}

// A rounded significand of 2^63 to 2^64 and its exponent, renormalised when
// the rounding carried into bit 64.
struct Normal {
    int32_t exponent;
    uint64_t significand;
};

Normal normalise(int32_t exponent, Bits128 rounded) {
    if ((rounded >> 64) != 0) return {exponent + 1, uint64_t{1} << 63};
    return {exponent, static_cast<uint64_t>(rounded)};
}

}  // namespace

Extended Extended::from(double v) {
    const bool negative = std::signbit(v);
    if (std::isnan(v)) return {Kind::nan, negative};
    if (std::isinf(v)) return {Kind::infinite, negative};
    if (v == 0.0) return {Kind::zero, negative};
    int e = 0;
    // m is in [0.5, 1) with at most 53 bits, so m x 2^64 is a whole number
    // below 2^64 with its top bit set.
    const double m = std::frexp(std::fabs(v), &e);
    return {Kind::finite, negative, e - 64, static_cast<uint64_t>(std::ldexp(m, 64))};
}

Extended operator*(const Extended& a, const Extended& b) {
    using Kind = Extended::Kind;
    const bool negative = a.negative_ != b.negative_;
    if (a.is_nan() || b.is_nan()) return {Kind::nan, negative};
    if (a.is_infinite() || b.is_infinite()) {
        if (a.is_zero() || b.is_zero()) return {Kind::nan, negative};
        return {Kind::infinite, negative};
    }
    if (a.is_zero() || b.is_zero()) return {Kind::zero, negative};
    // The product of two 64-bit significands has 127 or 128 bits.
    const Bits128 product = Bits128{a.significand_} * b.significand_;
    const int drop = (product >> 127) != 0 ? 64 : 63;
    const Normal n = normalise(a.exponent_ + b.exponent_ + drop, round_off(product, drop, false));
    return {Kind::finite, negative, n.exponent, n.significand};
}

Extended operator/(const Extended& a, const Extended& b) {
    using Kind = Extended::Kind;
    const bool negative = a.negative_ != b.negative_;
    if (a.is_nan() || b.is_nan()) return {Kind::nan, negative};
    if (a.is_infinite()) return {b.is_infinite() ? Kind::nan : Kind::infinite, negative};
    if (b.is_infinite()) return {Kind::zero, negative};
    if (b.is_zero()) return {a.is_zero() ? Kind::nan : Kind::infinite, negative};
    if (a.is_zero()) return {Kind::zero, negative};
    // a x 2^64 / b lies between 2^63 and 2^65: 64 or 65 bits of quotient,
    // and the remainder tells what lies below them.
    const Bits128 numerator = Bits128{a.significand_} << 64;
    const Bits128 quotient = numerator / b.significand_;
    const Bits128 remainder = numerator % b.significand_;
    const int32_t scale = a.exponent_ - b.exponent_ - 64;
    Normal n{};
    if ((quotient >> 64) != 0) {
        n = normalise(scale + 1, round_off(quotient, 1, remainder != 0));
    } else {
        // 64 bits only: one more bit of quotient from the remainder, to
        // round on, and whether anything is left below it.
        const Bits128 twice = remainder << 1;
        const bool guard = twice >= b.significand_;
        const bool sticky = twice != (guard ? Bits128{b.significand_} : 0);
        n = normalise(scale, round_off((quotient << 1) | (guard ? 1 : 0), 1, sticky));
    }
    return {Kind::finite, negative, n.exponent, n.significand};
}

template <typename Real>
Real Extended::narrowed() const {
    using Limits = std::numeric_limits<Real>;
    const Real sign = negative_ ? -1 : 1;
    if (is_nan()) return Limits::quiet_NaN();
    if (is_infinite()) return sign * Limits::infinity();
    if (is_zero()) return sign * Real{0};
    // The value is 1.f x 2^top; below the normal range the format keeps
    // fewer bits, down to its smallest subnormal.
    const int64_t top = int64_t{exponent_} + 63;
    if (top > Limits::max_exponent) return sign * Limits::infinity();
    const int64_t lowest_normal = Limits::min_exponent - 1;
    const int64_t drop = 64 - Limits::digits + std::max<int64_t>(0, lowest_normal - top);
    // Less than half the smallest subnormal.
    if (drop > 64) return sign * Real{0};
    const auto kept = static_cast<uint64_t>(round_off(significand_, static_cast<int>(drop), false));
    // kept x 2^(exponent + drop) is a value of the format, or beyond its
    // largest, so ldexp forms it exactly or gives the infinity.
    return sign * std::ldexp(static_cast<Real>(kept), static_cast<int>(exponent_ + drop));
}

double Extended::to_double() const {
    return narrowed<double>();
}

float Extended::to_float() const {
    return narrowed<float>();
}

bool Extended::magnitude_at_most(double limit) const {
    const Extended l = from(limit);
    if (is_nan() || l.is_nan()) return false;
    if (kind_ != l.kind_) return kind_ < l.kind_;
    if (kind_ != Kind::finite) return true;
    if (exponent_ != l.exponent_) return exponent_ < l.exponent_;
    return significand_ <= l.significand_;
}

}  // namespace zrn
