// The subcommands, run in-process on a virtual clock: decode of words back
// into settings, and solve on the worked examples of both loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "core/settings_file.h"
#include "core/state.h"

namespace zrn {
namespace {

namespace fs = std::filesystem;
using test::Cli;
using test::example;
using test::sa7025;
using test::read_file;

// ---------------------------------------------------------------------------
// decode

// The fields decode shows for each word, by name: "NF" -> 5 ...
std::map<std::string, int> decoded_fields(const std::vector<std::string>& lines) {
    // Expects decode's output with the mode settled. With the mode open, a reading starts with
    // labels such as "SA7025:", which hold no number, and std::stoi would throw on them. If two
    // lines show the same field, the later one overwrites the earlier.
    std::map<std::string, int> fields;
    for (const std::string& line : lines) {
        // The fields are the last cell of a word's line. On a line without a tab, rfind gives
        // npos, and tab + 1 wraps to 0, so the whole line is read.
        const auto tab = line.rfind('\t');
        // These lines carry no word. The PLL lines also have '=' pairs, PD and VCO, but those are
        // frequencies and would end up among the fields.
        if (line.starts_with("PLL") || line.starts_with("mode") || line.starts_with("reference"))
            continue;
        std::istringstream pairs(line.substr(tab + 1));
        for (std::string pair; pairs >> pair;) {
            const auto eq = pair.find('=');
            fields[pair.substr(0, eq)] = std::stoi(pair.substr(eq + 1));
        }
    }
    return fields;
}

// Splits at any run of whitespace, tabs and line ends alike, so a line of words such as
// "A0<tab>0x54D2C8" becomes two arguments, a name and its word, a form decode accepts.
std::vector<std::string> tokens(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string t; in >> t;)
        out.push_back(t);
    return out;
}

// words, then decode of its output as a shell would split it, gives back the
// settings the words carry and the frequencies they program.
TEST_F(Cli, DecodeOfWordsGivesBackTheSettings) {
    State epm = example();
    // With NR 10 the phase detector runs at 1 MHz, and NF 3 in eighths adds 0.375 to N 900, which
    // gives 900.375 MHz. SA 1 halves only the auxiliary loop's phase detector.
    epm.pll1nf = 3, epm.pll1n = 900, epm.pll1g = 2, epm.pll1mcp = 1, epm.pll2sa = 1;
    State epm_long = epm;
    // The long form carries CN inside the 32-bit A1 word, so this state makes decode tell a word
    // of 8 digits from the 24-bit ones.
    epm_long.devlong = 1, epm_long.pll1cn = 200;
    State sa = sa7025();
    // NM1 counts for two more than its value and NM3 for one more: 64 x 64 + 4 x 65 + 2 x 72 =
    // 4500. With NF 1 of 8 at 200 kHz that is 4500.125 x 0.2 = 900.025 MHz, and NA 400 gives 80
    // MHz.
    sa.pll1nf = 1, sa.pll1nm1 = 62, sa.pll1nm2 = 4, sa.pll1nm3 = 1, sa.pll2na = 400;
    sa.pll1sm = 0, sa.devt = 3;
    struct Case {
        const char* name;
        State s;
        // Worked out by hand rather than taken from the program, so that an error shared by words
        // and decode still shows in the frequency.
        double main_mhz, aux_mhz;
    };
    const Case cases[] = {{"EPM", epm, 900.375, 40.0},  // 4500 3/8 MHz; NA 80 at 500 kHz
                          {"EPM A1", epm_long, 900.375, 40.0},
                          {"SA7025", sa, 900.025, 80.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        save("r.cfg", c.s);
        ASSERT_EQ(run({"words", "r.cfg"}), 0) << err.str();
        // The arguments are taken from out before the next run, which empties both streams when it
        // starts. No --mode is passed: decode has to find the mode in the words themselves.
        std::vector<std::string> args{"decode"};
        for (const std::string& t : tokens(out.str()))
            args.push_back(t);
        ASSERT_EQ(run(args), 0) << err.str();
        const auto got = lines();
        EXPECT_EQ(got[0], c.s.devmode == 0 ? "mode\tSA7025" : "mode\tEPM");
        // Not const, because operator[] inserts a missing name. A field that decode does not show
        // therefore reads as 0 here.
        auto f = decoded_fields(got);
        const State& s = c.s;
        EXPECT_EQ(f["NF"], s.pll1nf);
        EXPECT_EQ(f["CN"], s.pll1cn);
        EXPECT_EQ(f["CK"], s.pll1ck);
        EXPECT_EQ(f["CL"], s.pll1cl);
        EXPECT_EQ(f["NA"], s.pll2na);
        EXPECT_EQ(f["PA"], s.pll2pa);
        EXPECT_EQ(f["NR"], s.devnr);
        EXPECT_EQ(f["SM"], s.pll1sm);
        EXPECT_EQ(f["EM"], s.devem);
        EXPECT_EQ(f["SA"], s.pll2sa);
        EXPECT_EQ(f["EA"], s.devea);
        EXPECT_EQ(f["T"], s.devt);
        // The two modes lay out their words differently, and the labels differ too: the modulus is
        // FM in mode SA7025 and FMOD in mode EPM.
        if (s.devmode == 0) {
            EXPECT_EQ(f["NM1"], s.pll1nm1);
            EXPECT_EQ(f["NM2"], s.pll1nm2);
            EXPECT_EQ(f["NM3"], s.pll1nm3);
            EXPECT_EQ(f["PR"], s.pll1pr);
            EXPECT_EQ(f["FM"], s.pll1fmod);
            EXPECT_EQ(f["LG"], s.devlong);
        } else {
            EXPECT_EQ(f["N"], s.pll1n);
            EXPECT_EQ(f["FMOD"], s.pll1fmod);
            EXPECT_EQ(f["G"], s.pll1g);
            EXPECT_EQ(f["MCP"], s.pll1mcp);
            EXPECT_EQ(f["ACP"], s.pll2acp);
        }
        // Without --ref decode assumes 10 MHz, hence 10000 kHz divided by NR and then by 2 to the
        // power of SM or SA. For the EPM case this is 10000 / 10 / 1 = 1000 kHz on the main loop
        // and 10000 / 10 / 2 = 500 kHz on the auxiliary.
        char pll1[96], pll2[96];
        std::snprintf(pll1, sizeof pll1, "PLL1\tPD=%.6f kHz\tVCO=%.6f MHz",
                      10000.0 / s.devnr / (1 << s.pll1sm), c.main_mhz);
        std::snprintf(pll2, sizeof pll2, "PLL2\tPD=%.6f kHz\tVCO=%.6f MHz",
                      10000.0 / s.devnr / (1 << s.pll2sa), c.aux_mhz);
        // The loops are the last two lines whatever the number of words, so they are indexed from
        // the end.
        EXPECT_EQ(got[got.size() - 2], pll1);
        EXPECT_EQ(got.back(), pll2);
    }
}

TEST_F(Cli, DecodeShowsEveryReadingWhenTheModeIsOpen) {
    // No C word: both layouts, and both SA7025 splits without a B word.
    ASSERT_EQ(run({"decode", "0x54D2C8", "0xF00002"}), 0) << err.str();
    // One word, three readings. After the leading 0 bit, SA7025 takes 3 bits for NF (101 = 5) and
    // 12 for NM1 (0x4D2 = 1234). The last byte, 0xC8, is NM2 = 200 whole, or NM3 = 12 and NM2 = 8
    // as two halves. EPM takes 4 bits for NF (1010 = 10) and the next 18 for N = 158052, leaving
    // out the lowest bit.
    EXPECT_EQ(out.str(),
              "mode\tunknown (no C word and no --mode): both layouts shown\n"
              "A0\t0x54D2C8\tSA7025: PR 1: NF=5 NM1=1234 NM2=200\n"
              "A0\t0x54D2C8\tSA7025: PR 2: NF=5 NM1=1234 NM3=12 NM2=8\n"
              "A0\t0x54D2C8\tEPM: NF=10 N=158052\n"
              "E\t0xF00002\tT=2\n"
              "reference\t10.000000 MHz\n"
              "PLL1\tno frequency: the device mode is unknown\n"
              "PLL2\tno frequency: no C word\n");

    // --mode settles it; the B word's PR picks the split; --ref scales.
    ASSERT_EQ(run({"decode", "--mode", "SA7025", "--ref=20", "a0", "54d2c8", "B", "0x808049"}), 0)
        << err.str();
    // The B word ends in binary 1001, that is CL 2 and PR 1, so only the reading with an undivided
    // NM2 remains and the labels for mode and prescaler go. The names and digits given in lower
    // case come out in upper case.
    EXPECT_EQ(out.str(),
              "mode\tSA7025\n"
              "A0\t0x54D2C8\tNF=5 NM1=1234 NM2=200\n"
              "B\t0x808049\tCN=128 CK=4 CL=2 PR=1\n"
              "reference\t20.000000 MHz\n"
              "PLL1\tno frequency: no D word\n"
              "PLL2\tno frequency: no C or D words\n");

    // A1 by its name or its 8 digits; the later A word counts.
    ASSERT_EQ(run({"decode", "--mode=epm", "A1", "2B0D40", "0x2B0D40FF"}), 0) << err.str();
    const auto got = lines();
    // Stops the test before got[1] and got[2] are read from output that is too short.
    ASSERT_GE(got.size(), 3u);
    // The name decides how digits are read: six digits called A1 are padded to 0x002B0D40, so
    // their last byte is CN = 0x40 = 64. In the 8-digit word the same digits are the upper 24
    // bits, giving NF 5 and N 100000, and CN comes from the added 0xFF.
    EXPECT_EQ(got[1], "A1\t0x002B0D40\tNF=0 N=5510 CN=64");
    EXPECT_EQ(got[2], "A1\t0x2B0D40FF\tNF=5 N=100000 CN=255");
}

TEST_F(Cli, DecodeRefusesWhatIsNoWord) {
    // Each reason is a fragment of the message, not the whole of it. The "--" case ends the
    // options, so -5 is refused as a word; without it, -5 is refused as an option. The --ref cases
    // cover zero, a value that compares false with everything, and one too large for a double.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"decode"}, "needs at least one word"},
        {{"decode", "0xB00000"}, "0xB00000 is no 24-bit word"},
        {{"decode", "0x80000000"}, "0x80000000 is no 32-bit word"},
        {{"decode", "0x123456789"}, "is not a hexadecimal word of up to 8 digits"},
        {{"decode", "0x"}, "is not a hexadecimal word"},
        {{"decode", "12G4"}, "is not a hexadecimal word"},
        {{"decode", "--", "-5"}, "is not a hexadecimal word"},
        {{"decode", "-5"}, "unknown option -5"},
        {{"decode", "C", "0x808049"}, "0x808049 is a 24-bit B word, not C"},
        {{"decode", "A0", "0x2B0D40FF"}, "is a 32-bit A1 word, not A0"},
        {{"decode", "B", "C", "0x93E8C1"}, "the name C follows the name B without a word"},
        {{"decode", "0x93E8C1", "D"}, "the name D has no word"},
        {{"decode", "--mode", "xyz", "0x93E8C1"}, "--mode is sa7025 or epm"},
        {{"decode", "--ref", "0", "0x93E8C1"}, "--ref needs a reference frequency above 0"},
        {{"decode", "--ref", "nan", "0x93E8C1"}, "--ref needs a reference frequency above 0"},
        {{"decode", "--ref", "1e999", "0x93E8C1"}, "--ref needs a reference frequency above 0"},
    };
    for (const auto& [args, reason] : cases) {
        SCOPED_TRACE(args.back());
        // Status 2 means the command line was refused, unlike the 1 that solve gives for a loop
        // without a solution. Nothing may reach out, even where a good word comes before the bad
        // argument.
        EXPECT_EQ(run(args), 2);
        EXPECT_NE(err.str().find(reason), std::string::npos) << err.str();
        EXPECT_EQ(out.str(), "");
    }
}

// ---------------------------------------------------------------------------
// solve

TEST_F(Cli, SolvesTheWorkedExampleInModeSA7025) {
    save("sa.cfg", sa7025());
    EXPECT_EQ(run({"solve", "sa.cfg"}), 0) << err.str();
    // The whole text is compared, so wording, order and blank lines are all fixed here. 900.025
    // MHz / 200 kHz = 4500.125, and the fraction times modulus 8 gives NF 1.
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

struct SolveCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture. Each one alters a
    // fresh sa7025(), and no case sees the changes of another.
    void (*settings)(State&);
    // 0 only if both loops are solved with counts that fit; one failing loop is enough for 1.
    int status;
    std::vector<std::string> report;  // lines that must be there
    std::string pll1, pll2;           // the comparison lines, after the loop's name
};

TEST_F(Cli, SolvesTheWorkedExamplesOfBothLoops) {
    // The fraction of N times the modulus must be whole: 0.15 x 8 = 1.2 fails, while 900.04 MHz
    // gives 0.2 x 5 = 1. With 64/65, N is (NM1 + 2) x 64 + NM2 x 65, so 50 x 64 + 20 x 65 = 4500.
    // A count too big for its field loses its upper bits: NM1 4653 goes out as 557, and 559 x 64 +
    // 32 x 65 = 37856 steps of 2.5 kHz make 94.64 MHz. NA 32000 likewise becomes 3328, or 8.32
    // MHz.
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
        State s = sa7025();
        c.settings(s);
        save("s.cfg", s);
        EXPECT_EQ(run({"solve", "s.cfg"}), c.status) << err.str();
        const auto got = lines();
        // Whole lines are compared, so leading spaces count, as in " N = 4500". Their order and
        // any further lines are left open.
        for (const std::string& line : c.report)
            EXPECT_NE(std::find(got.begin(), got.end(), line), got.end()) << line << '\n'
                                                                          << out.str();
        // With fewer than two lines, size() - 2 would wrap round and index far outside the vector.
        ASSERT_GE(got.size(), 2u);
        EXPECT_EQ(got[got.size() - 2], "PLL1\t" + c.pll1);
        EXPECT_EQ(got.back(), "PLL2\t" + c.pll2);
    }
}

