// solve, run in-process on a virtual clock: the worked examples of both
// loops, and a save only of a solution.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "core/settings_file.h"
#include "core/state.h"

namespace zrn {
namespace {

namespace fs = std::filesystem;
using namespace test;

// ---------------------------------------------------------------------------
// solve

TEST_F(Cli, SolvesTheWorkedExampleInModeSA7025) {
    // The loop steps in 200 kHz, so 900.025 MHz is 4500.125 steps, and the 1/8 left over is NF 1
    // of modulus 8. The whole part comes back from the counts as 64 x (62 + 2) + 65 x 4 + 72 x (1
    // + 1) = 4096 + 260 + 144 = 4500. The auxiliary loop needs 80 / 0.2 = 400.
    save("sa.cfg", sa7025());
    EXPECT_EQ(run({"solve", "sa.cfg"}), 0) << err.str();
    // The whole text is compared, so blank lines, tabs and the order of the two loops are part of
    // what is held fixed. The table test below looks only for single lines of the report.
    EXPECT_EQ(out.str(),
              "==================================PLL#1 CALC====================================\n"
              "Calculated N-divisor = 4500.125000\n"
              "The accumulator numerator value (NF) = 1\n"
              "Prescaler Configuration (PR) = 2\n"
              "\n"
              "Entered 64/65/72 Modulus Routine\n"
              "64-modulus count (NM1) = 62  65-modulus count (NM2) = 4\n"
              "72-modulus count (NM3) = 1\n"
              "==================================PLL#2 CALC====================================\n"
              "Calculated N-divisor = 400.000000\n"
              "PLL#2 Counter Value = 400\n"
              "PLL1\twanted 900.025000 MHz\tprogrammed 900.025000 MHz\tdifference +0.000 Hz\n"
              "PLL2\twanted 80.000000 MHz\tprogrammed 80.000000 MHz\tdifference +0.000 Hz\n");
    EXPECT_EQ(err.str(), "");
}

// One row of the table: a change to the worked settings and what solve must then say. The report
// lines may stand anywhere in the output, but the two comparison lines must be its last two.
struct SolveCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture. Each one changes a
    // fresh copy of the worked settings, and fields it leaves alone keep their worked values.
    void (*settings)(State&);
    // 0 only where both loops are solved. One loop without a solution, or with counts that do not
    // fit their fields, is enough for 1, even when the other loop comes out exactly.
    int status;
    std::vector<std::string> report;  // lines that must be there
    std::string pll1, pll2;           // the comparison lines, after the loop's name
};

TEST_F(Cli, SolvesTheWorkedExamplesOfBothLoops) {
    // The modulus is 5 for pll1fmod 0 in mode SA7025, so 900.04 MHz, N 4500.2, is NF 1; mode EPM
    // takes the modulus itself, 8. With 64/65, N 4500 is 64 x (48 + 2) + 65 x 20, and in EPM it is
    // 32 x 120 + 33 x 20. PA 0 puts a division by 4 before the counter: 80 / 4 / 0.2 = 100. At NR
    // 4000 the low 12 bits of 4653 are 557, giving 64 x 559 + 65 x 32 = 37856 steps of 2.5 kHz,
    // 94.64 MHz.
    const std::vector<SolveCase> cases{
        {"no whole step of 1/8",
         [](State& s) { s.pll1vcofreq = 900.03; },
         1,
         {"Calculated N-divisor = 4500.150000", "The values entered will not work!",
          "The decimal portion of N multiplied by the fractional modulus(8) = 1.200000",
          "No solution was found for the current configuration."},
         "wanted 900.030000 MHz\tno solution",
         "wanted 80.000000 MHz\tprogrammed 80.000000 MHz\tdifference +0.000 Hz"},
        {"modulus 5",
         [](State& s) { s.pll1fmod = 0, s.pll1vcofreq = 900.04; },
         0,
         {"The accumulator numerator value (NF) = 1"},
         "wanted 900.040000 MHz\tprogrammed 900.040000 MHz\tdifference +0.000 Hz",
         "wanted 80.000000 MHz\tprogrammed 80.000000 MHz\tdifference +0.000 Hz"},
        {"64/65 at 900 MHz",
         [](State& s) { s.pll1pr = 1, s.pll1vcofreq = 900.0; },
         0,
         {"64-modulus count (NM1) = 48  65-modulus count (NM2) = 20"},
         "wanted 900.000000 MHz\tprogrammed 900.000000 MHz\tdifference +0.000 Hz",
         "wanted 80.000000 MHz\tprogrammed 80.000000 MHz\tdifference +0.000 Hz"},
        // NM1 wraps to 65534; its 12 bits program 4094: 262794 x 200 kHz,
        // which is not the frequency wanted.
        {"64/65 with a wrapped count",
         [](State& s) { s.pll1pr = 1, s.pll1vcofreq = 130.0; },
         1,
         {"64-modulus count (NM1) = -2  65-modulus count (NM2) = 10"},
         "wanted 130.000000 MHz\tprogrammed 52558.800000 MHz\tdifference +52428800000.000 "
         "Hz\tnot solved: the counts do not fit their fields",
         "wanted 80.000000 MHz\tprogrammed 80.000000 MHz\tdifference +0.000 Hz"},
        // At 2.5 kHz NM1 4653 and NA 32000 are beyond their 12 bits.
        {"NR 4000 with counts beyond their fields",
         [](State& s) { s.devnr = 4000, s.pll1fmod = 0, s.pll1pr = 1, s.pll1vcofreq = 750.0; },
         1,
         {"64-modulus count (NM1) = 4653  65-modulus count (NM2) = 32"},
         "wanted 750.000000 MHz\tprogrammed 94.640000 MHz\tdifference -655360000.000 "
         "Hz\tnot solved: the counts do not fit their fields",
         "wanted 80.000000 MHz\tprogrammed 8.320000 MHz\tdifference -71680000.000 "
         "Hz\tnot solved: the counts do not fit their fields"},
        // NA -400 goes out as its low 12 bits, 3696.
        {"a negative auxiliary VCO",
         [](State& s) { s.pll2vcofreq = -80.0; },
         1,
         {"PLL#2 Counter Value = -400"},
         "wanted 900.025000 MHz\tprogrammed 900.025000 MHz\tdifference +0.000 Hz",
         "wanted -80.000000 MHz\tprogrammed 739.200000 MHz\tdifference +819200000.000 "
         "Hz\tnot solved: the counts do not fit their fields"},
        {"EPM 900.025",
         [](State& s) { s.devmode = 1, s.pll1fmod = 8; },
         0,
         {"32-modulus count = 120  33-modulus count = 20", " N = 4500"},
         "wanted 900.025000 MHz\tprogrammed 900.025000 MHz\tdifference +0.000 Hz",
         "wanted 80.000000 MHz\tprogrammed 80.000000 MHz\tdifference +0.000 Hz"},
        {"auxiliary through VCO/4",
         [](State& s) { s.pll2pa = 0; },
         0,
         {"PLL#2 Counter Value = 100"},
         "wanted 900.025000 MHz\tprogrammed 900.025000 MHz\tdifference +0.000 Hz",
         "wanted 80.000000 MHz\tprogrammed 80.000000 MHz\tdifference +0.000 Hz"},
        {"auxiliary off the grid",
         [](State& s) { s.pll2vcofreq = 80.5; },
         1,
         {"Calculated N-divisor = 402.500000", "The values entered will not work!",
          "Re-check your channeling scheme."},
         "wanted 900.025000 MHz\tprogrammed 900.025000 MHz\tdifference +0.000 Hz",
         "wanted 80.500000 MHz\tno solution"},
        {"NR 0 gives no phase detector",
         [](State& s) { s.devnr = 0; },
         1,
         {},
         "wanted 900.025000 MHz\tno solution",
         "wanted 80.000000 MHz\tno solution"},
    };
    for (const SolveCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting again from the worked settings for every row keeps one row's change out of the
        // next.
        State s = sa7025();
        c.settings(s);
        save("s.cfg", s);
        EXPECT_EQ(run({"solve", "s.cfg"}), c.status) << err.str();
        const auto got = lines();
        // A row with an empty report, as for NR 0, asks for no particular line here and is judged
        // by its status and comparison lines alone.
        for (const std::string& line : c.report)
            EXPECT_NE(std::find(got.begin(), got.end(), line), got.end()) << line << '\n'
                                                                          << out.str();
        // The size is unsigned: with fewer than two lines, size() - 2 would wrap to a huge index,
        // so the test has to stop here.
        ASSERT_GE(got.size(), 2u);
        EXPECT_EQ(got[got.size() - 2], "PLL1\t" + c.pll1);
        EXPECT_EQ(got.back(), "PLL2\t" + c.pll2);
    }
}

TEST_F(Cli, SolveSavesOnlyASolution) {
    State s = sa7025();
    // Old counts that differ from the solution in every field, so that a save which left one of
    // them alone would show in the file.
    s.pll1nf = 7, s.pll1nm1 = 1, s.pll1nm2 = 2, s.pll1nm3 = 3, s.pll2na = 5;
    save("s.cfg", s);
    ASSERT_EQ(run({"solve", "--save", "s.cfg"}), 0) << err.str();
    // Solving may change only the five count fields. The expected file is the old settings with
    // these replaced, so a change to a frequency or a flag would fail the comparison too.
    State solved = s;
    solved.pll1nf = 1, solved.pll1nm1 = 62, solved.pll1nm2 = 4, solved.pll1nm3 = 1;
    solved.pll2na = 400;
    EXPECT_EQ(read_file(at("s.cfg")), settings_text(solved));
    EXPECT_EQ(err.str(), "");
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // A loop without a solution: the file stays as it was.
    s.pll2vcofreq = 80.5;
    // This writes the old counts back over the solved file. PLL1 still has its solution and only
    // PLL2, at 402.5 steps, has none; the file must then stay whole, without PLL1's new counts in
    // it.
    save("s.cfg", s);
    const std::string before = read_file(at("s.cfg"));
    // Here the option follows the file name, where the first run had it in front; both orders must
    // be taken.
    EXPECT_EQ(run({"solve", "s.cfg", "--save"}), 1);
    EXPECT_EQ(read_file(at("s.cfg")), before);
    EXPECT_NE(err.str().find("not saved"), std::string::npos);

    // Through a link, the file it points to gets the settings.
    s.pll2vcofreq = 80.0;
    // With PLL2 back at 80 MHz the settings differ from the solved ones only in their old counts,
    // so the expected text from the first part holds again.
    save("real.cfg", s);
    // The target is a relative name, which the system resolves from the folder the link is in, not
    // from the working directory of the test.
    fs::create_symlink("real.cfg", at("link.cfg"));
    ASSERT_EQ(run({"solve", "link.cfg", "--save"}), 0) << err.str();
    // A save that put a new file in place of the name it was given would turn the link into a
    // regular file and leave real.cfg with its old counts.
    EXPECT_TRUE(fs::is_symlink(at("link.cfg")));
    EXPECT_EQ(read_file(at("real.cfg")), settings_text(solved));
}

}  // namespace
}  // namespace zrn
