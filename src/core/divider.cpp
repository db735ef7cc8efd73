#include "core/divider.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

namespace zrn {
namespace {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

std::string format(const char* fmt, ...) {
    char buffer[256];
    std::va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    if (n < 0) return {};
    return std::string(buffer, std::min(static_cast<std::size_t>(n), sizeof buffer - 1));
}

constexpr const char* no_solution = "No solution was found for the current configuration.";

// Divisors from here on would not fit the 32-bit counts once rounded.
constexpr double divisor_limit = 2147483647.0;

// How close n x modulus must come to a whole number of modulus steps.  A
// typed frequency in MHz over a phase-detector frequency in kHz is off a
// whole step by rounding alone, some 1e-12 steps; a real miss is far larger.
constexpr double step_tolerance = 1e-6;

// The divisor worked out and split into whole part and numerator.
struct Divisor {
    double n = 0.0;            // VCO / phase-detector frequency, in double precision
    int32_t whole = 0;         // I
    uint16_t acc = 0;          // NF
    bool whole_steps = false;  // the fraction is a whole number of modulus steps
};

// Why nothing can be worked out, or nothing if the inputs make sense.
std::optional<std::string> undefined_divisor(double vcofreq, double pdfreq, double* n) {
    if (pdfreq == 0.0) {
        return "Nothing can be worked out: the phase detector frequency is 0 kHz.";
    }
    if (!std::isfinite(pdfreq)) {
        return "Nothing can be worked out: the phase detector frequency has no finite value.";
    }
    *n = vcofreq * 1000.0 / pdfreq;
    // A divisor of 0 (a VCO of 0) is worked out like any other: the 64/65
    // split wraps its count to 65534, and EPM stores N = 0.
    if (!std::isfinite(*n) || *n < 0.0) {
        return "Nothing can be worked out: the N-divisor is negative or has no finite value.";
    }
    *n = std::fabs(*n);  // -0.0 prints as 0.000000
    if (*n >= divisor_limit) {
        return "Nothing can be worked out: the N-divisor is 2147483647 or more.";
    }
    return std::nullopt;
}

// Counts the modulus steps in n.  Rounding to the nearest step, not
// truncating, takes 269.99999999999997 with modulus 8 as 270 and NF 0, not
// as 269 and NF 8.  A divisor that misses a step keeps its truncated whole
// part and numerator, which the report's decimal-portion line explains.
Divisor split_divisor(double n, uint16_t modulus) {
    Divisor d;
    d.n = n;
    const double steps = n * modulus;
    const double k = std::round(steps);
    d.whole_steps = std::fabs(k - steps) <= step_tolerance;
    if (d.whole_steps) {
        const auto whole_steps = static_cast<int64_t>(k);
        d.whole = static_cast<int32_t>(whole_steps / modulus);
        d.acc = static_cast<uint16_t>(whole_steps % modulus);
    } else {
        d.whole = static_cast<int32_t>(std::trunc(n));
        d.acc = static_cast<uint16_t>(std::trunc((n - std::trunc(n)) * modulus));
    }
    return d;
}

// The divisor for the inputs, or nothing after a line that says why there is
// none.
std::optional<Divisor> work_out_divisor(DividerSolution& out, const DividerInputs& in,
                                        uint16_t modulus) {
    double n = 0.0;
    if (auto why = undefined_divisor(in.pll1vcofreq, in.pll1pdfreq, &n)) {
        out.lines.push_back(*why);
        return std::nullopt;
    }
    return split_divisor(n, modulus);
}

void report_missed_step(DividerSolution& out, const Divisor& d, uint16_t modulus) {
    out.lines.push_back("The values entered will not work!");
    out.lines.push_back("Re-check your channeling scheme.");
    out.lines.push_back(
        format("The decimal portion of N multiplied by the fractional modulus(%d) = %f",
               static_cast<int>(modulus), (d.n - std::trunc(d.n)) * modulus));
    out.lines.push_back("This should be an pure integer value for a proper channel scheme.");
}

std::string count_line(int nm1, int nm2) {
    return format("64-modulus count (NM1) = %d  65-modulus count (NM2) = %d", nm1, nm2);
}

bool report_64_65(DividerSolution& out, int32_t whole) {
    out.lines.push_back("Entered 64/65 Modulus Routine");
    const Split6465 split = split_64_65(whole);
    out.lines.push_back(count_line(static_cast<int16_t>(split.nm1), split.nm2));
    if (!split.accepted) return false;
    out.pll1nm1 = split.nm1;
    out.pll1nm2 = split.nm2;
    out.pll1nm3 = 0;
    return true;
}

bool report_64_65_72(DividerSolution& out, int32_t whole) {
    out.lines.push_back("Entered 64/65/72 Modulus Routine");
    const auto counts = split_64_65_72(whole);
    if (!counts) return false;
    out.lines.push_back(count_line(counts->nm1, counts->nm2));
    out.lines.push_back(format("72-modulus count (NM3) = %d", counts->nm3));
    out.pll1nm1 = counts->nm1;
    out.pll1nm2 = counts->nm2;
    out.pll1nm3 = counts->nm3;
    return true;
}

// 32/33: shown as a check of N, never stored.
bool report_32_33(DividerSolution& out, int32_t whole) {
    out.lines.push_back("Entered 32/33 Modulus Routine");
    const auto split = split_32_33(whole);
    if (!split) return false;
    out.lines.push_back(format("32-modulus count = %d  33-modulus count = %d", split->count32,
                               split->count33));
    return true;
}

// The modulus of the mode, the divisor split by it and the report's lines
// on both; nothing after a line that says why there is none.
struct Opening {
    uint16_t modulus = 0;
    Divisor d;
};
std::optional<Opening> open_report(DividerSolution& out, const DividerInputs& in,
                                   const char* no_modulus) {
    const auto modulus = fractional_modulus(in.devmode, in.pll1fmod);
    if (!modulus) {
        out.lines.push_back(no_modulus);
        return std::nullopt;
    }
    const auto divisor = work_out_divisor(out, in, *modulus);
    if (!divisor) return std::nullopt;
    out.lines.push_back(format("Calculated N-divisor = %-8.6f", divisor->n));
    out.lines.push_back(format("The accumulator numerator value (NF) = %d", divisor->acc));
    return Opening{*modulus, *divisor};
}

void solve_sa7025(DividerSolution& out, const DividerInputs& in) {
    const auto opening =
        open_report(out, in, "Nothing can be worked out: FMOD must be 0 (mod-5) or 1 (mod-8).");
    if (!opening) return;
    const Divisor& d = opening->d;
    out.lines.push_back(format("Prescaler Configuration (PR) = %d", in.pll1pr));
    out.lines.emplace_back();
    bool found = false;
    if (!d.whole_steps) {
        report_missed_step(out, d, opening->modulus);
    } else if (in.pll1pr == 1) {
        found = report_64_65(out, d.whole);
    } else if (in.pll1pr == 2) {
        found = report_64_65_72(out, d.whole);
    }
    if (found) out.pll1nf = static_cast<int16_t>(d.acc);
    if (!found) out.lines.push_back(no_solution);
}

void solve_epm(DividerSolution& out, const DividerInputs& in) {
    const auto opening = open_report(out, in, "Nothing can be worked out: FMOD must not be 0.");
    if (!opening) return;
    const Divisor& d = opening->d;
    bool found = false;
    if (!d.whole_steps) {
        report_missed_step(out, d, opening->modulus);
    } else {
        found = report_32_33(out, d.whole);
        out.lines.push_back(format(" N = %d", d.whole));
        out.pll1n = d.whole;
    }
    if (found) out.pll1nf = static_cast<int16_t>(d.acc);
    if (!found) out.lines.push_back(no_solution);
}

}  // namespace

std::optional<uint16_t> fractional_modulus(int16_t devmode, int16_t fmod) {
    if (devmode == 0) {
        if (fmod == 0) return 5;
        if (fmod == 1) return 8;
        return std::nullopt;
    }
    if (devmode != 1) return std::nullopt;
    // FMOD is the modulus as an unsigned 16-bit number: -1 is 65535.
    const auto modulus = static_cast<uint16_t>(fmod);
    if (modulus == 0) return std::nullopt;
    return modulus;
}

std::optional<int> reference_divider(int16_t select) {
    if (select < 0 || select > 3) return std::nullopt;
    // REF, REF/2, REF/4, REF/8
    return 1 << select;
}

// 64/65: I = 64 x (NM1 + 2) + 65 x NM2.  NM1 is a 16-bit count, so a whole
// part with fewer 64s than the remainder needs wraps and is refused.
Split6465 split_64_65(int32_t whole) {
    const int32_t q = whole / 64;
    const int32_t r = whole % 64;
    const auto nm1 = static_cast<uint16_t>(static_cast<uint32_t>(q - r - 2) & 0xFFFFu);
    const int64_t total = static_cast<int64_t>((nm1 + 2u) & 0xFFFFu) * 64 + int64_t{r} * 65;
    return {nm1, static_cast<int16_t>(r), total == whole};
}

// 64/65/72: I = 64 x (NM1 + 2) + 65 x NM2 + 72 x (NM3 + 1), taking the largest
// 64-count from 4095 down to 3 that leaves a 65/72 pair below 16 each.  65
// and 72 share no factor and both counts stay below 72, so a remainder has
// one pair at most: the table holds it.  The remainder grows as the 64-count
// falls, so the search ends once it passes the largest pair.
std::optional<PrescalerCounts> split_64_65_72(int32_t whole) {
    constexpr int32_t mdls1range = 4095;
    constexpr int mdls2range = 16;
    constexpr int mdls3range = 16;
    constexpr int largest = (mdls2range - 1) * 65 + (mdls3range - 1) * 72;
    // Each remainder's pair as 16 x NM2 count + NM3 count, 0 for none (the
    // 72-count is never 0).
    static constexpr auto pairs = [] {
        std::array<uint8_t, largest + 1> table{};
        for (int m2 = 0; m2 < mdls2range; ++m2) {
            for (int m3 = 1; m3 < mdls3range; ++m3)
                table[static_cast<std::size_t>(m2 * 65 + m3 * 72)] =
                    static_cast<uint8_t>(m2 * 16 + m3);
        }
        return table;
    }();
    for (int32_t cnt1 = std::min(whole / 64, mdls1range); cnt1 > 2; --cnt1) {
        const int32_t remain = whole - cnt1 * 64;
        if (remain > largest) break;
        if (remain < 0) continue;
        const int pair = pairs[static_cast<std::size_t>(remain)];
        if (pair == 0) continue;
        return PrescalerCounts{cnt1 - 2, static_cast<int16_t>(pair / 16),
                               static_cast<int16_t>(pair % 16 - 1)};
    }
    return std::nullopt;
}

// 32/33: the largest 32-count up to 8192 and above 1 whose remainder is a
// whole number of 33s below 32; past that the remainders only grow.
std::optional<Split3233> split_32_33(int32_t whole) {
    constexpr int32_t mdls1range = 8192;
    constexpr int32_t mdls2range = 32;
    for (int32_t cnt1 = std::min(whole / 32, mdls1range); cnt1 > 1; --cnt1) {
        const int32_t remain = whole - cnt1 * 32;
        if (remain / 33 >= mdls2range) break;
        if (remain % 33 != 0) continue;
        return Split3233{cnt1, remain / 33};
    }
    return std::nullopt;
}

DividerInputs DividerInputs::from(const State& s) {
    return DividerInputs{s.devmode, s.pll1vcofreq, s.pll1pdfreq, s.pll1fmod, s.pll1pr};
}

void DividerSolution::store(State& s) const {
    if (pll1nf) s.pll1nf = *pll1nf;
    if (pll1nm1) s.pll1nm1 = *pll1nm1;
    if (pll1nm2) s.pll1nm2 = *pll1nm2;
    if (pll1nm3) s.pll1nm3 = *pll1nm3;
    if (pll1n) s.pll1n = *pll1n;
}

DividerSolution solve_divider(const DividerInputs& in) {
    DividerSolution out;
    if (in.devmode == 0) {
        solve_sa7025(out, in);
    } else if (in.devmode == 1) {
        solve_epm(out, in);
    } else {
        // No mode to work in: the line stands one row down, as after a
        // report's first line.
        out.lines.emplace_back();
        out.lines.push_back(no_solution);
    }
    return out;
}

double phase_detector_frequency(double reffreq_mhz, int16_t nr, int16_t sm, double previous) {
    const auto divider = reference_divider(sm);
    if (!divider) return previous;
    if (nr == 0) return std::numeric_limits<double>::quiet_NaN();
    const double reference = reffreq_mhz * 1000.0 / nr;
    return reference / static_cast<double>(*divider);
}

double channel_spacing(int16_t devmode, int16_t fmod, double pdfreq_khz, double previous) {
    if (devmode == 0) {
        if (fmod == 0) return pdfreq_khz / 5.0;
        if (fmod == 1) return pdfreq_khz / 8.0;
        return previous;
    }
    if (devmode == 1) {
        if (fmod == 0) return std::numeric_limits<double>::quiet_NaN();
        return pdfreq_khz / fmod;
    }
    return previous;
}

}  // namespace zrn
