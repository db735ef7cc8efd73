// The auxiliary PLL pane, its editor and the counter report, on the virtual
// console.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "harness.h"
#include "ui/ui.h"

namespace zrn {
namespace {

using test::row_of;
using test::VirtualProgram;

const std::string blank(80, ' ');
const std::string title80 =
    "========================Auxilary Phase-locked Loop #2===========================";

// The worked example: 10 MHz reference, NR 10, SA 0, 80 MHz with VCO/1.
void example(State& s, int16_t mode) {
    // Mode 0 is the SA7025 layout and 1 the EPM one. With SA 0 the phase detector runs at 10 MHz /
    // 10 = 1000 kHz, and 80 MHz / 1 / 1000 kHz gives the count of 80 set here. pll2pdfreq is not
    // set: it gets its value when pll2menu draws.
    s.devmode = mode;
    s.devreffreq = 10.0;
    s.devnr = 10;
    s.pll2sa = 0;
    s.pll2vcofreq = 80.0;
    s.pll2pa = 1;
    s.pll2na = 80;
    s.pll2acp = 0;
}

// Fills rows 7-18 with junk in other colours, so a draw that misses a cell
// shows.
void scribble(VirtualProgram& v) {
    // From here on the cursor rows count from the window's top, so row 1 is screen row 7 and row
    // 12 is screen row 18.
    v.con.set_window(1, 7, 80, 18);
    v.con.set_background_colour(4);
    v.con.set_text_colour(2);
    for (int row = 1; row <= 12; ++row) {
        // The bottom line gets 79 characters, not 80, so the cursor stays inside the window after
        // the last print. Cell (80,18) therefore holds no junk.
        v.con.move_cursor(1, row);
        v.con.print("%s", std::string(row == 12 ? 79 : 80, '#').c_str());
    }
}

// The foreground colour expected at one screen cell, with column and row counted from 1 over the
// whole screen rather than within a window.
struct Colour {
    int column, row, fg;
};

void expect_colours(const VirtualProgram& v, const std::vector<Colour>& cells) {
    for (const auto& c : cells) {
        EXPECT_EQ(v.fg(c.column, c.row), c.fg) << "at " << c.column << "," << c.row;
    }
}

// Cells of the title and of rows 13 and 14, which look the same in modes 0 and 1. Rows 15 and 16
// differ by mode, so each layout test adds its own cells for them.
const std::vector<Colour> shared_colours = {
    {1, 12, 14}, {1, 13, 15},  {33, 13, 15}, {44, 13, 11}, {54, 13, 14}, {63, 13, 10}, {72, 13, 11},
    {1, 14, 11}, {12, 14, 14}, {21, 14, 10}, {33, 14, 11}, {44, 14, 11}, {50, 14, 14}, {72, 14, 11},
};

TEST(Pll2Pane, SA7025Layout) {
    VirtualProgram v;
    example(v.p.s, 0);
    scribble(v);
    pll2menu(v.p);
    EXPECT_EQ(v.row(12), title80);
    EXPECT_EQ(v.row(13), row_of({{1, "VCO Frequency (MHz) "},
                                 {33, "80.000"},
                                 {44, "Prescaler PA (0,1) VCO/1"},
                                 {72, "1"}}));
    EXPECT_EQ(
        v.row(14),
        row_of(
            {{1, "Refrnc Sel SA (0-3) REF"}, {33, "0"}, {44, "Count NA (0-4095) "}, {72, "80"}}));
    // 10 MHz / NR 10 / 1 is 1000 kHz. The dashes stand in column 72, where the EPM layout shows
    // the ACP value.
    EXPECT_EQ(v.row(15), row_of({{1, "Phase Detector Freq (kHz)"}, {33, "1000.000"}, {72, "--"}}));
    // These rows held junk from scribble, so blanks here prove that the draw clears the pane down
    // to row 18 and not just the rows it writes.
    for (int row = 16; row <= 18; ++row)
        EXPECT_EQ(v.row(row), blank);
    for (int row = 12; row <= 18; ++row) {
        for (int col = 1; col <= 80; ++col)
            ASSERT_EQ(v.bg(col, row), 1) << col << "," << row;
    }
    EXPECT_EQ(v.text(1, 11, 3), "###");  // nothing above the pane
    expect_colours(v, shared_colours);
    expect_colours(v, {{1, 15, 13}, {33, 15, 13}, {72, 15, 11}});
    // Drawing also stores the frequency it shows; pll2calc later divides by this stored value.
    EXPECT_EQ(v.p.s.pll2pdfreq, 1000.0);
    EXPECT_FALSE(v.con.cursor_visible());
}

TEST(Pll2Pane, EPMLayout) {
    VirtualProgram v;
    example(v.p.s, 1);
    scribble(v);
    pll2menu(v.p);
    EXPECT_EQ(v.row(12), title80);
    EXPECT_EQ(v.row(13), row_of({{1, "VCO Frequency (MHz) "},
                                 {33, "80.000"},
                                 {44, "Prescaler PA (0,1) VCO/1"},
                                 {72, "1"}}));
    EXPECT_EQ(
        v.row(14),
        row_of(
            {{1, "Refrnc Sel SA (0-3) REF"}, {33, "0"}, {44, "Count NA (0-4095) "}, {72, "80"}}));
    // ACP takes the right half of this row in EPM mode, which pushes the phase detector frequency
    // down to row 16. The dashes at column 33 mark the editor's empty cell.
    EXPECT_EQ(v.row(15), row_of({{33, "--"}, {44, "Chrgpmp plrty ACP (0,1) POS"}, {72, "0"}}));
    EXPECT_EQ(v.row(16), row_of({{1, "Phase Detector Freq (kHz)"}, {33, "1000.000"}}));
    EXPECT_EQ(v.row(17), blank);
    EXPECT_EQ(v.row(18), blank);
    expect_colours(v, shared_colours);
    expect_colours(v, {{33, 15, 11},
                       {44, 15, 11},
                       {58, 15, 14},
                       {68, 15, 10},
                       {72, 15, 11},
                       {1, 16, 13},
                       {33, 16, 13}});
}

// The second draw goes over the first with no clearing in between, so labels left from the EPM
// layout would show in rows 15 and 16. ACP must outlive the switch because the SA7025 layout hides
// it without resetting it.
TEST(Pll2Pane, SwitchingModesMovesRowsAndKeepsACP) {
    VirtualProgram v;
    example(v.p.s, 1);
    v.p.s.pll2acp = 1;
    pll2menu(v.p);
    EXPECT_EQ(v.text(68, 15, 3), "NEG");
    v.p.s.devmode = 0;
    pll2menu(v.p);
    EXPECT_EQ(v.text(1, 15, 25), "Phase Detector Freq (kHz)");
    // substr counts from 0, so 43 cuts at column 44, where the right half of the pane begins.
    EXPECT_EQ(v.row(15).substr(43), row_of({{72, "--"}}).substr(43));
    EXPECT_EQ(v.row(16), blank);
    EXPECT_EQ(v.p.s.pll2acp, 1);
}

// One changed setting and what it should do to a single stretch of the pane; set runs on top of
// the example settings.
struct FlagCase {
    const char* what;
    int16_t mode;
    void (*set)(State&);
    int column, row;
    std::string text;  // expected at (column, row)
    int fg;            // colour of its first cell
};

TEST(Pll2Pane, FlagsAndValueNames) {
    // The limits are inclusive: VCO 90 and NA 4095 pass, while 90.001 and 4096 are flagged. A bad
    // VCO keeps its number on show with ERROR beside it, whereas a bad SA, PA, NA or ACP has ERROR
    // in place of the number. The padding in the texts matters: it proves that no name or flag is
    // drawn in those cells.
    const std::vector<FlagCase> cases = {
        {"VCO 90 is in range", 0, [](State& s) { s.pll2vcofreq = 90.0; }, 21, 13,
         "            90.000  ", 15},
        {"VCO above 90 is flagged and shown", 0, [](State& s) { s.pll2vcofreq = 90.001; }, 21, 13,
         "ERROR       90.001  ", 12},
        {"negative VCO", 1, [](State& s) { s.pll2vcofreq = -1.0; }, 21, 13, "ERROR       -1.000  ",
         12},
        {"SA 2", 0, [](State& s) { s.pll2sa = 2; }, 21, 14, "REF/4       2       ", 10},
        {"SA 3", 1, [](State& s) { s.pll2sa = 3; }, 21, 14, "REF/8       3       ", 10},
        {"SA 4: ERROR in place, no name", 0, [](State& s) { s.pll2sa = 4; }, 21, 14,
         "            ERROR   ", 12},
        {"SA -1", 1, [](State& s) { s.pll2sa = -1; }, 33, 14, "ERROR   ", 12},
        {"PA 0", 0, [](State& s) { s.pll2pa = 0; }, 63, 13, "VCO/4    0      ", 10},
        {"PA 2: ERROR in place, no name", 1, [](State& s) { s.pll2pa = 2; }, 63, 13,
         "         ERROR  ", 12},
        {"NA 4095", 0, [](State& s) { s.pll2na = 4095; }, 72, 14, "4095   ", 11},
        {"NA 4096", 0, [](State& s) { s.pll2na = 4096; }, 72, 14, "ERROR  ", 12},
        {"NA negative", 1, [](State& s) { s.pll2na = -80; }, 72, 14, "ERROR  ", 12},
        {"ACP 1", 1, [](State& s) { s.pll2acp = 1; }, 68, 15, "NEG 1       ", 10},
        {"ACP 2: ERROR in place, no name", 1, [](State& s) { s.pll2acp = 2; }, 68, 15,
         "    ERROR    ", 12},
        {"ACP never shows in SA7025", 0, [](State& s) { s.pll2acp = 2; }, 44, 15,
         row_of({{72, "--"}}).substr(43), 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualProgram v;
        example(v.p.s, c.mode);
        c.set(v.p.s);
        pll2menu(v.p);
        EXPECT_EQ(v.text(c.column, c.row, static_cast<int>(c.text.size())), c.text);
        // Leading blanks say nothing about colour, so the colour is read at the first visible
        // character. For SA 4 that is 12 cells in, at column 21 + 12 = 33.
        const auto first = c.text.find_first_not_of(' ');
        EXPECT_EQ(v.fg(c.column + static_cast<int>(first), c.row), c.fg);
    }
}

// SA 2 divides by 4, so 10 MHz / 10 / 4 is 250 kHz. SA 4 has no divider, and the draw then leaves
// the stored frequency alone and shows it again, in either mode.
TEST(Pll2Pane, PhaseDetectorFrequencyFollowsSAAndKeepsItsValueOutsideRange) {
    VirtualProgram v;
    example(v.p.s, 0);
    v.p.s.pll2sa = 2;
    pll2menu(v.p);
    EXPECT_EQ(v.text(33, 15, 8), "250.000 ");
    v.p.s.pll2sa = 4;
    // With SA 2 still in force, NR 50 would give 50 kHz, so a recomputation could not pass
    // unnoticed.
    v.p.s.devnr = 50;  // would change it, were it recomputed
    pll2menu(v.p);
    EXPECT_EQ(v.text(33, 15, 8), "250.000 ");
    v.p.s.devmode = 1;
    pll2menu(v.p);
    EXPECT_EQ(v.text(33, 16, 8), "250.000 ");
    EXPECT_EQ(v.p.s.pll2pdfreq, 250.0);
}

// A division by NR 0 has no result: the stored frequency becomes NaN and the pane shows words
// instead of a number. pll2calc meets the same NaN and refuses to calculate.
TEST(Pll2Pane, NRZeroShowsAPlaceholderInBothModes) {
    for (int16_t mode : {int16_t{0}, int16_t{1}}) {
        VirtualProgram v;
        example(v.p.s, mode);
        v.p.s.devnr = 0;
        pll2menu(v.p);
        EXPECT_EQ(v.text(33, mode == 0 ? 15 : 16, 10), "no value  ") << "mode " << mode;
        EXPECT_TRUE(std::isnan(v.p.s.pll2pdfreq));
    }
}

TEST(Pll2Pane, AVCOTooLongForItsRowKeepsTheRowsBelowInPlace) {
    VirtualProgram v;
    example(v.p.s, 0);
    // Printed in full this takes more than 60 characters, and from column 33 it would run over the
    // end of the row. The labels checked below would then be shifted or overwritten.
    v.p.s.pll2vcofreq = 1e60;  // only a settings file can hold this
    pll2menu(v.p);
    EXPECT_EQ(v.text(21, 13, 5), "ERROR");
    EXPECT_EQ(v.text(1, 14, 23), "Refrnc Sel SA (0-3) REF");
    EXPECT_EQ(v.text(1, 15, 25), "Phase Detector Freq (kHz)");
    EXPECT_EQ(v.text(44, 14, 18), "Count NA (0-4095) ");
}

// A mode other than 0 and 1 has no layout of its own, and the draw must not touch the stored
// frequency either: 7.0 is a marker that no calculation here would give.
TEST(Pll2Pane, OtherModeDrawsOnlyTitleAndDashes) {
    VirtualProgram v;
    example(v.p.s, 2);
    v.p.s.pll2pdfreq = 7.0;
    scribble(v);
    pll2menu(v.p);
    EXPECT_EQ(v.row(12), title80);
    // The lone = has the title's colour 14. In modes 0 and 1 the first letter of the VCO label
    // stands in this cell.
    EXPECT_EQ(v.row(13), row_of({{1, "="}}));
    EXPECT_EQ(v.fg(1, 13), 14);
    EXPECT_EQ(v.row(14), blank);
    EXPECT_EQ(v.row(15), row_of({{72, "--"}}));
    EXPECT_EQ(v.p.s.pll2pdfreq, 7.0);
}

// The counter report in rows 7-14, captured while it waits for its key.
std::vector<std::string> report_of(VirtualProgram& v) {
    std::vector<std::string> seen;
    // The capture is queued ahead of the key, so it runs while pll2calc is waiting and the report
    // is complete. Element 0 is row 7 and element 11 is row 18.
    v.keys.then([&] {
        for (int row = 7; row <= 18; ++row)
            seen.push_back(v.row(row));
    });
    v.keys.type("x");
    pll2calc(v.p);
    EXPECT_TRUE(v.keys.script_done());
    return seen;
}

const std::string calc_title =
    "==================================PLL#2 CALC====================================";
const std::string rule(80, '=');

TEST(Pll2Calc, WorkedExampleReportAndStore) {
    VirtualProgram v;
    example(v.p.s, 0);
    // The example's own count equals the result, so it is changed first; otherwise a calculation
    // that stored nothing would pass.
    v.p.s.pll2na = 7;
    // pll2calc works from the stored pll2pdfreq, so the pane has to be drawn once before it to set
    // 1000 kHz.
    pll2menu(v.p);
    scribble(v);  // the report must cover what it uses and leave the rest
    const auto seen = report_of(v);
    ASSERT_EQ(seen.size(), 12u);
    EXPECT_EQ(seen[0], calc_title);
    EXPECT_EQ(seen[1], blank);
    EXPECT_EQ(seen[2], row_of({{1, "Calculated N-divisor = 80.000000"}}));
    EXPECT_EQ(seen[3], row_of({{1, "PLL#2 Counter Value = 80"}}));
    EXPECT_EQ(seen[4], blank);
    EXPECT_EQ(seen[5], row_of({{1, "Press any key to continue."}}));
    EXPECT_EQ(seen[6], rule);
    EXPECT_EQ(seen[7], blank);
    EXPECT_EQ(seen[8], std::string(80, '#'));  // rows 15-18 are not touched
    EXPECT_EQ(v.p.s.pll2na, 80);
    expect_colours(v, {{1, 7, 14}, {1, 9, 15}, {1, 10, 15}, {1, 12, 15}, {1, 13, 14}});
    for (int row = 7; row <= 14; ++row)
        EXPECT_EQ(v.bg(40, row), 6);
    EXPECT_EQ(v.bg(40, 15), 4);
}

// The count is stored only when the divisor is a whole number: 80.5 MHz / 1 / 1000 kHz is 80.5 and
// fails. A bad PA, a zero frequency and a frequency without a value are refused before any
// division, each with its own message. In all four cases the 7 set beforehand must survive.
TEST(Pll2Calc, FailureAndUnusableInputsKeepTheCount) {
    struct Case {
        const char* what;
        void (*set)(State&);
        std::vector<std::string> lines;  // rows 9 on
    };
    const std::vector<Case> cases = {
        {"80.5 MHz",
         [](State& s) { s.pll2vcofreq = 80.5; },
         {"Calculated N-divisor = 80.500000", "The values entered will not work!",
          "Re-check your channeling scheme.", "", "Press any key to continue.", rule}},
        {"PA 2",
         [](State& s) { s.pll2pa = 2; },
         {"PA must be 0 or 1: no N-divisor calculated.", "", "Press any key to continue.", rule}},
        {"reference 0",
         [](State& s) { s.devreffreq = 0.0; },
         {"The phase detector frequency is 0 kHz: no N-divisor calculated.", "",
          "Press any key to continue.", rule}},
        {"NR 0",
         [](State& s) { s.devnr = 0; },
         {"The phase detector frequency has no value (NR 0?): no N-divisor calculated.", "",
          "Press any key to continue.", rule}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualProgram v;
        example(v.p.s, 1);
        v.p.s.pll2na = 7;
        c.set(v.p.s);
        pll2menu(v.p);
        const auto seen = report_of(v);
        ASSERT_EQ(seen.size(), 12u);
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            // seen[2] is row 9, the first line under the title and the blank row.
            EXPECT_EQ(seen[2 + i], row_of({{1, c.lines[i]}})) << "row " << 9 + i;
        }
        EXPECT_EQ(v.p.s.pll2na, 7);
    }
}

// Extended cursor keys as the console delivers them.
const std::string up = std::string("\0H", 2);
// The explicit length is needed because the key starts with a zero byte; built from the bare
// literal, the string would end there and be empty.
const std::string down = std::string("\0P", 2);
const std::string right = std::string("\0M", 2);
const std::string left = std::string("\0K", 2);
const std::string esc = "\x1b";

// Runs the editor as F2 does, with the example settings drawn once before.
void edit(VirtualProgram& v, int16_t mode, const std::string& keys) {
    example(v.p.s, mode);
    // A count that none of the calculations in these tests gives, so finding 7 afterwards means
    // that nothing was stored.
    v.p.s.pll2na = 7;
    // This draw sets pll2pdfreq to 1000 kHz from the example. The scribble after it gives row 7
    // junk, so a report title found there later comes from the editor run.
    pll2menu(v.p);
    scribble(v);
    v.p.s.crntwin = 2;
    v.keys.type(keys);
    pll2(v.p);
    // Unused keys fail here. A script that ends in "x" thus also checks that a report waited for
    // that key.
    EXPECT_TRUE(v.keys.script_done());
    EXPECT_EQ(v.p.s.thisone, 0);
}

// The report's upper rows stay on the screen after the editor returns, since the pane is redrawn
// from row 12 down, so the title in row 7 tells whether a calculation ran.
bool report_shown(const VirtualProgram& v) {
    return v.row(7) == calc_title;
}

TEST(Pll2Editor, EscapeStraightAwayRedrawsAndCalculatesNothing) {
    VirtualProgram v;
    edit(v, 0, esc);
    EXPECT_EQ(v.row(12), title80);
    EXPECT_EQ(v.text(1, 7, 3), "###");
    EXPECT_EQ(v.p.s.pll2na, 7);
}

TEST(Pll2Editor, EveryCellInTabOrder) {
    // VCO, SA, the empty cell (33,4), PA, NA, ACP, then Escape and the
    // report's key.  85 MHz / 4 / 500 kHz is 42.5: the typed NA stays.
    VirtualProgram v;
    // In each cell the first Enter opens the entry, and the second stores it and moves on to the
    // next cell. The 9 goes into the empty cell and ends up in no setting.
    edit(v, 0, "\r85\r\r1\r\r9\r\r0\r\r123\r\r1\r" + esc + "x");
    const State& s = v.p.s;
    EXPECT_EQ(s.pll2vcofreq, 85.0);
    EXPECT_EQ(s.pll2sa, 1);
    EXPECT_EQ(s.pll2pa, 0);
    EXPECT_EQ(s.pll2na, 123);
    // SA 1 halves the 1000 kHz of the example, which gives the 500 kHz checked next.
    EXPECT_EQ(s.pll2acp, 1);  // taken in mode SA7025 too
    EXPECT_EQ(s.pll2pdfreq, 500.0);
    EXPECT_EQ(v.row(9), row_of({{1, "Calculated N-divisor = 42.500000"}}));
    EXPECT_EQ(v.text(72, 15, 5), "--   ");  // and not shown there
}

TEST(Pll2Editor, WhichEntriesRunTheCalculation) {
    struct Case {
        const char* what;
        std::string keys;
        int16_t na;
        bool report;
    };
    // VCO and PA feed the divisor, so entering either one leads to a calculation on leaving; NA
    // and ACP do not. PA 0 divides by 4, so 80 / 4 / 1 MHz gives 20. After NA the cursor is on
    // ACP: left goes to the empty cell, and down wraps round to VCO.
    const std::vector<Case> cases = {
        {"NA alone is stored as typed", right + down + "\r500\r" + esc, 500, false},
        {"NA, then a VCO that works", right + down + "\r500\r" + left + down + "\r80\r" + esc + "x",
         80, true},
        {"NA, then a VCO that does not",
         right + down + "\r500\r" + left + down + "\r80.5\r" + esc + "x", 500, true},
        // Two VCO entries, one calculation: a second would wait for a key the
        // script does not have.
        {"VCO twice", "\r40\r" + up + "\r80\r" + esc + "x", 80, true},
        {"PA alone", right + "\r0\r" + esc + "x", 20, true},
        {"Enter without typing stores nothing", "\r\r" + esc, 7, false},
        {"an emptied VCO cell stores 0", "\r5\b\r" + esc + "x", 0, true},
        {"the cell under SA holds nothing", down + down + "\r80\r" + esc, 7, false},
        {"ACP alone", right + down + down + "\r1\r" + esc, 7, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualProgram v;
        edit(v, 1, c.keys);
        EXPECT_EQ(v.p.s.pll2na, c.na);
        EXPECT_EQ(report_shown(v), c.report);
    }
}

TEST(Pll2Editor, SAOutOfRangeCalculatesWithTheOlderFrequency) {
    VirtualProgram v;
    // edit is not used here, because it redraws with SA 0 and would put the stored frequency back
    // to 1000 kHz.
    example(v.p.s, 0);
    v.p.s.pll2sa = 1;
    pll2menu(v.p);  // leaves 500 kHz behind
    v.p.s.crntwin = 2;
    // The entry is stored although 4 is out of range. The frequency stays at the 500 kHz of SA 1,
    // so the divisor is 80 MHz / 500 kHz = 160.
    v.keys.type(down + "\r4\r" + esc + "x");
    pll2(v.p);
    EXPECT_EQ(v.p.s.pll2sa, 4);
    EXPECT_EQ(v.p.s.pll2pdfreq, 500.0);
    EXPECT_EQ(v.row(9), row_of({{1, "Calculated N-divisor = 160.000000"}}));
    EXPECT_EQ(v.p.s.pll2na, 160);
}

}  // namespace
}  // namespace zrn
