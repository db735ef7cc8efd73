// Whether a loop's calculation solved it: the counts it stored fit the words
// (by the planner's rule, so that plan and the commands agree on what fits),
// and the words then program the wanted frequency.
#pragma once

#include "core/state.h"

namespace zrn {

// The main loop's stored counts and setting (mode, NR, FMOD, PR) fit their
// fields and ranges.
bool main_counts_fit(const State& s);
// The auxiliary loop's stored NA and NR fit theirs.
bool aux_count_fits(const State& s);

// A programmed frequency is the wanted one to the millihertz that the
// commands show the difference in.  Both in MHz.
bool programs_wanted(double programmed_mhz, double wanted_mhz);

}  // namespace zrn