TEST_F(Cli, SolveSavesOnlyASolution) {
    State s = sa7025();
    // Wrong counts on purpose: a save that left one of them alone would differ from the expected
    // file.
    s.pll1nf = 7, s.pll1nm1 = 1, s.pll1nm2 = 2, s.pll1nm3 = 3, s.pll2na = 5;
    save("s.cfg", s);
    ASSERT_EQ(run({"solve", "--save", "s.cfg"}), 0) << err.str();
    State solved = s;
    solved.pll1nf = 1, solved.pll1nm1 = 62, solved.pll1nm2 = 4, solved.pll1nm3 = 1;
    solved.pll2na = 400;
    // Comparing the full text also shows that the settings solve does not compute come through the
    // save unchanged.
    EXPECT_EQ(read_file(at("s.cfg")), settings_text(solved));
    EXPECT_EQ(err.str(), "");
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // A loop without a solution: the file stays as it was.
    s.pll2vcofreq = 80.5;
    // 80.5 MHz / 200 kHz = 402.5, and the auxiliary loop has no fraction. The main loop is still
    // solved, but its counts must not be saved alone; s keeps its wrong counts, so a partial save
    // would show.
    save("s.cfg", s);
    const std::string before = read_file(at("s.cfg"));
    EXPECT_EQ(run({"solve", "s.cfg", "--save"}), 1);
    EXPECT_EQ(read_file(at("s.cfg")), before);
    EXPECT_NE(err.str().find("not saved"), std::string::npos);

    // Through a link, the file it points to gets the settings.
    s.pll2vcofreq = 80.0;
    save("real.cfg", s);
    // The target is relative and is resolved from the link's own directory, the scratch directory,
    // not from where the test runs.
    fs::create_symlink("real.cfg", at("link.cfg"));
    ASSERT_EQ(run({"solve", "link.cfg", "--save"}), 0) << err.str();
    // Renaming a new file over the link's name would leave a regular file here and the old
    // settings in real.cfg.
    EXPECT_TRUE(fs::is_symlink(at("link.cfg")));
    EXPECT_EQ(read_file(at("real.cfg")), settings_text(solved));
}

}  // namespace
}  // namespace zrn
