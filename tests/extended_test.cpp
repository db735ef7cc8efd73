// Extended precision in integers, and the auxiliary counter's digits that
// depend on it.
//
// The tables hold the results the x87 gives, and run on every machine.  The
// comparisons with the machine's own `long double` run where that is the
// x87's format (64-bit significand) and prove the integers give the same
// bits: for the operations themselves, and for the two calculations built on
// them, against the same calculations written in `long double`.
#include "core/extended.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "core/aux_counter.h"

namespace zrn {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

bool same(double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b) ||
           (std::isnan(a) && std::isnan(b));
}

bool same(std::optional<float> a, std::optional<float> b) {
    if (!a || !b) return a.has_value() == b.has_value();
    return std::bit_cast<uint32_t>(*a) == std::bit_cast<uint32_t>(*b) ||
           (std::isnan(*a) && std::isnan(*b));
}

std::string shortest(double v) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    return {text, end};
}

// The last digit of these phase-detector frequencies is the x87's: the
// quotient rounded to 64 bits and then to 53 differs from the quotient
// rounded once (noted after each), which a wider `long double` gives.
TEST(ExtendedPrecision, PhaseDetectorFrequencyAsTheX87GivesIt) {
    struct Case {
        double ref;
        int16_t nr, sa;
        double khz;
    };
    const Case cases[] = {
        {0x1.999999999999ap+3, 3483, 0, 0x1.d6662a305ce76p+1},    // 12.8; ...6444
        {0x1.999999999999ap+3, 3483, 3, 0x1.d6662a305ce76p-2},    // ...55555
        {0x1.999999999999ap+3, -3483, 0, -0x1.d6662a305ce76p+1},  // ...6444
        {0x1.999999999999ap+3, 6966, 0, 0x1.d6662a305ce76p+0},    // ...8222
        {0x1.999999999999ap+3, 11535, 0, 0x1.1c131615156aap+0},   // ...2945
        {10.0, 4443, 0, 0x1.2017f829f2496p+1},                    // ...35136
        {13.0, 6047, 0, 0x1.132d829a85ddp+1},                     // ...86012
        {0x1.370a3d70a3d71p+4, 6527, 0, 0x1.7d3c2079be8p+1},      // 19.44; ...62984
        {100.0, 12011, 0, 0x1.0a6c256d51868p+3},                  // ...63483
        {26.0, 13163, 0, 0x1.f9a8e8ea28cd8p+0},                   // ...95686
        {0x1.eb851eb851eb8p+5, 25367, 1, 0x1.36058ceec5f1p+0},    // 61.44; ...93011
        // Subnormal and zero results keep only the bits a double has there,
        // rounded there from the 64 bits (not from 53: ...f8).
        {0x0.01c878ba02b16p-1022, 23964, 0, 0x0.00130c58444f9p-1022},
        {0x0.0000000000001p-1022, 32767, 3, 0.0},
        {0x0.0000000000001p-1022, 1, 0, 0x0.00000000003e8p-1022},
        {0x0.012688b70e62bp-1022, 7, 3, 0x0.148b895725749p-1022},
        {0x1p-1022, 3, 2, 0x1.4d55555555555p-1016},
        {-0.0, 5, 0, -0.0},
        {0.0, -5, 0, -0.0},
        // Just beyond the largest double is infinite, even where rounding
        // would come back down to it (the second).
        {0x1.0624dd2f1a9fcp+1014, 1, 0, inf},
        {0x1.cac083126e978p+1016, 7, 0, inf},
        {0x1.0624dd2f1a9fbp+1014, 1, 0, 0x1.ffffffffffffep+1023},
        {-inf, 3, 1, -inf},
        {inf, -1, 0, -inf},
        {nan, 10, 0, nan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ref << " MHz, NR " << c.nr << ", SA " << c.sa);
        const auto khz = aux_pd_frequency(c.ref, c.nr, c.sa);
        ASSERT_TRUE(khz.has_value());
        EXPECT_TRUE(same(*khz, c.khz)) << std::hexfloat << *khz << " for " << c.khz;
    }
    // As decode and the server print it.
    EXPECT_EQ(shortest(*aux_pd_frequency(12.8, 3483, 0)), "3.674992822279644");
    EXPECT_EQ(shortest(*aux_pd_frequency(19.44, 6527, 0)), "2.978397426076299");
}

