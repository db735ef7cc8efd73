// What every way in works out from settings before it programs or shows
// them: the words, checked, and the frequencies the panes derive.
#pragma once

#include "core/result.h"
#include "core/state.h"

namespace zrn::synth {

// Assembles the words of s into its map, or says why it cannot.
Result<> assemble(State& s);

// The phase-detector frequencies, derived from the device settings as the
// panes derive them each time they are drawn.
void derive_frequencies(State& s);

}  // namespace zrn::synth
