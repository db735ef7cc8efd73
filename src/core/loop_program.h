// Programming a loop from its wanted frequency: the calculation of F1 or F2
// run on the settings, what it finds stored, and whether that solves the
// loop.  Every way in (the editors, the commands, the server) programs a
// loop through here, so that "solved" means one thing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state.h"
#include "core/word_fields.h"

namespace zrn {

// What the words of s program, read back by the layouts they were built by.
// Nothing when the mode or the A-word length has no layout.
std::optional<WordFields> programmed(State s);

// Why a loop is not solved, in the order the rule asks.
enum class Unsolved {
    no_counts,          // the calculation stored none
    counts_do_not_fit,  // they do not fit their fields and the panes' ranges
    no_frequency,       // the words program no frequency for the loop
    not_wanted,         // they program another than the wanted one
};

// What programming one loop did.
struct LoopOutcome {
    std::vector<std::string> lines;  // the calculation's report, as its editor shows it
    double wanted_mhz = 0.0;
    bool calculated = false;  // the calculation stored counts
    bool fits = false;        // the counts in force fit (main_counts_fit, aux_count_fits)
    std::optional<double> programmed_mhz;  // what the words then program
    std::string missing;                   // why they program none

    // The one rule: counts stored, fitting, and words that program the
    // wanted frequency to the millihertz.  Nothing when solved.
    std::optional<Unsolved> unsolved() const;
    bool solved() const { return !unsolved(); }
};

// A few words for why a loop is not solved.
std::string_view unsolved_text(Unsolved why);

// Runs the main loop's divider solution on s (its wanted pll1vcofreq at its
// pll1pdfreq, as F1 does on leaving the editor), stores what it finds in s
// and judges the result.
LoopOutcome program_main(State& s);
// The same for the auxiliary counter (pll2vcofreq, pll2pdfreq, pll2pa), as F2.
LoopOutcome program_aux(State& s);

}  // namespace zrn
