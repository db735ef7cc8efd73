/*
 * Works out the auxiliary loop's phase-detector frequency, and the whole count that divides a
 * wanted VCO frequency down to it. aux_counter turns PA into a prescaler, divides in extended
 * precision, narrows the quotient to float and accepts it only if it is exactly whole and fits 16
 * signed bits. Each refusal comes back as report lines, with na assigned only on success.
 */
#include "core/aux_counter.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "core/convert.h"
#include "core/divider.h"
#include "core/extended.h"

namespace zrn {
namespace {

std::string divisor_line(float n) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "Calculated N-divisor = %-8.6f", static_cast<double>(n));
    return buffer;
}

// The whole-number candidate: n truncated toward zero, its low 16 bits read
// as signed.  Empty when n is too large for the truncation to be formed
// safely; such an n lies far outside the 16-bit span and fails the test anyway.
std::optional<int16_t> candidate(float n) {
    // Written as a negated less-than so that a NaN is refused too; converting 2^31 or more to
    // int32_t would be undefined.
    if (!(std::fabs(n) < 2147483648.0f)) return std::nullopt;
    return low16(static_cast<int32_t>(n));
}

}  // namespace

std::optional<int> aux_prescaler(int16_t pa) {
    if (pa == 0) return 4;
    if (pa == 1) return 1;
    return std::nullopt;
}

std::optional<float> aux_divisor(double vco_mhz, double pd_khz, int prescaler) {
    // 100 MHz against 50 kHz with prescaler 4 gives 100000 / 4 / 50 = 500.
    Extended q = Extended::from(vco_mhz) * Extended::from(1000.0);
    if (prescaler != 1) q = q / Extended::from(prescaler);
    q = q / Extended::from(pd_khz);
    if (!q.magnitude_at_most(std::numeric_limits<float>::max())) return std::nullopt;
    return q.to_float();
}

std::optional<int16_t> aux_whole_count(float n) {
    const auto t = candidate(n);
    // 500.5 truncates to 500 and 40000 wraps to -25536; neither equals n, so neither is a count.
    if (t && static_cast<float>(*t) == n) return t;
    return std::nullopt;
}

AuxCounterReport aux_counter(double vco_mhz, double pd_khz, int16_t pa) {
    AuxCounterReport report;
    const auto prescaler = aux_prescaler(pa);
    if (!prescaler) {
        report.lines.push_back("PA must be 0 or 1: no N-divisor calculated.");
        return report;
    }
    // Catches infinity as well as NaN, since aux_pd_frequency can return either.
    if (!std::isfinite(pd_khz)) {
        report.lines.push_back(
            "The phase detector frequency has no value (NR 0?): no N-divisor calculated.");
        return report;
    }
    if (pd_khz == 0.0) {
        report.lines.push_back("The phase detector frequency is 0 kHz: no N-divisor calculated.");
        return report;
    }

    if (const auto n = aux_divisor(vco_mhz, pd_khz, *prescaler)) {
        report.lines.push_back(divisor_line(*n));
        if (const auto t = aux_whole_count(*n)) {
            report.lines.push_back("PLL#2 Counter Value = " + std::to_string(*t));
            report.na = *t;
            return report;
        }
    } else {
        report.lines.push_back("Calculated N-divisor is out of range.");
    }
    report.lines.push_back("The values entered will not work!");
    report.lines.push_back("Re-check your channeling scheme.");
    return report;
}

std::optional<double> aux_pd_frequency(double ref_mhz, int16_t nr, int16_t sa) {
    const auto divider = reference_divider(sa);
    if (!divider) return std::nullopt;
    constexpr double no_value = std::numeric_limits<double>::quiet_NaN();
    // NaN rather than empty: on empty derive_frequencies keeps the old value, while a NaN replaces
    // it and aux_counter then refuses to divide.
    if (nr == 0) return no_value;
    // 10 MHz with NR 100 and a divider of 2 gives 10000 / 100 / 2 = 50 kHz.
    const Extended f = Extended::from(ref_mhz) * Extended::from(1000.0) / Extended::from(nr) /
                       Extended::from(*divider);
    if (f.is_nan()) return no_value;
    // Beyond the largest double is infinite, even where rounding would
    // come back down to it.
    if (!f.magnitude_at_most(std::numeric_limits<double>::max()))
        return f.negative() ? -std::numeric_limits<double>::infinity()
                            : std::numeric_limits<double>::infinity();
    return f.to_double();
}

}  // namespace zrn
