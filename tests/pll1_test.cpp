// The main PLL pane, its editor and the divider report on the virtual console.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "ui/ui.h"

namespace zrn {
namespace {

using test::row_of;
using test::VirtualProgram;

const std::string title_row =
    "==========================Main Phase-locked Loop #1=============================";

// A device that gives 200 kHz at the phase detector with SM 0.
void reference_200khz(State& s) {
    s.devreffreq = 10.0;
    s.devnr = 50;
    s.pll1sm = 0;
}

// A consistent set: 900.025 MHz over 200 kHz is 4500.125, so NF is 1 in eighths, and the three
// counts give the whole part as 64 x (62 + 2) + 65 x 4 + 72 x (1 + 1) = 4500. The two derived
// frequencies are left unset for pll1menu to work out.
void sa7025_settings(State& s) {
    reference_200khz(s);
    s.devmode = 0;
    s.pll1vcofreq = 900.025;
    s.pll1pr = 2;
    s.pll1nf = 1;
    s.pll1fmod = 1;
    s.pll1cn = 128;
    s.pll1nm1 = 62;
    s.pll1nm2 = 4;
    s.pll1nm3 = 1;
    s.pll1cl = 2;
    s.pll1ck = 7;
    s.pll1strobe = 100;
}

// The same 4500 1/8 as in sa7025_settings, with the whole part held in N and FMOD giving the
// modulus itself. PR and the strobe width are not set, since this pane shows dashes in their
// cells.
void epm_settings(State& s) {
    reference_200khz(s);
    s.devmode = 1;
    s.pll1vcofreq = 900.025;
    s.pll1nf = 1;
    s.pll1fmod = 8;
    s.pll1cn = 128;
    s.pll1n = 4500;
    s.pll1g = 4;
    s.pll1mcp = 0;
    s.pll1cl = 2;
    s.pll1ck = 7;
}

// Labels start in columns 1 and 44 and values in columns 33 and 72, on rows 2 to 8. Whole rows are
// compared, so leftover text between the cells would fail the test too.
TEST(Pll1menu, Sa7025Pane) {
    VirtualProgram v;
    sa7025_settings(v.p.s);
    pll1menu(v.p);
    EXPECT_EQ(v.row(1), title_row.substr(0, 80));
    EXPECT_EQ(v.row(2),
              row_of({{1, "VCO Freq (MHz) "}, {33, "900.025"}, {44, "NM1 (0-4095) "}, {72, "62"}}));
    EXPECT_EQ(v.row(3), row_of({{1, "Prsclr PR (1,2) 64/65/72"},
                                {33, "2"},
                                {44, "NM2 (0-15) or (0-255) "},
                                {72, "4"}}));
    EXPECT_EQ(
        v.row(4),
        row_of({{1, "Frctnl Numerator NF (0-7) "}, {33, "1"}, {44, "NM3 (0-15) "}, {72, "1"}}));
    EXPECT_EQ(v.row(5), row_of({{1, "Frctnl Modulus FMOD (0,1) mod-8"},
                                {33, "1"},
                                {44, "Prprtnl Chrgpmp I CL (0-3) "},
                                {72, "2"}}));
    EXPECT_EQ(v.row(6), row_of({{1, "Main Chrgpmp I CN (0-255) "},
                                {33, "128"},
                                {44, "Intgrl Chrgpmp I CK (0-15) "},
                                {72, "7"}}));
    EXPECT_EQ(v.row(7), row_of({{1, "Rfrnc Select SM (0-3) REF"},
                                {33, "0"},
                                {44, "Strobe PWth  (10-32767) "},
                                {72, "100"}}));
    EXPECT_EQ(v.row(8), row_of({{1, "Phase Detector Freq (kHz)"},
                                {33, "200.000"},
                                {44, "Channel Spacing (kHz)"},
                                {72, "25.000"}}));
    for (int r = 9; r <= 11; ++r)
        EXPECT_EQ(v.row(r), std::string(80, ' '));
    // Both edges are looked at to show that the pane's background fills the full width down to row
    // 11, and row 12 shows that it stops there.
    for (int r = 1; r <= 11; ++r) {
        EXPECT_EQ(v.bg(1, r), 1) << r;
        EXPECT_EQ(v.bg(80, r), 1) << r;
    }
    EXPECT_EQ(v.bg(1, 12), 0);
    // Drawing the pane also writes to the state. The settings above give neither value, so both
    // come from pll1menu: 10 MHz / 50 = 200 kHz, and 200 / 8 = 25 kHz.
    EXPECT_EQ(v.p.s.pll1pdfreq, 200.0);
    EXPECT_EQ(v.p.s.pll1chspfreq, 25.0);

    // The colour changes within a label, so single columns are sampled where a new part starts. In
    // row 3, column 1 is the name, column 8 the "PR (1,2)" and column 17 the prescaler text.
    struct Colour {
        int column, row, fg;
    };
    for (const Colour& c :
         {Colour{27, 1, 14}, Colour{1, 2, 15},  Colour{33, 2, 15}, Colour{44, 2, 14},
          Colour{72, 2, 11}, Colour{1, 3, 15},  Colour{8, 3, 14},  Colour{17, 3, 10},
          Colour{33, 3, 15}, Colour{1, 4, 11},  Colour{18, 4, 14}, Colour{33, 4, 11},
          Colour{27, 5, 10}, Colour{44, 5, 11}, Colour{62, 5, 14}, Colour{72, 5, 11},
          Colour{23, 7, 10}, Colour{1, 8, 13},  Colour{33, 8, 13}, Colour{44, 8, 13},
          Colour{72, 8, 13}}) {
        EXPECT_EQ(v.fg(c.column, c.row), c.fg) << c.column << "," << c.row;
    }
}

// Differs from the other pane mostly in the right column. The prescaler is fixed at 32/33, so its
// value cell holds dashes, and the last right cell has dashes and no label.
TEST(Pll1menu, EpmPane) {
    VirtualProgram v;
    epm_settings(v.p.s);
    pll1menu(v.p);
    EXPECT_EQ(
        v.row(2),
        row_of({{1, "VCO Freq (MHz) "}, {33, "900.025"}, {44, "N (0-262143) "}, {72, "4500"}}));
    EXPECT_EQ(
        v.row(3),
        row_of({{1, "Prescaler 32/33"}, {33, "--"}, {44, "Speedup time G (0-15) "}, {72, "4"}}));
    EXPECT_EQ(v.row(4), row_of({{1, "Frctnl Numerator NF (0-15) "},
                                {33, "1"},
                                {44, "Chrgpmp plrty MCP (0,1) POS"},
                                {72, "0"}}));
    EXPECT_EQ(v.row(5), row_of({{1, "Frctnl Modulus FMOD (1-16) "},
                                {33, "8"},
                                {44, "Prprtnl Chrgpmp I CL (0-3) "},
                                {72, "2"}}));
    EXPECT_EQ(v.row(6), row_of({{1, "Main Chrgpmp I CN (0-255) "},
                                {33, "128"},
                                {44, "Intgrl Chrgpmp I CK (0-15) "},
                                {72, "7"}}));
    EXPECT_EQ(v.row(7), row_of({{1, "Rfrnc Select SM (0-3) REF"}, {33, "0"}, {72, "--"}}));
    EXPECT_EQ(v.row(8), row_of({{1, "Phase Detector Freq (kHz)"},
                                {33, "200.000"},
                                {44, "Channel Spacing (kHz)"},
                                {72, "25.000"}}));
    EXPECT_EQ(v.fg(1, 3), 15);
    EXPECT_EQ(v.fg(11, 3), 10);
    EXPECT_EQ(v.fg(33, 3), 15);
    EXPECT_EQ(v.fg(44, 3), 11);
    EXPECT_EQ(v.fg(69, 4), 10);
    EXPECT_EQ(v.fg(72, 7), 11);
}

TEST(Pll1menu, OtherDevmodeShowsOnlyTheTitle) {
    VirtualProgram v;
    v.p.s.devmode = 2;
    v.p.s.pll1pdfreq = 7.0;
    pll1menu(v.p);
    EXPECT_EQ(v.row(1), title_row.substr(0, 80));
    // A lone "=" in the title's colour stands at the start of row 2. In the two device panes the
    // first label is written over it, so it shows only here.
    EXPECT_EQ(v.row(2), row_of({{1, "="}}));
    EXPECT_EQ(v.fg(1, 2), 14);
    for (int r = 3; r <= 11; ++r)
        EXPECT_EQ(v.row(r), std::string(80, ' '));
    // With a mode the pane does not know, nothing is calculated either, and the last phase
    // detector frequency stays as it was.
    EXPECT_EQ(v.p.s.pll1pdfreq, 7.0);
}

// One change made on top of the settings of its mode, and what the pane then shows. The length of
// shown decides how many columns are compared, so its trailing spaces check that nothing follows
// the value. flagged speaks of the first column alone: a case that starts at a label is not
// flagged even when "ERROR" stands further along.
struct FlagCase {
    const char* name;
    int devmode;
    void (*set)(State&);
    int column, row;
    std::string shown;  // at (column, row)
    bool flagged;       // "ERROR" in light red at its start
};

class Pll1Flags : public ::testing::TestWithParam<FlagCase> {};

// Draws the pane once with the changed setting and looks at one stretch of one row, then at the
// start of the row below it.
TEST_P(Pll1Flags, ShowsValueOrError) {
    const FlagCase& c = GetParam();
    VirtualProgram v;
    if (c.devmode == 0) {
        sa7025_settings(v.p.s);
    } else {
        epm_settings(v.p.s);
    }
    c.set(v.p.s);
    pll1menu(v.p);
    EXPECT_EQ(v.text(c.column, c.row, static_cast<int>(c.shown.size())), c.shown);
    EXPECT_EQ(v.fg(c.column, c.row) == 12, c.flagged);
    // A flag and a value side by side run past the right edge; the next
    // row keeps its label.
    const char* const next_labels[2][7] = {{"Prscl", "Frctn", "Frctn", "Main ", "Rfrnc", "Phase"},
                                           {"Presc", "Frctn", "Frctn", "Main ", "Rfrnc", "Phase"}};
    // Indexed by the mode and by the row less 2, so a case must use mode 0 or 1 and a row from 2
    // to 7.
    EXPECT_EQ(v.text(1, c.row + 1, 5), next_labels[c.devmode][c.row - 2]);
}

// Values at a limit are paired with values just past it where the limit matters.
// Nm1NegativeUnsigned has -1, shown as the unsigned 4294967295: columns 72 to 80 have room for
// nine of its ten digits. The cases that start at column 1 are cut to 43 columns, just before the
// right half.
INSTANTIATE_TEST_SUITE_P(
    Sa7025, Pll1Flags,
    ::testing::Values(
        FlagCase{"VcoNegative", 0, [](State& s) { s.pll1vcofreq = -0.001; }, 33, 2, "ERROR   ",
                 true},
        FlagCase{"VcoAbove2000", 0, [](State& s) { s.pll1vcofreq = 2000.001; }, 33, 2, "ERROR",
                 true},
        FlagCase{"VcoAt2000", 0, [](State& s) { s.pll1vcofreq = 2000; }, 33, 2, "2000.000",
                 false},
        FlagCase{"PrescalerThree", 0, [](State& s) { s.pll1pr = 3; }, 1, 3,
                 row_of({{1, "Prsclr PR (1,2) "}, {33, "ERROR"}}).substr(0, 43), false},
        FlagCase{"PrescalerOne", 0, [](State& s) { s.pll1pr = 1; }, 17, 3, "64/65     ", false},
        FlagCase{"NfEight", 0, [](State& s) { s.pll1nf = 8; }, 33, 4, "ERROR", true},
        FlagCase{"NfNegative", 0, [](State& s) { s.pll1nf = -1; }, 33, 4, "ERROR", true},
        FlagCase{"FmodTwo", 0, [](State& s) { s.pll1fmod = 2; }, 1, 5,
                 row_of({{1, "Frctnl Modulus FMOD (0,1) "}, {33, "ERROR"}}).substr(0, 43), false},
        FlagCase{"FmodZero", 0, [](State& s) { s.pll1fmod = 0; }, 27, 5, "mod-5 ", false},
        FlagCase{"Cn256", 0, [](State& s) { s.pll1cn = 256; }, 33, 6, "ERROR", true},
        FlagCase{"CnNegative", 0, [](State& s) { s.pll1cn = -25536; }, 33, 6, "ERROR", true},
        FlagCase{"SmFive", 0, [](State& s) { s.pll1sm = 5; }, 1, 7,
                 row_of({{1, "Rfrnc Select SM (0-3) "}, {33, "ERROR"}}).substr(0, 43), false},
        FlagCase{"SmTwo", 0, [](State& s) { s.pll1sm = 2; }, 23, 7, "REF/4     2  ", false},
        FlagCase{"Nm1Above4095", 0, [](State& s) { s.pll1nm1 = 65534; }, 72, 2, "ERROR   ", true},
        FlagCase{"Nm1At4095", 0, [](State& s) { s.pll1nm1 = 4095; }, 72, 2, "4095    ", false},
        FlagCase{"Nm1NegativeUnsigned", 0, [](State& s) { s.pll1nm1 = -1; }, 72, 2, "429496729",
                 false},
        FlagCase{"Nm2For6465", 0,
                 [](State& s) {
                     // Prescaler 1 allows NM2 up to 255 and prescaler 2 up to 15, so the limit
                     // follows PR. An NM2 out of range is shown after its flag instead of being
                     // replaced by it.
                     s.pll1pr = 1;
                     s.pll1nm2 = 300;
                 },
                 72, 3, "ERROR300 ", true},
        FlagCase{"Nm2At255For6465", 0,
                 [](State& s) {
                     s.pll1pr = 1;
                     s.pll1nm2 = 255;
                 },
                 72, 3, "255     ", false},
        FlagCase{"Nm2For646572", 0, [](State& s) { s.pll1nm2 = 300; }, 72, 3, "ERROR300 ", true},
        FlagCase{"Nm2For646572At16", 0, [](State& s) { s.pll1nm2 = 16; }, 72, 3, "ERROR16  ",
                 true},
        FlagCase{"Nm2OtherPrescaler", 0,
                 [](State& s) {
                     // The pane has no NM2 range for prescaler 3, so the same 300 that is flagged
                     // above is shown plain.
                     s.pll1pr = 3;
                     s.pll1nm2 = 300;
                 },
                 72, 3, "300     ", false},
        FlagCase{"Nm2NegativeUnsigned", 0,
                 [](State& s) {
                     // NM2 is a 16-bit value shown as unsigned, so -1 appears as 65535. Prescaler
                     // 3 keeps the range flag out of the way.
                     s.pll1pr = 3;
                     s.pll1nm2 = -1;
                 },
                 72, 3, "65535   ", false},
        FlagCase{"Nm3DashesFlagged", 0,
                 [](State& s) {
                     // Prescaler 1 has no third modulus, so dashes take the place of the value.
                     // The range test still looks at the stored 20, and the flag comes before the
                     // dashes.
                     s.pll1pr = 1;
                     s.pll1nm3 = 20;
                 },
                 72, 4, "ERROR--  ", true},
        FlagCase{"Nm3Dashes", 0, [](State& s) { s.pll1pr = 1; }, 72, 4, "--       ", false},
        FlagCase{"Nm3Flagged", 0, [](State& s) { s.pll1nm3 = 16; }, 72, 4, "ERROR16  ", true},
        FlagCase{"ClFour", 0, [](State& s) { s.pll1cl = 4; }, 72, 5, "ERROR", true},
        FlagCase{"CkSixteen", 0, [](State& s) { s.pll1ck = 16; }, 72, 6, "ERROR", true},
        FlagCase{"StrobeMax", 0, [](State& s) { s.pll1strobe = 32767; }, 72, 7, "ERROR", true},
        FlagCase{"StrobeFive", 0, [](State& s) { s.pll1strobe = 5; }, 72, 7, "5      ", false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Here FMOD runs from 1 to 16 and NF up to 15. An SM out of range puts its "ERROR" right after the
// label's range, at column 23, and not in the value column as in the other mode. The substr(43)
// calls drop the left half, so that the text begins at column 44.
INSTANTIATE_TEST_SUITE_P(
    Epm, Pll1Flags,
    ::testing::Values(
        FlagCase{"VcoAbove2000", 1, [](State& s) { s.pll1vcofreq = 2500; }, 33, 2, "ERROR", true},
        FlagCase{"NfSixteen", 1, [](State& s) { s.pll1nf = 16; }, 33, 4, "ERROR", true},
        FlagCase{"NfFifteen", 1, [](State& s) { s.pll1nf = 15; }, 33, 4, "15      ", false},
        FlagCase{"FmodZero", 1, [](State& s) { s.pll1fmod = 0; }, 33, 5, "ERROR", true},
        FlagCase{"FmodSeventeen", 1, [](State& s) { s.pll1fmod = 17; }, 33, 5, "ERROR", true},
        FlagCase{"FmodNegativeShown", 1, [](State& s) { s.pll1fmod = -3; }, 33, 5, "-3      ",
                 false},
        FlagCase{"SmFiveAfterRange", 1, [](State& s) { s.pll1sm = 5; }, 1, 7,
                 row_of({{1, "Rfrnc Select SM (0-3) ERROR"}, {72, "--"}}), false},
        FlagCase{"NAbove262143", 1, [](State& s) { s.pll1n = 262144; }, 72, 2, "ERROR", true},
        FlagCase{"NAt262143", 1, [](State& s) { s.pll1n = 262143; }, 72, 2, "262143  ", false},
        FlagCase{"GSixteen", 1, [](State& s) { s.pll1g = 16; }, 72, 3, "ERROR", true},
        FlagCase{"GNegativeShown", 1, [](State& s) { s.pll1g = -2; }, 72, 3, "-2      ", false},
        FlagCase{"McpNeg", 1, [](State& s) { s.pll1mcp = 1; }, 44, 4,
                 row_of({{44, "Chrgpmp plrty MCP (0,1) NEG"}, {72, "1"}}).substr(43), false},
        FlagCase{"McpTwo", 1, [](State& s) { s.pll1mcp = 2; }, 44, 4,
                 row_of({{44, "Chrgpmp plrty MCP (0,1) "}, {72, "ERROR"}}).substr(43), false},
        FlagCase{"ClNegative", 1, [](State& s) { s.pll1cl = -1; }, 72, 5, "ERROR", true},
        FlagCase{"CkSixteen", 1, [](State& s) { s.pll1ck = 16; }, 72, 6, "ERROR", true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Covers what the flag cases starting at a label cannot see, the colour of an "ERROR" that stands
// inside the row. The value column for SM has to stay blank, since the flag already stands beside
// the label.
TEST(Pll1menu, ErrorIsLightRedWhereverItStands) {
    VirtualProgram v;
    epm_settings(v.p.s);
    v.p.s.pll1sm = 5;
    v.p.s.pll1mcp = 7;
    pll1menu(v.p);
    EXPECT_EQ(v.fg(23, 7), 12);
    EXPECT_EQ(v.fg(72, 4), 12);
    EXPECT_EQ(v.text(33, 7, 8), "        ");
}

// One change on top of sa7025_settings and the two derived cells it leads to, padded to the full
// width compared.
struct FrequencyCase {
    const char* name;
    void (*set)(State&);
    std::string pd, spacing;
};

class Pll1DerivedCells : public ::testing::TestWithParam<FrequencyCase> {};

// Eleven columns from 33 reach the right half of the pane, and nine from 72 reach the right edge,
// so leftovers of a longer value would show.
TEST_P(Pll1DerivedCells, ShowTheFrequencies) {
    const FrequencyCase& c = GetParam();
    VirtualProgram v;
    sa7025_settings(v.p.s);
    c.set(v.p.s);
    pll1menu(v.p);
    EXPECT_EQ(v.text(33, 8, 11), c.pd);
    EXPECT_EQ(v.text(72, 8, 9), c.spacing);
    EXPECT_EQ(v.fg(72, 8), 13);
}

// The spacing is the phase detector frequency over the modulus: 200 / 5 = 40 kHz for FMOD 0. With
// SM 2 the reference is divided by 4 more, so 10 MHz / 50 / 4 = 50 kHz, and 50 / 8 = 6.25 kHz.
INSTANTIATE_TEST_SUITE_P(Pane, Pll1DerivedCells,
                         ::testing::Values(FrequencyCase{"Mod5", [](State& s) { s.pll1fmod = 0; },
                                                         "200.000    ", "40.000   "},
                                           FrequencyCase{"RefOver4", [](State& s) { s.pll1sm = 2; },
                                                         "50.000     ", "6.250    "},
                                           FrequencyCase{"EpmSixteen",
                                                         [](State& s) {
                                                             // In mode 1 FMOD is itself the modulus, so the
                                                             // spacing is 200 / 16 = 12.5 kHz.
                                                             s.devmode = 1;
                                                             s.pll1fmod = 16;
                                                         },
                                                         "200.000    ", "12.500   "},
                                           FrequencyCase{"SmOutOfRangeKeepsLast",
                                                         [](State& s) {
                                                             // SM 5 selects no divider, so the stored phase
                                                             // detector frequency is kept and the spacing is
                                                             // worked out from it: 123 / 8 = 15.375 kHz.
                                                             s.pll1sm = 5;
                                                             s.pll1pdfreq = 123.0;
                                                         },
                                                         "123.000    ", "15.375   "},
                                           FrequencyCase{"SaOtherFmodKeepsSpacing",
                                                         [](State& s) {
                                                             // In mode 0 only FMOD 0 and 1 name a modulus. With 3
                                                             // the stored spacing is left alone while the phase
                                                             // detector frequency is still worked out.
                                                             s.pll1fmod = 3;
                                                             s.pll1chspfreq = 9.5;
                                                         },
                                                         "200.000    ", "9.500    "},
                                           FrequencyCase{"NrZero", [](State& s) { s.devnr = 0; },
                                                         "no value   ", "no value "},
                                           FrequencyCase{"NrAndReferenceZero",
                                                         [](State& s) {
                                                             // 10 / 0 is infinite and 0 / 0 is not a number in
                                                             // floating point, so the two zero cases reach the
                                                             // pane as different kinds of value and must both end
                                                             // in the same placeholder.
                                                             s.devnr = 0;
                                                             s.devreffreq = 0;
                                                         },
                                                         "no value   ", "no value "},
                                           FrequencyCase{"EpmFmodZero",
                                                         [](State& s) {
                                                             // The detector does not depend on FMOD, so only the
                                                             // spacing loses its value when the modulus is zero.
                                                             s.devmode = 1;
                                                             s.pll1fmod = 0;
                                                         },
                                                         "200.000    ", "no value "}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// An extended key is two bytes, a zero and then a code. The length has to be given, because a
// string made from the literal alone would end at the zero byte.
const std::string down = std::string("\0P", 2);
const std::string up = std::string("\0H", 2);
const std::string across = std::string("\0M", 2);

// Keys that open the cell at (column, row), counted from the first left
// cell, and type text into it.
std::string from_first_cell(int column, int row, const std::string& text) {
    // The cursor starts at (33,2), so column 72 takes one step across and each row past 2 one step
    // down. For (72,4) and "5" the keys are across, down, down, Enter, 5, Enter. The caller adds
    // the Escape that leaves the editor.
    std::string keys = column == 72 ? across : "";
    for (int r = 2; r < row; ++r)
        keys += down;
    return keys + "\r" + text + "\r";
}

// The editor as F1 runs it, on a drawn pane with 200 kHz at the detector.
struct Editor {
    // The constructor sets the reference before drawing, because pll1menu is what puts 200 into
    // pll1pdfreq, which the solution divides by. FMOD is chosen so that the modulus is 8 in both
    // device modes.
    VirtualProgram v;
    explicit Editor(int devmode) {
        reference_200khz(v.p.s);
        v.p.s.devmode = static_cast<int16_t>(devmode);
        v.p.s.pll1fmod = devmode == 0 ? 1 : 8;
        v.p.s.pll1pr = 2;
        v.p.s.crntwin = 1;
        pll1menu(v.p);
    }
    // Looks for the report's title in the first row of the message area, which lies over row 7 of
    // the pane. A report long enough to scroll loses its title, so this serves for short reports
    // only.
    bool report_shown() const { return v.row(7).find("PLL#1 CALC") != std::string::npos; }
};

// Types the same number into the cells one by one, each in a new editor, and reads back the
// variable that should have taken it.
TEST(Pll1, StoresEachCellIntoItsVariable) {
    struct Cell {
        int devmode, column, row;
        // The result is widened to long so that 16-bit and 32-bit variables can share one table.
        // 40000 does not fit a signed 16-bit variable and becomes 40000 - 65536 = -25536, while
        // the fraction of the typed 40000.9 is dropped.
        std::function<long(const State&)> get;
        long expected;
    };
    // The long cell takes 40000 whole; every int cell its low 16 bits.
    const std::vector<Cell> cells = {
        {0, 33, 3, [](const State& s) { return s.pll1pr; }, -25536},
        {0, 33, 4, [](const State& s) { return s.pll1nf; }, -25536},
        {0, 33, 5, [](const State& s) { return s.pll1fmod; }, -25536},
        {0, 33, 6, [](const State& s) { return s.pll1cn; }, -25536},
        {0, 33, 7, [](const State& s) { return s.pll1sm; }, -25536},
        {0, 72, 2, [](const State& s) { return s.pll1nm1; }, 40000},
        {0, 72, 3, [](const State& s) { return s.pll1nm2; }, -25536},
        {0, 72, 4, [](const State& s) { return s.pll1nm3; }, -25536},
        {0, 72, 5, [](const State& s) { return s.pll1cl; }, -25536},
        {0, 72, 6, [](const State& s) { return s.pll1ck; }, -25536},
        {0, 72, 7, [](const State& s) { return s.pll1strobe; }, -25536},
        {1, 33, 3, [](const State& s) { return s.pll1pr; }, -25536},
        {1, 33, 4, [](const State& s) { return s.pll1nf; }, -25536},
        {1, 33, 5, [](const State& s) { return s.pll1fmod; }, -25536},
        {1, 33, 6, [](const State& s) { return s.pll1cn; }, -25536},
        {1, 33, 7, [](const State& s) { return s.pll1sm; }, -25536},
        {1, 72, 2, [](const State& s) { return s.pll1n; }, 40000},
        {1, 72, 3, [](const State& s) { return s.pll1g; }, -25536},
        {1, 72, 4, [](const State& s) { return s.pll1mcp; }, -25536},
        {1, 72, 5, [](const State& s) { return s.pll1cl; }, -25536},
        {1, 72, 6, [](const State& s) { return s.pll1ck; }, -25536},
    };
    for (const Cell& c : cells) {
        Editor e(c.devmode);
        // Only the SA7025 prescaler, of these, starts the solution.
        const bool solves = c.devmode == 0 && c.column == 33 && c.row == 3;
        bool shown = false;
        e.v.keys.type(from_first_cell(c.column, c.row, "40000.9") + "\x1b");
        // The report waits for a key, so the script has one more here, and the look at the screen
        // comes just before that key is read. For the other cells an extra key would be left over
        // and script_done would fail.
        if (solves) {
            e.v.keys.then([&] { shown = e.report_shown(); });
            e.v.keys.type("x");
        }
        pll1(e.v.p);
        EXPECT_EQ(c.get(e.v.p.s), c.expected) << c.devmode << " " << c.column << "," << c.row;
        EXPECT_EQ(shown, solves);
        EXPECT_EQ(e.v.p.s.thisone, 0);
        EXPECT_TRUE(e.v.keys.script_done());
    }
}

// The same text goes into a floating-point cell and a whole-number cell. Input stops at eight
// characters, which cuts 123456789 to 12345678, and conversion stops at a second point, so "1.2.3"
// is 1.2 in one and 1 in the other.
TEST(Pll1, ConversionsOfTheTypedText) {
    struct Typed {
        std::string text;
        double vco;
        int32_t nm1;
    };
    for (const Typed& t : {Typed{"900.025", 900.025, 900}, Typed{"123456789", 12345678, 12345678},
                           Typed{".5", 0.5, 0}, Typed{"1.2.3", 1.2, 1}}) {
        Editor e(0);
        e.v.p.s.pll1pr = 0;  // no split, so nothing but the typed values changes
        // VCO, then from the next cell (33,3) over and up to NM1.
        e.v.keys.type("\r" + t.text + "\r" + across + up + "\r" + t.text + "\r\x1b");
        e.v.keys.type("x");  // the report's key
        pll1(e.v.p);
        EXPECT_EQ(e.v.p.s.pll1vcofreq, t.vco) << t.text;
        EXPECT_EQ(e.v.p.s.pll1nm1, t.nm1) << t.text;
        EXPECT_TRUE(e.v.keys.script_done());
    }
}

// Typing a digit and erasing it counts as typing, so the emptied text is converted to 0 and
// replaces the 99. The test after this one has the opposite case.
TEST(Pll1, TypedThenErasedStoresZero) {
    Editor e(1);
    e.v.p.s.pll1cn = 99;
    e.v.keys.type(from_first_cell(33, 6, "5\b") + "\x1b");
    pll1(e.v.p);
    EXPECT_EQ(e.v.p.s.pll1cn, 0);
}

TEST(Pll1, EnterWithoutTypingStoresNothing) {
    Editor e(1);
    e.v.p.s.pll1cn = 99;
    // Puts text in the input buffer as if left from an earlier cell. If Enter converted the buffer
    // without anything having been typed, CN would become 7.
    e.v.p.s.string = {'7', 0};
    e.v.keys.type(from_first_cell(33, 6, "") + "\x1b");
    pll1(e.v.p);
    EXPECT_EQ(e.v.p.s.pll1cn, 99);
}

// The cell shown as dashes can be opened and typed into, but it belongs to no variable in mode 1.
// script_done shows that its keys were all taken, and the strobe width must not change.
TEST(Pll1, EpmLastRightCellStoresNothing) {
    Editor e(1);
    e.v.p.s.pll1strobe = 100;
    e.v.keys.type(from_first_cell(72, 7, "55") + "\x1b");
    pll1(e.v.p);
    EXPECT_EQ(e.v.p.s.pll1strobe, 100);
    EXPECT_TRUE(e.v.keys.script_done());
}

// Neither CN nor the VCO frequency is stored in a mode that is neither 0 nor 1. The VCO cell would
// otherwise ask for a solution, and its report would wait for a key that the script does not have.
TEST(Pll1, OtherDevmodeStoresNothing) {
    Editor e(3);
    e.v.p.s.pll1cn = 99;
    // CN, then down from SM (wrapping) to the VCO cell; no report follows.
    e.v.keys.type(from_first_cell(33, 6, "5") + down + "\r900\r\x1b");
    pll1(e.v.p);
    EXPECT_EQ(e.v.p.s.pll1cn, 99);
    EXPECT_EQ(e.v.p.s.pll1vcofreq, 0.0);
    EXPECT_TRUE(e.v.keys.script_done());
}

// Twice the VCO, then Escape: one report, one key.  A second report would
// wait for a key the script does not have.
TEST(Pll1, SolutionRunsOnceOnLeaving) {
    // The first Enter after the text moves the cursor down a row, so one step up returns to the
    // VCO cell.
    Editor e(1);
    e.v.keys.type("\r900\r" + up + "\r900.025\r\x1b");
    e.v.keys.then([&] {
        EXPECT_TRUE(e.report_shown());
        // 900 and 900.025 MHz both have 4500 as their whole part at 200 kHz, so N alone does not
        // tell which one was solved. NF does: it would be 0 for the first and is 1 for the second,
        // as checked at the end.
        EXPECT_EQ(e.v.p.s.pll1n, 4500);  // stored before the key is read
    });
    e.v.keys.type("x");
    pll1(e.v.p);
    EXPECT_TRUE(e.v.keys.script_done());
    EXPECT_EQ(e.v.p.s.pll1vcofreq, 900.025);
    EXPECT_EQ(e.v.p.s.pll1nf, 1);
    EXPECT_EQ(e.v.p.s.thisone, 0);
}

// FMOD takes part in the solution, yet changing it by itself does not start one; the new value is
// stored and the pane is left without a report.
TEST(Pll1, FmodAloneStartsNoSolution) {
    Editor e(0);
    e.v.keys.type(from_first_cell(33, 5, "0") + "\x1b");
    pll1(e.v.p);  // a report would wait for a key the script does not have
    EXPECT_EQ(e.v.p.s.pll1fmod, 0);
    EXPECT_FALSE(e.report_shown());
}

// 900.025 MHz over 200 kHz is 4500.125, and 0.125 x 8 gives NF 1. The rows are examined from the
// key script, because pll1calc shows the report and then waits, and the screen may differ once it
// returns.
TEST(Pll1calc, ReportInTheMessageArea) {
    VirtualProgram v;
    v.p.s.devmode = 0;
    v.p.s.pll1fmod = 1;
    v.p.s.pll1pr = 2;
    v.p.s.pll1vcofreq = 900.025;
    v.p.s.pll1pdfreq = 200;
    v.keys.then([&] {
        EXPECT_EQ(v.row(7), std::string(34, '=') + "PLL#1 CALC" + std::string(36, '='));
        EXPECT_EQ(v.fg(1, 7), 14);
        EXPECT_EQ(v.bg(1, 7), 6);
        EXPECT_EQ(v.row(8), row_of({{1, "Calculated N-divisor = 4500.125000"}}));
        EXPECT_EQ(v.fg(1, 8), 15);
        EXPECT_EQ(v.row(9), row_of({{1, "The accumulator numerator value (NF) = 1"}}));
        EXPECT_EQ(v.row(10), row_of({{1, "Prescaler Configuration (PR) = 2"}}));
        EXPECT_EQ(v.row(11), std::string(80, ' '));
        EXPECT_EQ(v.row(12), row_of({{1, "Entered 64/65/72 Modulus Routine"}}));
        EXPECT_EQ(v.row(13),
                  row_of({{1, "64-modulus count (NM1) = 62  65-modulus count (NM2) = 4"}}));
        EXPECT_EQ(v.row(14), row_of({{1, "72-modulus count (NM3) = 1"}}));
        EXPECT_EQ(v.row(17), row_of({{1, "Press any key to continue."}}));
        EXPECT_EQ(v.bg(80, 17), 6);
    });
    v.keys.type("x");
    pll1calc(v.p);
    // The solution is stored in the state as well as printed.
    EXPECT_EQ(v.p.s.pll1nm1, 62);
    EXPECT_TRUE(v.keys.script_done());
}

// The longest report scrolls the message area by a row: the title goes, the
// prompt lands on its last row.
TEST(Pll1calc, LongReportScrolls) {
    VirtualProgram v;
    v.p.s.devmode = 0;
    v.p.s.pll1fmod = 1;
    v.p.s.pll1pr = 1;
    v.p.s.pll1vcofreq = 900.03;
    v.p.s.pll1pdfreq = 200;
    // 900.03 MHz over 200 kHz is 4500.15, and 0.15 x 8 = 1.2 is not a whole number, so no solution
    // exists. The line that stands on row 8 in a short report is found on row 7 after the scroll.
    v.keys.then([&] {
        EXPECT_EQ(v.row(7), row_of({{1, "Calculated N-divisor = 4500.150000"}}));
        EXPECT_EQ(v.row(11), row_of({{1, "The values entered will not work!"}}));
        EXPECT_EQ(v.row(14), row_of({{1,
                                      "This should be an pure integer value for a proper "
                                      "channel scheme."}}));
        EXPECT_EQ(v.row(15), row_of({{1, "No solution was found for the current configuration."}}));
        EXPECT_EQ(v.row(18), row_of({{1, "Press any key to continue."}}));
        EXPECT_EQ(v.bg(80, 18), 6);
    });
    v.keys.type("x");
    pll1calc(v.p);
}

// Rows of the message area for reports that neither start on the first row
// nor keep to one row a line: a mode with nothing to work in leaves the first
// row blank, and a line longer than a row goes on in the next.
TEST(Pll1calc, BlankFirstRowAndWrappedLine) {
    struct Case {
        int16_t devmode, fmod;
        std::vector<std::pair<int, std::string>> rows;  // screen row, text
    };
    // FMOD -3 is read as an unsigned 16-bit 65533, and 0.15 x 65533 = 9829.95, which NF cuts to
    // 9829. The line is 82 characters long, so its last two digits go on to the next row.
    const std::string portion =
        "The decimal portion of N multiplied by the fractional modulus(65533) = 9829.950000";
    const std::vector<Case> cases = {
        {2,
         1,
         {{8, ""},
          {9, "No solution was found for the current configuration."},
          {10, ""},
          {11, ""},
          {12, "Press any key to continue."}}},
        {1,
         -3,
         {{9, "The accumulator numerator value (NF) = 9829"},
          {12, portion.substr(0, 80)},
          {13, portion.substr(80)},
          {14, "This should be an pure integer value for a proper channel scheme."},
          {15, "No solution was found for the current configuration."},
          {18, "Press any key to continue."}}},
    };
    // Both cases use 900.03 MHz at 200 kHz. Mode 2 has no modulus to work with and goes straight
    // to the failure message, whatever the frequency.
    for (const Case& c : cases) {
        VirtualProgram v;
        v.p.s.devmode = c.devmode;
        v.p.s.pll1fmod = c.fmod;
        v.p.s.pll1vcofreq = 900.03;
        v.p.s.pll1pdfreq = 200;
        v.keys.then([&] {
            for (const auto& [row, text] : c.rows)
                EXPECT_EQ(v.row(row), row_of({{1, text}})) << c.devmode << " row " << row;
        });
        v.keys.type("x");
        pll1calc(v.p);
    }
}

// An extended key at the prompt: its first byte answers, the second is left.
TEST(Pll1calc, TakesOneByteOfTheKey) {
    VirtualProgram v;
    // The script gives two bytes and the prompt takes the first. The second is still waiting
    // afterwards and reads as the code of F1, so whoever reads next receives it as a key of its
    // own.
    v.keys.type_extended(key::f1);
    pll1calc(v.p);
    EXPECT_TRUE(v.con.key_waiting());
    EXPECT_EQ(v.con.read_key(), key::f1);
}

// EPM, FMOD 8, 10 MHz over NR 50: 200 kHz at the phase detector.
const char* const epm_init_cfg =
    "900.000 \r\n0\r\n8\r\n900\r\n0\r\n0\r\n0\r\n1\r\n0\r\n128\r\n2\r\n7\r\n4\r\n0\r\n100\r\n"
    "80.000  \r\n0\r\n80\r\n1\r\n0\r\n1\r\n1\r\n50\r\n1\r\n0\r\n10.000  \r\n0\r\n0\r\n";

// F1, the VCO cell, 900.025, Enter, Escape, the report, a key, and the pane
// with the new values, through the command loop.
TEST(Pll1TypicalUse, NewVcoFrequencyThroughTheCommandLoop) {
    VirtualProgram v;
    // The settings have to be in place before mainmenu runs, as it reads them at start-up; without
    // the file it would wait for a key first and take one from the script.
    v.files.put("init.cfg", epm_init_cfg);
    State& s = v.p.s;

    v.keys.type_extended(key::f1);
    v.keys.type("\r900.025\r\x1b");
    v.keys.then([&] {
        EXPECT_EQ(v.text(35, 7, 10), "PLL#1 CALC");
        EXPECT_EQ(v.row(8), row_of({{1, "Calculated N-divisor = 4500.125000"}}));
        EXPECT_EQ(v.row(9), row_of({{1, "The accumulator numerator value (NF) = 1"}}));
        EXPECT_EQ(v.row(10), row_of({{1, "Entered 32/33 Modulus Routine"}}));
        // The two counts make up the whole part: 32 x 120 + 33 x 20 = 3840 + 660 = 4500. The pane
        // shows N alone, so the split is visible only in this report.
        EXPECT_EQ(v.row(11), row_of({{1, "32-modulus count = 120  33-modulus count = 20"}}));
        EXPECT_EQ(v.row(12), row_of({{1, " N = 4500"}}));
        EXPECT_EQ(v.row(15), row_of({{1, "Press any key to continue."}}));
    });
    v.keys.type("x");
    // The key before this ends the report, and the pause comes before the next look at the screen,
    // which expects the pane drawn again with the solved values.
    v.keys.pause();
    v.keys.then([&] {
        EXPECT_EQ(v.text(1, 2, 40), "VCO Freq (MHz)                  900.025 ");
        EXPECT_EQ(v.text(44, 2, 36), "N (0-262143)                4500    ");
        EXPECT_EQ(v.text(1, 4, 40), "Frctnl Numerator NF (0-15)      1       ");
        EXPECT_EQ(v.text(1, 8, 40), "Phase Detector Freq (kHz)       200.000 ");
        EXPECT_EQ(v.text(44, 8, 36), "Channel Spacing (kHz)       25.000  ");
    });
    // Ends the command loop. Without it mainmenu would go on asking for keys after the script had
    // run out.
    v.keys.type_byte(key::ctrl_q);
    mainmenu(v.p);
    EXPECT_TRUE(v.keys.script_done());
    EXPECT_EQ(s.pll1n, 4500);
    EXPECT_EQ(s.pll1nf, 1);
}

// NR 0 at start-up: placeholders in the pane, a clear line in the report,
// and the program goes on.
TEST(Pll1TypicalUse, NoReferenceCounterKeepsRunning) {
    VirtualProgram v;  // no init.cfg: start-up waits for a key, F1's first byte
    // Gives a usable modulus, so that the missing phase detector frequency is the sole reason why
    // nothing can be worked out.
    v.p.s.pll1fmod = 8;
    v.keys.type_extended(key::f1);
    v.keys.type("\r900.025\r\x1b");
    v.keys.then([&] {
        EXPECT_EQ(v.row(8), row_of({{1,
                                     "Nothing can be worked out: the phase detector "
                                     "frequency has no finite value."}}));
    });
    v.keys.type("x");
    v.keys.pause();
    v.keys.then([&] {
        EXPECT_EQ(v.text(33, 8, 8), "no value");
        EXPECT_EQ(v.text(72, 8, 8), "no value");
        // The typed VCO frequency is stored and shown even though no solution came of it.
        EXPECT_EQ(v.text(33, 2, 8), "900.025 ");
    });
    v.keys.type_byte(key::ctrl_q);
    mainmenu(v.p);
    EXPECT_TRUE(v.keys.script_done());
    // The value without meaning stays in the state and is only replaced by words on the screen. It
    // has to be tested with isnan, as it does not compare equal even to itself. N still being 0
    // shows that the failed solution stored no count there.
    EXPECT_TRUE(std::isnan(v.p.s.pll1pdfreq));
    EXPECT_EQ(v.p.s.pll1n, 0);
}

}  // namespace
}  // namespace zrn
