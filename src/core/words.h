// The five programming words, assembled from the settings into map by the
// layouts of word_layout.h.
//
// Row w of map holds word w (A, B, C, D, E); entry k is bit k.  A bit field
// takes the low bits of its setting's two's-complement form, so its entries
// are always 0 or 1.  The seven one-entry flags (PA, EM, EA, FM, LG, MCP,
// ACP) take their setting's whole value, so that the bit map shows a value
// out of range as it is; the wire sends only its lowest bit (see wire.h).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/state.h"
#include "core/word_layout.h"

namespace zrn {

// Fills map with the words of the current device mode and A-word length.
// devmode or devlong other than 0 and 1: nothing is assembled.  Row 0 holds
// A0 (entries 23..0, 31..24 untouched) or, with devlong 1, A1 (31..0); rows
// 1-4 hold B, C, D and E in either length.
void assemble_words(State& s);

// Rebuilds the B word (row 1 of map) alone, for the charge-pump hotkeys;
// the same row assemble_words builds with devlong 0.  A devmode other than
// 0 and 1 leaves it unchanged.
void hotkey(State& s);

struct AssembledWord {
    WordKind kind;
    uint32_t bits;
};

// The words of an assembled map, A first, as the chip would receive them.
std::vector<AssembledWord> assembled_words(const State& s);

// The name of device mode 0 or 1, as the words' layouts are named.
std::string_view mode_name(int mode);

}  // namespace zrn
