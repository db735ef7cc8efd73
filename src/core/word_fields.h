// Reading programming words back: which word a run of bits is, the fields it
// carries by the layouts of both device modes (word_layout.h), and the
// frequencies a set of words programs.  The simulated board and the
// command-line decoder both read words through here; words.h is the other
// direction.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/word_layout.h"

namespace zrn {

// Which word `count` bits make, by their length and leading bits: 24 bits
// with a leading 0 are A0, with 1000 B, 1001 C, 1010 D, 1111 E; 32 bits with
// a leading 0 are A1.  Anything else is no word.
std::optional<WordKind> word_kind(uint32_t bits, int count);

// The bits a row of map puts on the wire, entry k as bit k; a flag entry
// holding a value other than 0 or 1 sends only its lowest bit.
uint32_t word_bits(std::span<const int> entries);

struct FieldValue {
    FieldId id;
    int32_t value;
    bool operator==(const FieldValue&) const = default;
};

// The values of the fields of one word, highest first, by its layout in
// `mode` and, for the SA7025 A word, the prescaler `pr` (see word_layout);
// fixed bits are left out.  None for a mode other than 0 and 1.
std::vector<FieldValue> word_fields(WordKind kind, uint32_t bits, int mode, int pr);

// The latest word of each kind a chip has taken, A0 and A1 sharing one slot.
struct WordSet {
    std::optional<uint32_t> a, b, c, d, e;
    bool a_long = false;
    // CN comes with both B and A1; the later of the two is in force.
    std::optional<int32_t> cn;

    void put(WordKind kind, uint32_t bits);
};

// The device mode a C word programs: entry 0 is 1 in mode EPM and 0 in mode
// SA7025.  Nothing without a C word.
std::optional<int> programmed_mode(const WordSet& words);

// Everything a set of words programs, read by the layouts of one mode.
// Fields of words that have not come, or that the mode does not have, are 0.
struct WordFields {
    int mode = -1;  // 0 SA7025, 1 EPM, -1 unknown (nothing is read then)
    // D word.
    int32_t nr = 0, sm = 0, sa = 0, em = 0, ea = 0;
    int32_t fm = 0, lg = 0;  // mode SA7025
    // CN, from the latest B or A1 word.
    int32_t cn = 0;
    // B word.
    int32_t ck = 0, cl = 0, pr = 0, g = 0, mcp = 0, acp = 0;
    // C word.
    int32_t na = 0, pa = 0, fmod = 0;
    // A word.
    int32_t nf = 0, nm1 = 0, nm2 = 0, nm3 = 0, n = 0;
    // E word.
    int32_t t = 0;

    // Phase-detector frequencies (kHz) and programmed VCO frequencies (MHz),
    // when the words for them have come and they are finite.
    std::optional<double> main_pd_khz, aux_pd_khz;
    std::optional<double> main_mhz, aux_mhz;
    // Why a VCO frequency is missing, in a few words; empty when it is there.
    std::string main_missing, aux_missing;
};

// Reads words by the layouts of `mode` (0 SA7025, 1 EPM) against a reference
// of reference_mhz.  Main loop: the divisor is 64 (NM1 + 2) + 65 NM2, plus
// 72 (NM3 + 1) with PR 2, plus NF / 5 (FM 0) or NF / 8 (FM 1) in mode SA7025
// (PR 0 and 3 select no prescaler: no frequency); N + NF / FMOD in mode EPM.
// Auxiliary loop: NA times 4 (PA 0) or 1 (PA 1).  Each divisor times its
// phase-detector frequency, derived as the panes derive it: the reference
// divided by NR and by 1, 2, 4, 8 for SM (main) or SA (auxiliary) 0 to 3.
WordFields decode_words(const WordSet& words, int mode, double reference_mhz);

}  // namespace zrn
