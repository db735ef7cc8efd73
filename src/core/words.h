// The five programming words, assembled from the settings into map.
#pragma once

#include "core/state.h"

namespace zrn {

// Fills map with the words of the current device mode and A-word length.
void assemble_words(State& s);

// Rebuilds the B word (row 1 of map) alone, for the charge-pump hotkeys.
void hotkey(State& s);

}  // namespace zrn
