/*
 * Turns a wanted frequency into stored counts and then checks the result by a round trip. The
 * program functions write what the calculation finds into the caller's settings, build the words
 * from those settings and decode them again. The frequency judged is therefore the one the words
 * carry, not the one the calculation aimed at.
 */
#include "core/loop_program.h"

#include <utility>

#include "core/aux_counter.h"
#include "core/divider.h"
#include "core/loop_fit.h"
#include "core/words.h"

namespace zrn {

// Assembly works on the copy taken by value, so the caller's settings stay as they were.
std::optional<WordFields> programmed(State s) {
    if ((s.devmode != 0 && s.devmode != 1) || (s.devlong != 0 && s.devlong != 1))
        return std::nullopt;
    assemble_words(s);
    WordSet set;
    for (const AssembledWord& w : assembled_words(s))
        set.put(w.kind, w.bits);
    return decode_words(set, s.devmode, s.devreffreq);
}

// The first failing test gives the answer, so programmed_mhz is dereferenced only once it is known
// to hold a value.
std::optional<Unsolved> LoopOutcome::unsolved() const {
    if (!calculated) return Unsolved::no_counts;
    if (!fits) return Unsolved::counts_do_not_fit;
    if (!programmed_mhz) return Unsolved::no_frequency;
    if (!programs_wanted(*programmed_mhz, wanted_mhz)) return Unsolved::not_wanted;
    return std::nullopt;
}

std::string_view unsolved_text(Unsolved why) {
    switch (why) {
        case Unsolved::no_counts:
            return "no solution";
        case Unsolved::counts_do_not_fit:
            return "the counts do not fit their fields";
        case Unsolved::no_frequency:
            return "no frequency";
        case Unsolved::not_wanted:
            return "not the wanted frequency";
    }
    return "";
}

namespace {

// The outcome of a calculation on s, with what the words of s then program
// for the loop (main or auxiliary).
LoopOutcome outcome(const State& s, bool main, std::vector<std::string> lines, bool calculated) {
    LoopOutcome o;
    o.lines = std::move(lines);
    o.wanted_mhz = main ? s.pll1vcofreq : s.pll2vcofreq;
    o.calculated = calculated;
    o.fits = main ? main_counts_fit(s) : aux_count_fits(s);
    const auto words = programmed(s);
    if (!words) {
        o.missing = "the words cannot be assembled";
        return o;
    }
    o.programmed_mhz = main ? words->main_mhz : words->aux_mhz;
    o.missing = main ? words->main_missing : words->aux_missing;
    return o;
}

}  // namespace

LoopOutcome program_main(State& s) {
    DividerSolution solution = solve_divider(DividerInputs::from(s));
    // The store comes before outcome(), which reads its counts from s. Moving the report lines out
    // leaves pll1nf intact, so both can be taken in one call.
    solution.store(s);
    return outcome(s, true, std::move(solution.lines), solution.pll1nf.has_value());
}

LoopOutcome program_aux(State& s) {
    AuxCounterReport report = aux_counter(s.pll2vcofreq, s.pll2pdfreq, s.pll2pa);
    // With no NA found the earlier pll2na stays in s. The fit and the frequency then describe that
    // old count, but calculated is false and unsolved() reports no_counts first.
    if (report.na) s.pll2na = *report.na;
    return outcome(s, false, std::move(report.lines), report.na.has_value());
}

}  // namespace zrn
