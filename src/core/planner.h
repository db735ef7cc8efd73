// The channel planner: every setting of the two loops that reaches a wanted
// VCO frequency exactly, best first, or else the nearest frequencies that can
// be reached.
//
// Frequencies are exact: whole millihertz in, ratios of them out (exact.h).
// A setting counts only when the calculations of F1 and F2 would find the
// same counts for it: the whole part of the main divisor must split by the
// prescaler rules of divider.h, and the auxiliary count must pass the
// counter's whole-number test of aux_counter.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/exact.h"

namespace zrn {

// The highest frequency the planner takes, reference and wanted ones alike:
// it keeps every product of its arithmetic within bounds.
inline constexpr MilliHz highest_planned_frequency = 2000 * millihertz_per_mhz;

// The largest value of each count that still fits: the smaller of what its
// field in the programming words holds and the range its pane shows.
struct CountLimits {
    int32_t nr = 0;
    int32_t n = 0;
    int32_t nm1 = 0;
    int32_t nm2_pr1 = 0;
    int32_t nm2_pr2 = 0;
    int32_t nm3 = 0;
    int32_t nf_sa7025 = 0;
    int32_t nf_epm = 0;
    int32_t fmod_epm = 0;
    int32_t na = 0;
};

// The limits of the chip, from the word layouts and the panes' ranges.
CountLimits chip_count_limits();

// One way to set up the main loop, with the values as they are stored.
struct MainSetting {
    int16_t mode = 1;  // 0 SA7025, 1 EPM
    int16_t nr = 0;
    int16_t fmod = 0;  // EPM: the modulus itself; SA7025: 0 mod-5, 1 mod-8
    int16_t pr = 0;    // SA7025: 1 for 64/65, 2 for 64/65/72; not used in EPM

    bool operator==(const MainSetting&) const = default;
};

// The counts the divider solution stores: N in mode EPM, NM1 to NM3 in mode
// SA7025 (NM3 0 with the 64/65 prescaler), NF in both.
struct MainCounts {
    int32_t n = 0;
    int32_t nm1 = 0;
    int16_t nm2 = 0;
    int16_t nm3 = 0;
    int16_t nf = 0;

    bool operator==(const MainCounts&) const = default;
};

struct MainPlan {
    MainSetting setting;
    int modulus = 0;
    MainCounts counts;
    Ratio pd;        // phase-detector frequency, mHz
    Ratio achieved;  // VCO frequency the counts give, mHz
    Ratio error;     // achieved - wanted, mHz
    bool fits = false;

    // The fractional spur offset, PD / modulus, in mHz.
    Ratio spur() const;
};

struct AuxPlan {
    int16_t na = 0;
    Ratio pd;
    Ratio achieved;
    Ratio error;
    bool fits = false;
};

// Whether a main-loop setting and its counts fit their fields and ranges, so
// that the words carry them as they are: what makes a plan fit, and a stored
// solution one the words program.
bool main_fits(const MainSetting& s, const MainCounts& c, const CountLimits& limits);
// The same for the auxiliary count NA at reference counter NR.
bool aux_fits(int16_t nr, int32_t na, const CountLimits& limits);

// A setting of NR and of the counts of the loops asked for.
struct Plan {
    int16_t nr = 0;
    std::optional<MainPlan> main;
    std::optional<AuxPlan> aux;

    bool fits() const;
};

struct PlanRequest {
    MilliHz reference = 0;  // the reference, the same for both loops
    int16_t sm = 0;         // main reference select, as set
    int16_t sa = 0;         // auxiliary reference select, as set
    int16_t pa = 1;         // auxiliary prescaler, as set

    std::optional<MilliHz> main;  // wanted main VCO frequency
    std::optional<MilliHz> aux;   // wanted auxiliary VCO frequency

    bool sa7025 = false;  // plan in mode SA7025
    bool epm = true;      // plan in mode EPM
    int16_t nr_lo = 1, nr_hi = 4095;
    int modulus_lo = 1, modulus_hi = 16;  // SA7025 has 5 and 8 only
    bool pr1 = true, pr2 = true;          // SA7025 prescalers to try
    // The main loop's channel raster: it must be a whole multiple of the
    // channel spacing PD / modulus, so that every channel of the raster is
    // reached with the same NR and modulus.
    std::optional<MilliHz> raster;
    // Highest phase-detector frequency allowed, for each loop asked for.
    std::optional<MilliHz> pd_max;
    CountLimits limits = chip_count_limits();

    // The settings in force: their nearest frequencies are given, and among
    // plans that rank alike theirs come first.
    MainSetting present;
};

// Why the request cannot be planned (a value outside what the arithmetic
// takes), or nothing.
std::optional<std::string> request_problem(const PlanRequest& request);

// The nearest reachable settings strictly below and above a wanted frequency,
// and, for one setting, the wanted frequency itself when it reaches it.
struct Neighbours {
    std::optional<Plan> below;
    std::optional<Plan> above;
    std::optional<Plan> at;
};

struct Nearest {
    Neighbours present;  // with the settings in force
    Neighbours best;     // with any setting the request allows
    // Best was sought only at the NRs at which the other loop asked for is
    // reached exactly (there are some).
    bool other_loop_kept = false;
};

struct PlanResult {
    std::optional<std::string> problem;
    // Every setting that reaches the frequencies exactly, best first: those
    // whose counts all fit, then by highest phase-detector frequency (lowest
    // N), smallest modulus, fraction NF / modulus farthest from a whole
    // number, then the present mode and prescaler first.
    std::vector<Plan> plans;
    // How many NRs reach each loop asked for on its own, with counts that fit.
    std::size_t main_alone = 0;
    std::size_t aux_alone = 0;
    // When no plan fits, for each loop asked for, but for a loop reached on
    // its own when the other loop asked for is reached at no NR.
    std::optional<Nearest> main_nearest;
    std::optional<Nearest> aux_nearest;

    bool reached() const { return !plans.empty() && plans.front().fits(); }
};

PlanResult plan_channels(const PlanRequest& request);

// The order of plan_channels.
bool ranks_before(const Plan& a, const Plan& b, const MainSetting& present);

// The nearest frequencies that one main-loop setting reaches with counts that
// fit, for a reference and SM; none for a setting the solution has no
// modulus, prescaler or phase-detector frequency for.
Neighbours nearest_main(MilliHz reference, int16_t sm, const MainSetting& setting, MilliHz wanted,
                        const CountLimits& limits);

}  // namespace zrn
