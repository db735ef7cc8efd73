// Programming a loop from a wanted frequency: the one rule of "solved" on
// the cases that tell its parts apart, for both loops.
#include "core/loop_program.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/synth/program.h"
#include "core/state.h"

namespace zrn {
namespace {

// A 10 MHz reference, NR 50 (main phase detector 200 kHz), and for the
// auxiliary loop NR 1000 (10 kHz) where a case needs a count above 4095.
State board(int16_t mode, int16_t nr) {
    State s;
    s.devmode = mode;
    s.devreffreq = 10.0;
    s.devnr = nr;
    s.pll1pr = 2;
    s.pll1fmod = mode == 1 ? 16 : 1;
    s.pll2pa = 1;
    return s;
}

struct Case {
    const char* name;
    State s;
    double mhz;
    std::optional<Unsolved> why;  // nothing: solved
};

void check(const Case& c, bool main) {
    SCOPED_TRACE(c.name);
    State s = c.s;
    const synth::Programmed p =
        main ? synth::program_main_loop(s, c.mhz) : synth::program_aux_loop(s, c.mhz);
    const LoopOutcome& o = synth::outcome_of(p);
    EXPECT_EQ(p.ok(), !c.why);
    EXPECT_EQ(o.unsolved(), c.why);
    if (!p) {
        EXPECT_EQ(p.error().why, *c.why);
    }
    EXPECT_DOUBLE_EQ(o.wanted_mhz, c.mhz);
    EXPECT_FALSE(o.lines.empty()) << "the calculation's report";
    // What the editor's path does to the same settings: the one core step.
    State editor = c.s;
    (main ? editor.pll1vcofreq : editor.pll2vcofreq) = c.mhz;
    editor.pll1pdfreq = s.pll1pdfreq;
    editor.pll2pdfreq = s.pll2pdfreq;
    const LoopOutcome e = main ? program_main(editor) : program_aux(editor);
    EXPECT_EQ(e.unsolved(), c.why);
    EXPECT_EQ(editor.pll1nf, s.pll1nf);
    EXPECT_EQ(editor.pll1n, s.pll1n);
    EXPECT_EQ(editor.pll1nm1, s.pll1nm1);
    EXPECT_EQ(editor.pll2na, s.pll2na);
}

TEST(ProgramLoop, TheMainLoopIsSolvedOnlyWhenEveryPartOfTheRuleHolds) {
    State pr1 = board(0, 50);
    pr1.pll1pr = 1;
    const Case cases[] = {
        // 900.025 MHz at 200 kHz: N = 4500.125, NM1 62, NM2 4, NM3 1.
        {"solved, SA7025", board(0, 50), 900.025, std::nullopt},
        // N = 4500.125 with modulus 16 in EPM: N 4500, NF 2.
        {"solved, EPM", board(1, 50), 900.025, std::nullopt},
        // N = 4500.05 is no whole number of eighths: no counts stored.
        {"no counts", board(0, 50), 900.01, Unsolved::no_counts},
        // N = 650 with the 64/65 prescaler: NM1 wraps to 65534 and is stored.
        {"counts that do not fit", pr1, 130.0, Unsolved::counts_do_not_fit},
        // 5 mHz above 900 MHz is within the divider's rounding of N = 4500:
        // the counts fit, but program 900 MHz.
        {"words not programming it", board(1, 50), 900.000000005, Unsolved::not_wanted},
    };
    for (const Case& c : cases)
        check(c, true);
}

TEST(ProgramLoop, TheAuxiliaryLoopIsSolvedOnlyWhenEveryPartOfTheRuleHolds) {
    const Case cases[] = {
        // 1000 kHz: NA 80.
        {"solved", board(1, 10), 80.0, std::nullopt},
        {"no counts", board(1, 10), 80.5, Unsolved::no_counts},
        // 10 kHz: NA 5000 is stored but does not fit its 12 bits.
        {"counts that do not fit", board(1, 1000), 50.0, Unsolved::counts_do_not_fit},
        // 3000.00001 is 3000 in single precision: NA 3000 programs 30 MHz.
        {"words not programming it", board(1, 1000), 30.0000001, Unsolved::not_wanted},
    };
    for (const Case& c : cases)
        check(c, false);
}

TEST(ProgramLoop, ANotSolvedLoopStillStoresWhatItsCalculationFound) {
    State s = board(0, 50);
    s.pll1pr = 1;
    const synth::Programmed p = synth::program_main_loop(s, 130.0);
    ASSERT_FALSE(p);
    EXPECT_EQ(s.pll1nm1, 65534) << "as F1 stores it, for the pane to flag";
    EXPECT_EQ(s.pll1vcofreq, 130.0);
    EXPECT_DOUBLE_EQ(s.pll1pdfreq, 200.0) << "derived as the pane derives it";
}

TEST(ProgramLoop, WordsThatCannotBeAssembledProgramNothing) {
    State s = board(1, 50);
    s.devlong = 2;
    const synth::Programmed p = synth::program_main_loop(s, 900.025);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().why, Unsolved::no_frequency);
    EXPECT_EQ(p.error().outcome.missing, "the words cannot be assembled");
}

}  // namespace
}  // namespace zrn