// Divisors whose exact value lies just off the half-way point between a
// whole count and the next single-precision value: at 64 bits it rounds to
// the half-way point, and from there to the even neighbour, the whole
// count; rounded once, the divisor is not whole and the count is refused.
TEST(ExtendedPrecision, DivisorAsTheX87GivesIt) {
    struct Case {
        double vco_mhz, pd_khz;
        int prescaler;
        std::optional<float> n;
    };
    const Case cases[] = {
        {0x1.af498d25a998ep+12, 0x1.21110968cfac3p+10, 4, 1492.0f},
        {0x1.1d61502dba70ep+12, 0x1.2ef3881b5f72ep+10, 4, 942.0f},
        {0x1.ae6ad7b686df9p+10, 0x1.3c7bbbcc9f9b8p+10, 1, 1360.0f},
        {0x1.ac7d80e4e900dp+6, 0x1.768decacbf35dp+9, 1, 143.0f},
        {0x1.ef6160f34a63cp+11, 0x1.f15eae7a3f076p+10, 1, 1992.0f},
        {0x1.24fef136002b5p+11, 0x1.5b411d0e7785cp+9, 1, 3375.0f},
        // Subnormal and zero single-precision results, rounded from the 64
        // bits (not from 24: 0x1.022fp-131).
        {0x1.38644646de0f5p-140, 0x1.2e7d8ee301204p+1, 1, 0x1.022ecp-131f},
        {0x1.64cfda3281e39p-140, 1.0, 1, 0x1.5c73p-130f},
        {-0x1.64cfda3281e39p-140, 3.0, 4, -0x1.d09ap-134f},
        {0x1.56e1fc2f8f359p-997, 1.0, 1, 0.0f},
        // Beyond the largest float is out of range even where rounding to
        // single precision would come back down to it.
        {0x1.0624dc28f5c29p+118, 1.0, 1, std::nullopt},
        {0x1.0624dc28f5c28p+118, 1.0, 1, std::numeric_limits<float>::max()},
        {nan, 1.0, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hexfloat << c.vco_mhz << " / " << c.pd_khz);
        EXPECT_TRUE(same(aux_divisor(c.vco_mhz, c.pd_khz, c.prescaler), c.n));
    }
    const auto report = aux_counter(0x1.af498d25a998ep+12, 0x1.21110968cfac3p+10, 0);
    EXPECT_EQ(report.lines.at(0), "Calculated N-divisor = 1492.000000");
    EXPECT_EQ(report.na, 1492);
}

