#include "app/commands/calculations.h"

#include "app/commands/command.h"
#include "core/aux_counter.h"
#include "core/divider.h"
#include "core/words.h"

namespace zrn::commands {

// Assembles the words of s into its map, or says why it cannot.
Result<> assemble(State& s) {
    if (s.devmode != 0 && s.devmode != 1)
        return Failure{format("device mode %d has no word layout (0 SA7025, 1 EPM)", s.devmode)};
    if (s.devlong != 0 && s.devlong != 1)
        return Failure{format("A-word length %d has no word layout (0 A0, 1 A1)", s.devlong)};
    assemble_words(s);
    return {};
}

// The phase-detector frequencies, derived from the device settings as the
// panes derive them each time they are drawn.
void derive_frequencies(State& s) {
    s.pll1pdfreq = phase_detector_frequency(s.devreffreq, s.devnr, s.pll1sm, s.pll1pdfreq);
    if (const auto f = aux_pd_frequency(s.devreffreq, s.devnr, s.pll2sa)) s.pll2pdfreq = *f;
}

// What the words of s program, read back by the layouts they were built by.
// Nothing when the words cannot be assembled.
std::optional<WordFields> programmed(State s) {
    if (!assemble(s)) return std::nullopt;
    WordSet set;
    for (const AssembledWord& w : assembled_words(s))
        set.put(w.kind, w.bits);
    return decode_words(set, s.devmode, s.devreffreq);
}

}  // namespace zrn::commands
