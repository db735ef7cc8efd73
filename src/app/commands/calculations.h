// What the subcommands work out from a file's settings: its words, checked
// and read back, and the frequencies the panes derive.
#pragma once

#include <optional>

#include "core/result.h"
#include "core/state.h"
#include "core/word_fields.h"

namespace zrn::commands {

// Assembles the words of s into its map, or says why it cannot.
Result<> assemble(State& s);

// The calculations of F1 and F2 on a file's settings, for solve and sweep.

// The phase-detector frequencies, derived from the device settings as the
// panes derive them each time they are drawn.
void derive_frequencies(State& s);

// What the words of s program, read back by the layouts they were built by.
// Nothing when the words cannot be assembled.
std::optional<WordFields> programmed(State s);

}  // namespace zrn::commands
