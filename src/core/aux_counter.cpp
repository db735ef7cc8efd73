#include "core/aux_counter.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "core/convert.h"
#include "core/divider.h"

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
    if (!(std::fabs(n) < 2147483648.0f)) return std::nullopt;
    return low16(static_cast<int32_t>(n));
}

// Narrowing a value beyond the range of the narrower type is not defined, so
// callers check first.
template <typename T>
bool fits(long double v) {
    return std::fabs(v) <= static_cast<long double>(std::numeric_limits<T>::max());
}

}  // namespace

std::optional<int> aux_prescaler(int16_t pa) {
    if (pa == 0) return 4;
    if (pa == 1) return 1;
    return std::nullopt;
}

std::optional<int16_t> aux_whole_count(float n) {
    const auto t = candidate(n);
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
    if (!std::isfinite(pd_khz)) {
        report.lines.push_back(
            "The phase detector frequency has no value (NR 0?): no N-divisor calculated.");
        return report;
    }
    if (pd_khz == 0.0) {
        report.lines.push_back("The phase detector frequency is 0 kHz: no N-divisor calculated.");
        return report;
    }

    long double q = static_cast<long double>(vco_mhz) * 1000.0L;
    if (*prescaler != 1) q = q / static_cast<long double>(*prescaler);
    q = q / static_cast<long double>(pd_khz);

    if (fits<float>(q)) {
        const auto n = static_cast<float>(q);
        report.lines.push_back(divisor_line(n));
        if (const auto t = aux_whole_count(n)) {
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
    if (nr == 0) return no_value;
    const auto d = static_cast<long double>(*divider);
    const long double f =
        static_cast<long double>(ref_mhz) * 1000.0L / static_cast<long double>(nr) / d;
    if (std::isnan(f)) return no_value;
    if (!fits<double>(f)) {
        const double inf = std::numeric_limits<double>::infinity();
        return f > 0 ? inf : -inf;
    }
    return static_cast<double>(f);
}

}  // namespace zrn
