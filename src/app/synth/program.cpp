/*
 * Stores the wanted frequency, then refreshes the phase-detector frequencies, then runs the loop's
 * calculation, all on the caller's state.
 */
#include "app/synth/program.h"

#include <utility>

#include "app/synth/calculations.h"

namespace zrn::synth {
namespace {

Programmed judged(LoopOutcome o) {
    if (const auto why = o.unsolved()) return NotSolved{*why, std::move(o)};
    return o;
}

}  // namespace

Programmed program_main_loop(State& s, double mhz) {
    s.pll1vcofreq = mhz;
    derive_frequencies(s);
    return judged(program_main(s));
}

Programmed program_aux_loop(State& s, double mhz) {
    s.pll2vcofreq = mhz;
    derive_frequencies(s);
    return judged(program_aux(s));
}

// The reference points into p, so p has to outlive it.
const LoopOutcome& outcome_of(const Programmed& p) {
    return p ? *p : p.error().outcome;
}

}  // namespace zrn::synth
