// The device pane and its editor on the virtual console.
#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <utility>
#include <vector>

#include "harness.h"
#include "ui/ui.h"

namespace zrn {
namespace {

using test::row_of;
using test::VirtualProgram;

// Gives the device block settings that are all in range, so the pane shows no ERROR flag. Other
// State fields are left alone, and a test that needs a special value must set it after this call.
void example(State& s) {
    s.devem = 1;
    s.devea = 1;
    s.devmode = 1;
    s.devt = 0;
    s.devreffreq = 10.0;
    s.devnr = 10;
    s.devlong = 0;
}

// Junk over rows 19-24 (the lock indicator's cell too), in other colours.
void scribble(VirtualProgram& v) {
    v.con.set_window(1, 19, 80, 24);
    v.con.set_background_colour(4);
    v.con.set_text_colour(2);
    for (int row = 1; row <= 6; ++row) {
        v.con.move_cursor(1, row);
        // The sixth row gets one character fewer because filling the last cell of a window scrolls
        // it, which would push the junk up a row. The five rows above may fill all 80 cells: the
        // cursor just wraps to the next row.
        v.con.print("%s", std::string(row == 6 ? 79 : 80, '#').c_str());
    }
}

// The junk goes down before the pane is drawn, so any cell that devmenu fails to overwrite shows
// up as a '#' or a wrong colour.
TEST(DevicePane, Layout) {
    VirtualProgram v;
    example(v.p.s);
    scribble(v);
    devmenu(v.p);
    EXPECT_EQ(v.row(19),
              "==================================Device========================================");
    // Each pair is a screen column, counted from 1, and the text starting there. The comparison
    // covers the full row, so the gaps between the texts have to be blank.
    EXPECT_EQ(v.row(20), row_of({{1, "Main Divider Enbl EM (0,1) ON"},
                                 {33, "1"},
                                 {44, "Refrnc Freq (MHz) (0-30) "},
                                 {72, "10.000"}}));
    EXPECT_EQ(v.row(21), row_of({{1, "Aux Divider Enbl EA (0,1) ON"},
                                 {33, "1"},
                                 {44, "Reference Count NR (0-4095) "},
                                 {72, "10"}}));
    EXPECT_EQ(v.row(22), row_of({{1, "Device Mode ALT (0,1) EPM"},
                                 {33, "1"},
                                 {44, "A-word mode LONG (0,1) 24"},
                                 {72, "0"}}));
    // The lock indicator's cell is blanked too; the command loop fills it.
    EXPECT_EQ(v.row(23),
              row_of({{1, "Device Test T (0-3) "}, {33, "0"}, {44, "Synthesizer Status"}}));
    // Row 24 lies just below the pane, so its junk must survive.
    EXPECT_EQ(v.text(1, 24, 3), "###");
    for (int row = 19; row <= 23; ++row) {
        for (int col = 1; col <= 80; ++col)
            ASSERT_EQ(v.bg(col, row), 1) << col << "," << row;
    }
    // Each entry is column, row, foreground colour, in screen coordinates. The loop below unpacks
    // them in that order.
    const std::vector<std::array<int, 3>> colours = {
        {1, 19, 14},  {1, 20, 11},  {19, 20, 14}, {28, 20, 10}, {33, 20, 11}, {44, 20, 15},
        {62, 20, 14}, {72, 20, 15}, {1, 21, 11},  {27, 21, 10}, {44, 21, 11}, {60, 21, 14},
        {72, 21, 11}, {13, 22, 14}, {23, 22, 10}, {44, 22, 11}, {56, 22, 14}, {67, 22, 10},
        {72, 22, 11}, {1, 23, 11},  {13, 23, 14}, {33, 23, 11}, {44, 23, 13},
    };
    for (const auto& [column, row, fg] : colours) {
        EXPECT_EQ(v.fg(column, row), fg) << "at " << column << "," << row;
    }
    EXPECT_FALSE(v.con.cursor_visible());
    EXPECT_EQ(v.con.window_top(), 19);
    EXPECT_EQ(v.con.window_bottom(), 23);
    // The cursor is relative to the window: row 5 of a window that starts at row 19 is screen row
    // 23. It is therefore left at the start of the lock indicator's cell.
    EXPECT_EQ(v.con.cursor_column(), 72);
    EXPECT_EQ(v.con.cursor_row(), 5);
}

// The length of the text decides how many cells are compared, so trailing blanks in a case also
// check that nothing is left behind the value. The setters are plain function pointers, so their
// lambdas cannot capture anything.
struct FlagCase {
    const char* what;
    void (*set)(State&);
    int column, row;
    std::string text;  // expected at (column, row)
    int fg;            // colour of its first character
};

TEST(DevicePane, FlagsAndValueNames) {
    // The inner blanks pin the value's column. For EM the flag starts at column 28 and fills five
    // cells, so "OFF  0" and "ERROR2" both put the value at column 33. For NR, text starting at
    // column 60 has its value twelve cells on, at 72.
    const std::vector<FlagCase> cases = {
        {"EM 0", [](State& s) { s.devem = 0; }, 28, 20, "OFF  0", 10},
        {"EM 2: flagged, value shown", [](State& s) { s.devem = 2; }, 28, 20, "ERROR2", 12},
        {"EA -1", [](State& s) { s.devea = -1; }, 27, 21, "ERROR -1", 12},
        {"ALT 0", [](State& s) { s.devmode = 0; }, 23, 22, "SA7025    0", 10},
        {"ALT 2", [](State& s) { s.devmode = 2; }, 23, 22, "ERROR     2", 12},
        {"T 3", [](State& s) { s.devt = 3; }, 33, 23, "3       ", 11},
        {"T 4: ERROR in place, no value", [](State& s) { s.devt = 4; }, 33, 23, "ERROR   ", 12},
        {"T -1", [](State& s) { s.devt = -1; }, 33, 23, "ERROR   ", 12},
        {"reference 30 is in range", [](State& s) { s.devreffreq = 30.0; }, 62, 20,
         "(0-30)    30.000  ", 14},
        {"reference above 30", [](State& s) { s.devreffreq = 30.001; }, 62, 20,
         "ERROR     30.001  ", 12},
        {"negative reference", [](State& s) { s.devreffreq = -0.5; }, 62, 20, "ERROR     -0.500  ",
         12},
        {"NR 4095", [](State& s) { s.devnr = 4095; }, 60, 21, "NR (0-4095) 4095    ", 14},
        {"NR 4096", [](State& s) { s.devnr = 4096; }, 60, 21, "NR ERROR    4096    ", 14},
        {"NR -1", [](State& s) { s.devnr = -1; }, 63, 21, "ERROR    -1      ", 12},
        {"NR 0 is not flagged", [](State& s) { s.devnr = 0; }, 60, 21, "NR (0-4095) 0", 14},
        {"LONG 1", [](State& s) { s.devlong = 1; }, 67, 22, "32   1", 10},
        {"LONG 2", [](State& s) { s.devlong = 2; }, 67, 22, "ERROR2", 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualProgram v;
        // The valid settings come first and the case then changes one of them; the other way
        // round, example() would overwrite the case.
        example(v.p.s);
        c.set(v.p.s);
        devmenu(v.p);
        EXPECT_EQ(v.text(c.column, c.row, static_cast<int>(c.text.size())), c.text);
        EXPECT_EQ(v.fg(c.column, c.row), c.fg);
    }
    // The flags of the reference frequency and NR stand clear of the values.
    VirtualProgram v;
    example(v.p.s);
    v.p.s.devreffreq = 31.0;
    v.p.s.devnr = 5000;
    devmenu(v.p);
    EXPECT_EQ(v.fg(63, 21), 12);
    EXPECT_EQ(v.fg(72, 20), 15);
    EXPECT_EQ(v.fg(72, 21), 11);
}

// An extended key is a zero byte followed by its code. The length is passed explicitly because a
// string built from the bare literal would end at the zero byte.
const std::string up = std::string("\0H", 2);
const std::string right = std::string("\0M", 2);
const std::string esc = "\x1b";

void start_editor(VirtualProgram& v) {
    example(v.p.s);
    devmenu(v.p);
    v.p.s.crntwin = 4;
}

TEST(DeviceEditor, EscapeStraightAwayDrawsNothing) {
    VirtualProgram v;
    start_editor(v);
    // Junk covers the pane that start_editor has just drawn, so a redraw by the editor would be
    // visible.
    scribble(v);
    v.keys.type(esc);
    device(v.p);
    EXPECT_EQ(v.text(1, 19, 3), "###");
    EXPECT_EQ(v.p.s.thisone, 0);
    EXPECT_TRUE(v.keys.script_done());
}

// Each cell takes Enter to open it, the new value, and Enter to store it. No arrow keys are typed,
// so the test relies on the selection moving on by itself: down the left column, then down the
// right one.
TEST(DeviceEditor, EveryCellInTabOrderAndEachEntryShowsAtOnce) {
    VirtualProgram v;
    start_editor(v);
    v.p.s.pll2na = 80;
    std::vector<std::string> seen;
    auto look = [&](int column, int row, int len) {
        // The callback runs when the script reaches it, while device() is still running, so it
        // sees the screen between two entries. The position is captured by value because look()
        // has returned by then.
        v.keys.then([&v, &seen, column, row, len] { seen.push_back(v.text(column, row, len)); });
    };
    v.keys.type("\r0\r");
    look(28, 20, 6);
    v.keys.type("\r0\r");
    v.keys.type("\r2\r");
    look(23, 22, 11);
    v.keys.type("\r4\r");
    look(33, 23, 8);
    v.keys.type("\r12.5\r");
    // 65600 - 65536 = 64, which is within 0-4095, so the pane shows the range and no ERROR.
    v.keys.type("\r65600\r");
    look(60, 21, 16);
    v.keys.type("\r1\r");
    v.keys.type("\r9\r");  // the lock indicator's cell holds no setting
    v.keys.type(esc);
    device(v.p);
    EXPECT_EQ(seen,
              (std::vector<std::string>{"OFF  0", "ERROR     2", "ERROR   ", "NR (0-4095) 64  "}));
    const State& s = v.p.s;
    EXPECT_EQ(s.devem, 0);
    EXPECT_EQ(s.devea, 0);
    EXPECT_EQ(s.devmode, 2);
    EXPECT_EQ(s.devt, 4);
    EXPECT_EQ(s.devreffreq, 12.5);
    EXPECT_EQ(s.devnr, 64);  // 65600 keeps its low 16 bits
    EXPECT_EQ(s.devlong, 1);
    EXPECT_EQ(s.pll2na, 80);  // no counter is worked out here
    EXPECT_EQ(v.text(67, 22, 6), "32   1");
    EXPECT_TRUE(v.keys.script_done());
}

TEST(DeviceEditor, EnterOnTheStatusCellRedrawsAndBlanksTheIndicator) {
    VirtualProgram v;
    start_editor(v);
    v.con.set_window(72, 23, 80, 23);
    // Eight characters fit the nine cells of this one-row window; a ninth would scroll the text
    // away.
    v.con.print("Unlocked");
    const State before = v.p.s;
    std::string indicator;
    // Right goes from the first cell to the reference frequency, and Up from that top row wraps
    // round to the status cell at the bottom. The two Enters open the cell and leave it with
    // nothing typed.
    v.keys.type(right + up + "\r\r");
    v.keys.then([&] { indicator = v.text(72, 23, 9); });
    v.keys.type(esc);
    device(v.p);
    EXPECT_EQ(indicator, "         ");
    EXPECT_EQ(v.p.s.devnr, before.devnr);
    EXPECT_EQ(v.p.s.devlong, before.devlong);
}

// Every setting of both loops and the device, for comparing whole states.
auto settings(const State& s) {
    // make_tuple copies the values, so a result kept from before an edit does not follow later
    // changes to the State. A setting missing from this list would go uncompared.
    return std::make_tuple(s.pll1vcofreq, s.pll1nf, s.pll1fmod, s.pll1n, s.pll1nm1, s.pll1nm2,
                           s.pll1nm3, s.pll1pr, s.pll1sm, s.pll1cn, s.pll1cl, s.pll1ck, s.pll1g,
                           s.pll1mcp, s.pll1strobe, s.pll2vcofreq, s.pll2sa, s.pll2na, s.pll2pa,
                           s.pll2acp, s.devem, s.devea, s.devmode, s.devt, s.devreffreq, s.devnr,
                           s.devlong);
}

TEST(DeviceEditor, SwitchingTheModeAndBackKeepsEverySetting) {
    VirtualProgram v;
    State& s = v.p.s;
    example(s);
    s.pll1vcofreq = 900.025;
    s.pll1nf = 5;
    s.pll1fmod = 16;
    s.pll1n = 900;
    s.pll1nm1 = 4000;
    s.pll1nm2 = 300;
    s.pll1nm3 = 20;
    s.pll1pr = 2;
    s.pll1sm = 3;
    s.pll1cn = 128;
    s.pll1cl = 2;
    s.pll1ck = 7;
    s.pll1g = 4;
    s.pll1mcp = 1;
    s.pll1strobe = 100;
    s.pll2vcofreq = 80.0;
    s.pll2sa = 2;
    s.pll2na = 80;
    s.pll2pa = 1;
    s.pll2acp = 1;
    const auto before = settings(s);
    s.crntwin = 4;
    pll2menu(v.p);
    // Taken with ALT at 1, as the reference for the redraw after the mode has been switched back.
    const std::string epm_row = v.row(15);
    // ALT is the third cell: Down twice from the first.
    const std::string to_alt = std::string("\0P\0P", 4);
    // The same keys serve both visits, which works because each call of device() starts at the
    // first cell.
    v.keys.type(to_alt + "\r0\r" + esc);
    device(v.p);
    EXPECT_EQ(s.devmode, 0);
    pll2menu(v.p);
    // Mode 0 hides the ACP value behind dashes on the pane, while the stored pll2acp must stay 1
    // for the comparison of settings below to hold.
    EXPECT_EQ(v.text(72, 15, 5), "--   ");
    v.keys.type(to_alt + "\r1\r" + esc);
    device(v.p);
    EXPECT_EQ(settings(s), before);
    pll2menu(v.p);
    EXPECT_EQ(v.row(15), epm_row);  // ACP shows again, as it was
}

}  // namespace
}  // namespace zrn