TEST(ExtendedPrecision, OperationsRoundToSixtyFourBits) {
    struct Case {
        Extended value;
        uint64_t significand;
        int32_t exponent;
    };
    const auto x = [](double v) { return Extended::from(v); };
    const Case cases[] = {
        // 65 bits, odd: a tie, to the even neighbour.
        {x(0x1.fffffffffffffp+52) * x(4095.0), 0xffeffffffffff800u, 1},
        {x(1.0) / x(3.0), 0xaaaaaaaaaaaaaaabu, -65},
        {x(12.8) * x(1000.0) / x(3483.0), 0xeb3315182e73b400u, -62},
        {x(0.1) * x(0.1) * x(0.1), 0x83126e978d4fe560u, -73},
        // A subnormal double is exact, normalised.
        {x(0x0.0000000000001p-1022), uint64_t{1} << 63, -1137},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.significand(), c.significand);
        EXPECT_EQ(c.value.exponent(), c.exponent);
    }
    EXPECT_TRUE((x(inf) * x(0.0)).is_nan());
    EXPECT_TRUE((x(0.0) / x(-0.0)).is_nan());
    EXPECT_TRUE((x(inf) / x(inf)).is_nan());
    EXPECT_TRUE((x(-2.0) / x(0.0)).is_infinite());
    EXPECT_TRUE((x(-2.0) / x(0.0)).negative());
    EXPECT_TRUE((x(2.0) / x(-inf)).is_zero());
    EXPECT_TRUE((x(2.0) / x(-inf)).negative());
    // Beyond the format's range: infinite, with or without rounding up to it.
    const double big = std::numeric_limits<double>::max();
    EXPECT_EQ((x(big) * x(2.0)).to_double(), inf);
    EXPECT_EQ((x(big) * x(1.0 + 0x1p-52)).to_double(), inf);
    // 1 + 2^-60 and a little less, from doubles.
    const Extended above_one = x(1.0 + 0x1p-30) * x(1.0 + 0x1p-30) / x(1.0 + 0x1p-29);
    EXPECT_EQ((x(big) * above_one).to_double(), big);
    EXPECT_FALSE((x(big) * above_one).magnitude_at_most(big));
    EXPECT_TRUE(x(big).magnitude_at_most(-big));
    EXPECT_EQ((x(-big) * x(big)).to_float(), -std::numeric_limits<float>::infinity());
    EXPECT_FALSE(x(nan).magnitude_at_most(inf));
}

// Below: the machine's own x87 arithmetic as the oracle.
bool x87_long_double() {
    return std::numeric_limits<long double>::digits == 64;
}

// Doubles of every kind: any bit pattern (subnormals, infinities, NaN
// among them), frequencies as typed, few-bit significands at any exponent
// (exact products and ties), and significands of all ones.
double any_double(std::mt19937_64& g) {
    switch (g() % 4) {
        case 0:
            return std::bit_cast<double>(g());
        case 1:
            return static_cast<double>(g() % 100'000'000) /
                   std::pow(10.0, static_cast<double>(g() % 9));
        case 2:
            return std::ldexp(static_cast<double>(g() % 4096) - 2048.0,
                              static_cast<int>(g() % 2200) - 1100);
        default:
            return std::ldexp(1.0 - 0x1p-53 * static_cast<double>(g() % 4),
                              static_cast<int>(g() % 2100) - 1075);
    }
}

// The same value, sign and kind, and the same float and double from it.
bool agrees(const Extended& e, long double n) {
    if (e.is_nan() || std::isnan(n))
        return e.is_nan() && std::isnan(n);  // a NaN's sign is never read
    if (e.negative() != std::signbit(n) || e.is_infinite() != std::isinf(n) ||
        e.is_zero() != (n == 0))
        return false;
    if (e.is_infinite() || e.is_zero()) return true;
    int exponent = 0;
    const long double m = std::frexp(std::fabs(n), &exponent);
    if (e.significand() != static_cast<uint64_t>(std::ldexp(m, 64)) ||
        e.exponent() != exponent - 64)
        return false;
    // Narrowing beyond the format's range is not defined in C++; the
    // calculations test the range first.
    if (std::fabs(n) <= std::numeric_limits<float>::max() &&
        !same(e.to_float(), static_cast<float>(n)))
        return false;
    return std::fabs(n) > std::numeric_limits<double>::max() ||
           same(e.to_double(), static_cast<double>(n));
}

TEST(ExtendedPrecision, OperationsMatchTheX87) {
    if (!x87_long_double()) GTEST_SKIP() << "long double is not the x87's format here";
    std::mt19937_64 g(20270103);
    for (int i = 0; i < 300'000; ++i) {
        const double a = any_double(g), b = any_double(g), c = any_double(g);
        const long double na = a, nb = b, nc = c;
        const Extended ea = Extended::from(a), eb = Extended::from(b), ec = Extended::from(c);
        // Operands of a double's 53 bits, then of a full 64.
        const bool all = agrees(ea, na) && agrees(ea * eb, na * nb) && agrees(ea / eb, na / nb) &&
                         agrees(ea * eb / ec, na * nb / nc) &&
                         agrees((ea / eb) * (eb / ec), (na / nb) * (nb / nc)) &&
                         agrees(ea / (eb / ec), na / (nb / nc));
        if (!all) {
            ADD_FAILURE() << std::hexfloat << a << ", " << b << ", " << c;
            return;
        }
    }
}

