/*
 * Rebuilds the planner's structs from stored state to test them against the chip's limits, and
 * compares frequencies within a tolerance.
 */
#include "core/loop_fit.h"

#include <cmath>

#include "core/planner.h"

namespace zrn {

// Both structs are filled by position, so the order must follow their fields.
bool main_counts_fit(const State& s) {
    const MainSetting setting{s.devmode, s.devnr, s.pll1fmod, s.pll1pr};
    const MainCounts counts{s.pll1n, s.pll1nm1, s.pll1nm2, s.pll1nm3, s.pll1nf};
    return main_fits(setting, counts, chip_count_limits());
}

bool aux_count_fits(const State& s) {
    return aux_fits(s.devnr, s.pll2na, chip_count_limits());
}

// A NaN on either side gives false.
bool programs_wanted(double programmed_mhz, double wanted_mhz) {
    // Half a millihertz: a difference shown as 0.000 Hz.
    return std::fabs(programmed_mhz - wanted_mhz) < 0.5e-9;
}

}  // namespace zrn
