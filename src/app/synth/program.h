// Programming a loop from a wanted frequency, as the commands and the
// server do it: the phase-detector frequencies derived as the panes derive
// them, the calculation of F1 or F2 run and stored (core/loop_program.h,
// which the editors call too), and whether the loop is solved.
#pragma once

#include "core/loop_program.h"
#include "core/result.h"
#include "core/state.h"

namespace zrn::synth {

// A loop that is not solved: why, and what its calculation did.
struct NotSolved {
    Unsolved why;
    LoopOutcome outcome;
};

using Programmed = Result<LoopOutcome, NotSolved>;

// Sets the wanted frequency (MHz) of the main loop of s, derives, solves and
// stores into s whatever the calculation finds, solved or not.  The caller
// that must not keep an unsolved loop works on a copy.
Programmed program_main_loop(State& s, double mhz);
// The same for the auxiliary loop.
Programmed program_aux_loop(State& s, double mhz);

// What the calculation did, solved or not.
const LoopOutcome& outcome_of(const Programmed& p);

}  // namespace zrn::synth