// The two calculations as they were written in `long double`.
double x87_pd_frequency(double ref_mhz, int16_t nr, int divider) {
    const long double f = static_cast<long double>(ref_mhz) * 1000.0L /
                          static_cast<long double>(nr) / static_cast<long double>(divider);
    if (std::isnan(f)) return nan;
    if (std::fabs(f) > static_cast<long double>(std::numeric_limits<double>::max()))
        return f > 0 ? inf : -inf;
    return static_cast<double>(f);
}

std::optional<float> x87_divisor(double vco_mhz, double pd_khz, int prescaler) {
    long double q = static_cast<long double>(vco_mhz) * 1000.0L;
    if (prescaler != 1) q = q / static_cast<long double>(prescaler);
    q = q / static_cast<long double>(pd_khz);
    if (!(std::fabs(q) <= static_cast<long double>(std::numeric_limits<float>::max())))
        return std::nullopt;
    return static_cast<float>(q);
}

TEST(ExtendedPrecision, PhaseDetectorFrequencyMatchesTheX87) {
    if (!x87_long_double()) GTEST_SKIP() << "long double is not the x87's format here";
    const auto check = [](double ref, int16_t nr, int16_t sa) {
        const double want = x87_pd_frequency(ref, nr, 1 << sa);
        const double got = *aux_pd_frequency(ref, nr, sa);
        if (!same(got, want))
            ADD_FAILURE() << std::hexfloat << ref << " MHz, NR " << nr << ", SA " << sa << ": "
                          << got << " for " << want;
        return same(got, want);
    };
    // Every NR at the usual references, where the last digits differed.
    for (const double ref : {12.8, 10.0, 19.2, 26.0})
        for (int nr = -32768; nr <= 32767; ++nr)
            if (nr != 0 && !check(ref, static_cast<int16_t>(nr), 0)) return;
    std::mt19937_64 g(3483);
    for (int i = 0; i < 200'000; ++i) {
        const auto nr = static_cast<int16_t>(g());
        if (nr != 0 && !check(any_double(g), nr, static_cast<int16_t>(g() % 4))) return;
    }
}

TEST(ExtendedPrecision, DivisorMatchesTheX87) {
    if (!x87_long_double()) GTEST_SKIP() << "long double is not the x87's format here";
    const auto check = [](double vco, double pd, int prescaler) {
        const auto want = x87_divisor(vco, pd, prescaler);
        const auto got = aux_divisor(vco, pd, prescaler);
        if (!same(got, want))
            ADD_FAILURE() << std::hexfloat << vco << " / " << pd << " / " << prescaler;
        return same(got, want);
    };
    std::mt19937_64 g(1492);
    for (int i = 0; i < 200'000; ++i) {
        const int prescaler = g() % 2 == 0 ? 1 : 4;
        if (!check(any_double(g), any_double(g), prescaler)) return;
    }
    // VCO frequencies whose divisor lies next to the half-way point between
    // a count and the next single-precision value, where the two roundings
    // decide; about one in two thousand lies close enough to differ from a
    // divisor rounded once.
    std::uniform_real_distribution<double> pd_khz(1.0, 2000.0);
    for (int i = 0; i < 20'000; ++i) {
        const double pd = pd_khz(g);
        const int prescaler = g() % 2 == 0 ? 1 : 4;
        const auto count = static_cast<float>(1 + g() % 32767);
        const double half_way =
            (static_cast<double>(count) + static_cast<double>(std::nextafter(count, 1e9f))) / 2;
        double vco = half_way * pd * prescaler / 1000.0;
        vco = std::nextafter(std::nextafter(vco, 0.0), 0.0);
        for (int step = 0; step < 5; ++step, vco = std::nextafter(vco, inf))
            if (!check(vco, pd, prescaler)) return;
    }
}

}  // namespace
}  // namespace zrn
