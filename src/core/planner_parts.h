// What the planner's exact search (planner.cpp) and its search for the
// nearest frequencies (planner_nearest.cpp) share.
#pragma once

#include <optional>

#include "core/divider.h"
#include "core/planner.h"

namespace zrn::planning {

// The counts the divider solution stores for a divisor of whole part `whole`
// and numerator nf, in mode 0 (SA7025, with prescaler pr) or 1 (EPM);
// nothing where it finds no split and so stores no NF.
std::optional<MainCounts> solution_counts(int16_t mode, int16_t pr, Wide whole, int16_t nf);

// Whether the counts of a setting fit their fields and ranges.
bool counts_fit(const MainSetting& s, const MainCounts& c, const CountLimits& limits);

// The largest NF that fits in the mode.
int32_t nf_limit(int16_t mode, const CountLimits& limits);

// Whether NR, the modulus setting and the prescaler of a setting fit, so that
// a count of it can fit at all.
bool setting_fits(const MainSetting& s, const CountLimits& limits);

// No whole part above this one has counts that fit.
int64_t largest_whole(const MainSetting& s, const CountLimits& limits);

// The plan of a setting for `steps` modulus steps (whole part x modulus +
// NF), reference / (NR x select_divider) being the phase-detector frequency;
// nothing where the solution finds no split or the arithmetic overflows.
std::optional<MainPlan> main_plan(const MainSetting& s, int modulus, int select_divider,
                                  Wide steps, MilliHz reference, MilliHz wanted,
                                  const CountLimits& limits);

// The plan of an auxiliary count na, nothing where the counter would not
// take it or the arithmetic overflows.
std::optional<AuxPlan> aux_plan(int16_t nr, int select_divider, int prescaler, Wide na,
                                MilliHz reference, MilliHz wanted, const CountLimits& limits);

// Whether a phase-detector frequency reference / divisor is within pd_max.
bool pd_allowed(const PlanRequest& r, int64_t divisor);

// Whether the main loop's raster is a whole multiple of the channel spacing
// reference / (divisor x modulus).
bool raster_allowed(const PlanRequest& r, int64_t divisor, int modulus);

// Calls f(setting, modulus) for each main-loop setting at NR nr the request
// allows: every modulus of the range in mode EPM, mod-5 and mod-8 within it
// with each prescaler allowed in mode SA7025.
template <class F>
void for_each_setting(const PlanRequest& r, int16_t nr, F&& f) {
    if (r.epm) {
        for (int m = r.modulus_lo; m <= r.modulus_hi; ++m)
            f(MainSetting{1, nr, static_cast<int16_t>(m), 0}, m);
    }
    if (!r.sa7025) return;
    for (const int16_t fmod : {int16_t{0}, int16_t{1}}) {
        const int m = *fractional_modulus(0, fmod);
        if (m < r.modulus_lo || m > r.modulus_hi) continue;
        if (r.pr1) f(MainSetting{0, nr, fmod, 1}, m);
        if (r.pr2) f(MainSetting{0, nr, fmod, 2}, m);
    }
}

// The NRs the request's range holds, or `only` where it is not empty.
template <class F>
void for_each_nr(const PlanRequest& r, const std::vector<int16_t>& only, F&& f) {
    if (!only.empty()) {
        for (const int16_t nr : only)
            f(nr);
        return;
    }
    for (int nr = r.nr_lo; nr <= r.nr_hi; ++nr)
        f(static_cast<int16_t>(nr));
}

// The nearest frequencies of each loop, when no plan fits; keep lists the
// NRs at which the other loop asked for is reached, if any.
Nearest main_nearest(const PlanRequest& r, const std::vector<int16_t>& keep);
Nearest aux_nearest(const PlanRequest& r, const std::vector<int16_t>& keep);

}  // namespace zrn::planning
