/*
 * Refuses a device mode or A-word length other than 0 or 1 before the words are assembled, and
 * refreshes both phase-detector frequencies in the state.
 */
#include "app/synth/calculations.h"

#include <string>

#include "core/aux_counter.h"
#include "core/divider.h"
#include "core/words.h"

namespace zrn::synth {

Result<> assemble(State& s) {
    if (s.devmode != 0 && s.devmode != 1)
        return Failure{"device mode " + std::to_string(s.devmode) +
                       " has no word layout (0 SA7025, 1 EPM)"};
    if (s.devlong != 0 && s.devlong != 1)
        return Failure{"A-word length " + std::to_string(s.devlong) +
                       " has no word layout (0 A0, 1 A1)"};
    assemble_words(s);
    return {};
}

void derive_frequencies(State& s) {
    s.pll1pdfreq = phase_detector_frequency(s.devreffreq, s.devnr, s.pll1sm, s.pll1pdfreq);
    // An SA without a reference divider leaves the old pll2pdfreq standing; otherwise NR 0 stores
    // a NaN.
    if (const auto f = aux_pd_frequency(s.devreffreq, s.devnr, s.pll2sa)) s.pll2pdfreq = *f;
}

}  // namespace zrn::synth
