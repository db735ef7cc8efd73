// The auxiliary phase-detector frequency and divisor in integer extended
// precision, over many more cases than the unit tests take: every NR at
// many references, and divisors next to every half-way point of the counts.
//
// Where `long double` is the x87's format the results are compared bit for
// bit with the same calculations in `long double` (any difference is an
// error, exit 1); everywhere it counts the cases whose 64-bit quotient lies
// exactly half-way between two doubles, where the second rounding decides
// the last digit, and times both ways.
//
//   aux_precision [REFERENCES]   references 1 MHz, 1.025 MHz, ... (1000)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

#include "core/aux_counter.h"
#include "core/extended.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr bool x87 = std::numeric_limits<long double>::digits == 64;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

double native_pd_frequency(double ref_mhz, int nr) {
    const long double f =
        static_cast<long double>(ref_mhz) * 1000.0L / static_cast<long double>(nr);
    return static_cast<double>(f);
}

// Dividing by a prescaler of 1 is exact, so it may be done too.
std::optional<float> native_divisor(double vco_mhz, double pd_khz, int prescaler) {
    const long double q = static_cast<long double>(vco_mhz) * 1000.0L / prescaler / pd_khz;
    const bool fits = std::fabs(q) <= static_cast<long double>(std::numeric_limits<float>::max());
    return fits ? std::optional<float>(static_cast<float>(q)) : std::nullopt;
}

// The 64-bit quotient is half-way between two doubles: its low 11 bits are
// a one and ten zeros.
bool decided_by_second_rounding(double ref_mhz, int nr) {
    const zrn::Extended f =
        zrn::Extended::from(ref_mhz) * zrn::Extended::from(1000.0) / zrn::Extended::from(nr);
    return (f.significand() & 0x7ff) == 0x400;
}

}  // namespace

int main(int argc, char** argv) {
    const long references = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000;
    if (references < 1) {
        std::fprintf(stderr, "usage: aux_precision [REFERENCES]\n");
        return 2;
    }
    long pairs = 0, halfway = 0, differ = 0;
    double sum = 0;  // keeps the timed loops from being left out
    auto t = Clock::now();
    for (long k = 0; k < references; ++k) {
        const double ref = 1.0 + 0.025 * static_cast<double>(k);
        for (int nr = -32768; nr <= 32767; ++nr) {
            if (nr == 0) continue;
            const double khz = *zrn::aux_pd_frequency(ref, static_cast<int16_t>(nr), 0);
            sum += khz;
            ++pairs;
            if (x87 && khz != native_pd_frequency(ref, nr)) {
                if (++differ <= 10) std::printf("differs: %a MHz, NR %d\n", ref, nr);
            }
        }
    }
    const double integer_seconds = seconds_since(t);
    t = Clock::now();
    for (long k = 0; k < references; ++k) {
        const double ref = 1.0 + 0.025 * static_cast<double>(k);
        for (int nr = -32768; nr <= 32767; ++nr)
            if (nr != 0) sum += native_pd_frequency(ref, nr);
    }
    const double native_seconds = seconds_since(t);
    for (long k = 0; k < references; ++k)
        for (int nr = 1; nr <= 32767; ++nr)
            if (decided_by_second_rounding(1.0 + 0.025 * static_cast<double>(k), nr)) ++halfway;

    std::printf("phase-detector frequency: %ld (reference, NR) pairs, 1 to %.3f MHz\n", pairs,
                1.0 + 0.025 * static_cast<double>(references - 1));
    std::printf("  half-way at 64 bits (positive NR): %ld\n", halfway);
    std::printf("  integers %.1f ns a pair, long double %.1f ns\n",
                integer_seconds * 1e9 / static_cast<double>(pairs),
                native_seconds * 1e9 / static_cast<double>(pairs));
    if (x87) std::printf("  different from the x87: %ld\n", differ);

    // Divisors next to the half-way point between each count and the next
    // single-precision value, at many phase-detector frequencies.
    long divisors = 0, divisor_differ = 0;
    for (int count = 1; count <= 32767; ++count) {
        const auto n = static_cast<float>(count);
        const double half_way =
            (static_cast<double>(n) + static_cast<double>(std::nextafter(n, 1e9f))) / 2;
        for (int step = 0; step < 200; ++step) {
            const double pd = 1.0 + 9.87654321 * step;
            for (const int prescaler : {1, 4}) {
                double vco = std::nextafter(half_way * pd * prescaler / 1000.0, 0.0);
                for (int i = 0; i < 3; ++i, vco = std::nextafter(vco, 1e300)) {
                    const auto got = zrn::aux_divisor(vco, pd, prescaler);
                    ++divisors;
                    if (x87 && got != native_divisor(vco, pd, prescaler) && ++divisor_differ <= 10)
                        std::printf("differs: %a / %a / %d\n", vco, pd, prescaler);
                }
            }
        }
    }
    std::printf("divisor: %ld cases next to half-way points\n", divisors);
    if (x87) std::printf("  different from the x87: %ld\n", divisor_differ);
    if (!x87) std::printf("long double is not the x87's format here: nothing compared\n");
    std::printf("(checksum %g)\n", sum);
    return differ + divisor_differ == 0 ? 0 : 1;
}
