// Field cursor navigation on the virtual console.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "ui/ui.h"

namespace zrn {
namespace {

using test::VirtualProgram;

// A main-pane editor's set-up: window, field rows 2 to 7, first cell.
void start_main_pane(VirtualProgram& v) {
    v.p.s.crntwin = 1;
    v.p.s.returnx = 33;
    // Field rows begin at 2, so 0 names no cell. The first case below expects such a call to open
    // the first row, 2, in the left column.
    v.p.s.returny = 0;
    v.con.set_window(1, 1, 80, 11);
}

// Reads up to the first NUL, so characters left behind the end of a shorter entry do not count.
std::string typed(const State& s) {
    return std::string(s.string.data());
}

// One walk to a cell. The next_x and next_y pair is not the opened cell but the one after it in
// Tab order, where the following call would start.
struct MoveCase {
    const char* name;
    uint16_t returnx, returny;  // where the call starts
    std::string keys;           // navigation keys before Enter, Enter
    int column, row;            // the cell that was opened
    uint16_t next_x, next_y;    // returnx, returny afterwards
};

class MovecursNavigation : public ::testing::TestWithParam<MoveCase> {};

TEST_P(MovecursNavigation, OpensTheCellTheKeysLeadTo) {
    const MoveCase& c = GetParam();
    VirtualProgram v;
    start_main_pane(v);
    v.p.s.returnx = c.returnx;
    v.p.s.returny = c.returny;
    // The first Enter opens the cell reached and the second closes it with nothing typed, which is
    // why every case expects outcome 2.
    v.keys.type(c.keys + "\r\r");
    EXPECT_EQ(movecurs(v.p, 2, 7), 2);
    EXPECT_EQ(v.p.s.thisone, 2);
    EXPECT_EQ(v.p.s.bye, 0);
    // Closing leaves the cursor on the opened cell, although returnx and returny have already
    // moved on to the next one.
    EXPECT_EQ(v.con.cursor_column(), c.column);
    EXPECT_EQ(v.con.cursor_row(), c.row);
    EXPECT_EQ(v.p.s.returnx, c.next_x);
    EXPECT_EQ(v.p.s.returny, c.next_y);
    EXPECT_FALSE(v.con.cursor_visible());
    EXPECT_TRUE(v.keys.script_done());
}

// An extended key arrives as a zero byte and then its scan code. The explicit length of 2 is
// needed because a string built from the bare literal would stop at the leading NUL and be empty.
const std::string ext_up = std::string("\0H", 2);
const std::string ext_down = std::string("\0P", 2);
const std::string ext_left = std::string("\0K", 2);
const std::string ext_right = std::string("\0M", 2);

// Up and Down wrap within their column, while Tab and the step after Enter run down the left
// column, then the right, then back to the start: after 33,7 comes 72,2 and after 72,7 comes 33,2.
// PPMH from 33,3 goes down to rows 4 and 5, across to column 72 and up to row 4, so 72,4 opens and
// 72,5 is next. The start column 50 counts as the right half.
INSTANTIATE_TEST_SUITE_P(
    Keys, MovecursNavigation,
    ::testing::Values(MoveCase{"StartsOnFirstLeftCell", 33, 0, "", 33, 2, 33, 3},
                      MoveCase{"StartsOnReturnCell", 72, 5, "", 72, 5, 72, 6},
                      MoveCase{"UpOnFirstRowWraps", 33, 0, ext_up, 33, 7, 72, 2},
                      MoveCase{"UpMovesUp", 72, 5, ext_up, 72, 4, 72, 5},
                      MoveCase{"DownOnLastRowWraps", 72, 7, ext_down, 72, 2, 72, 3},
                      MoveCase{"DownMovesDown", 33, 0, ext_down + ext_down, 33, 4, 33, 5},
                      MoveCase{"LeftSwapsColumns", 33, 4, ext_left, 72, 4, 72, 5},
                      MoveCase{"RightSwapsColumns", 72, 4, ext_right, 33, 4, 33, 5},
                      MoveCase{"TabMovesDown", 33, 3, "\t", 33, 4, 33, 5},
                      MoveCase{"TabOnLastLeftGoesToFirstRight", 33, 7, "\t", 72, 2, 72, 3},
                      MoveCase{"TabOnLastRightGoesToFirstLeft", 72, 7, "\t", 33, 2, 33, 3},
                      MoveCase{"EnterOnLastRightNextIsFirstLeft", 72, 7, "", 72, 7, 33, 2},
                      MoveCase{"EnterOnLastLeftNextIsFirstRight", 33, 7, "", 33, 7, 72, 2},
                      MoveCase{"PlainLettersActAsArrows", 33, 3, "PPMH", 72, 4, 72, 5},
                      MoveCase{"OtherKeysDoNothing", 33, 3, std::string("x\0;5", 4), 33, 3, 33, 4},
                      // A start column that is no cell still counts by its half.
                      MoveCase{"ColumnTakenByItsHalf", 50, 3, ext_down, 72, 4, 72, 5}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Leaving is told in three ways: the result and thisone are 0, and bye is set to 1. The Down key
// pressed before Escape moves the cursor but not the stored start cell.
TEST(Movecurs, EscapeWhileNavigatingLeaves) {
    VirtualProgram v;
    start_main_pane(v);
    v.keys.type(ext_down + "\x1b");
    EXPECT_EQ(movecurs(v.p, 2, 7), 0);
    EXPECT_EQ(v.p.s.thisone, 0);
    EXPECT_EQ(v.p.s.bye, 1);
    EXPECT_EQ(v.p.s.returny, 0);  // nothing was typed, the next cell is unchanged
    EXPECT_FALSE(v.con.cursor_visible());
}

TEST(Movecurs, NavigationShowsTheCursorOnTheCell) {
    VirtualProgram v;
    start_main_pane(v);
    v.keys.type(ext_right);
    // Looked at from inside the key script, while movecurs still waits for input, because the
    // cursor is hidden again once it returns.
    v.keys.then([&] {
        EXPECT_TRUE(v.con.cursor_visible());
        EXPECT_EQ(v.con.cursor_column(), 72);
        EXPECT_EQ(v.con.cursor_row(), 2);
    });
    v.keys.type("\x1b");
    movecurs(v.p, 2, 7);
}

// Outcome 1 means that at least one character was taken, even if it was erased later; 2 means
// Enter came at once.
struct TypingCase {
    const char* name;
    std::string keys;  // after the opening Enter, ending with Enter
    uint16_t outcome;
    std::string text;   // what string holds
    std::string shown;  // the 8 cells of the box afterwards
};

class MovecursTyping : public ::testing::TestWithParam<TypingCase> {};

TEST_P(MovecursTyping, CollectsDigitsAndPoints) {
    const TypingCase& c = GetParam();
    VirtualProgram v;
    start_main_pane(v);
    // Old text put in string beforehand shows whether a call replaces it. The copy brings no NUL
    // of its own and relies on the one already in the array.
    const std::string before = "77.7";
    std::copy(before.begin(), before.end(), v.p.s.string.begin());
    v.keys.type("\r" + c.keys);
    EXPECT_EQ(movecurs(v.p, 2, 7), c.outcome);
    EXPECT_EQ(typed(v.p.s), c.text);
    EXPECT_EQ(v.text(33, 2, 8), c.shown);
    EXPECT_EQ(v.p.s.bye, 0);
}

// In 12, Backspace, 3 the 2 is erased and 13 remains. The box holds 8 characters, so the ninth is
// dropped. The literal with Escape is split because \x1b followed directly by 2 would be read as
// one longer hex escape, and the one with a NUL inside needs its length, 7, given.
INSTANTIATE_TEST_SUITE_P(
    Keys, MovecursTyping,
    ::testing::Values(TypingCase{"Value", "900.025\r", 1, "900.025", "900.025 "},
                      TypingCase{"NinthCharacterIgnored", "123456789\r", 1, "12345678", "12345678"},
                      TypingCase{"BackspaceErases", "12\b3\r", 1, "13", "13      "},
                      // A character was taken, so the empty text counts as typed.
                      TypingCase{"TypedThenErased", "5\b\r", 1, "", "        "},
                      TypingCase{"BackspaceOnEmptyThenDigits", "\b\b42\r", 1, "42", "42      "},
                      TypingCase{"EscapeIgnoredWhileTyping",
                                 "1\x1b"
                                 "2\r",
                                 1, "12", "12      "},
                      TypingCase{"OtherBytesIgnored", std::string("a-\0H,3\r", 7), 1, "3",
                                 "3       "},
                      TypingCase{"PointsTakenAsTyped", "1.2.3\r", 1, "1.2.3", "1.2.3   "},
                      // Enter at once: the text of the last typing stays, unused.
                      TypingCase{"EnterAtOnceKeepsOldText", "\r", 2, "77.7", "        "}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Movecurs, CellTurnsIntoALightGreyBoxWithBlackText) {
    VirtualProgram v;
    start_main_pane(v);
    v.p.s.returnx = 72;
    v.p.s.returny = 6;
    v.keys.type("\r12\r");
    movecurs(v.p, 2, 7);
    // Eight cells from column 72 end at 79, so column 80 must keep its black background.
    for (int column = 72; column < 80; ++column)
        EXPECT_EQ(v.bg(column, 6), 7) << column;
    EXPECT_EQ(v.fg(72, 6), 0);
    EXPECT_EQ(v.fg(73, 6), 0);
    EXPECT_EQ(v.bg(80, 6), 0);  // only 8 cells
    EXPECT_EQ(v.text(72, 6, 8), "12      ");
}

TEST(Movecurs, CursorWaitsInTheBoxWhileTyping) {
    VirtualProgram v;
    start_main_pane(v);
    v.keys.type("\r9");
    v.keys.then([&] {
        EXPECT_TRUE(v.con.cursor_visible());
        // One digit typed in the box that starts at column 33 puts the cursor at 34.
        EXPECT_EQ(v.con.cursor_column(), 34);
        EXPECT_EQ(v.con.cursor_row(), 2);
    });
    v.keys.type("\r");
    movecurs(v.p, 2, 7);
}

// Whatever the help bars leave, typing ends in the pane's window, whose
// top-left corner is that of the pane.
TEST(Movecurs, ReturnsInThePanesWindow) {
    struct Pane {
        uint16_t crntwin;
        int left, top, right, bottom;
        uint16_t first, last;
    };
    // The first and last field rows count from the top of the pane's window, not of the screen.
    for (const Pane& pane :
         {Pane{1, 1, 1, 80, 8, 2, 7}, Pane{2, 1, 12, 80, 18, 2, 4}, Pane{4, 1, 19, 80, 24, 2, 5}}) {
        VirtualProgram v;
        v.p.s.crntwin = pane.crntwin;
        v.p.s.returnx = 72;
        v.p.s.returny = pane.last;
        v.con.set_window(pane.left, pane.top, pane.right, pane.bottom);
        // Up is pressed after the cell is open, so it must not move: the 4 lands in the last row.
        // That cell is the last in Tab order, so the next one is the first on the left.
        v.keys.type("\r" + ext_up + "4\r");
        EXPECT_EQ(movecurs(v.p, pane.first, pane.last), 1);
        EXPECT_EQ(v.con.window_top(), pane.top) << pane.crntwin;
        EXPECT_EQ(v.con.window_bottom(), pane.bottom) << pane.crntwin;
        EXPECT_EQ(v.con.cursor_column(), 72);
        EXPECT_EQ(v.con.cursor_row(), pane.last);
        // Text is read by screen row, the cursor by window row. For the pane with top 12 and last
        // row 4 that is screen row 12 + 4 - 1 = 15.
        EXPECT_EQ(v.text(72, pane.top + pane.last - 1, 2), "4 ") << pane.crntwin;
        EXPECT_EQ(v.p.s.returnx, 33);
        EXPECT_EQ(v.p.s.returny, pane.first);
    }
}

TEST(Movecurs, SuccessiveCallsFollowTabOrder) {
    VirtualProgram v;
    start_main_pane(v);
    // The first call uses up Enter, 1, Enter and the second the remaining two Enters. Only returnx
    // and returny carry the position from one call to the next.
    v.keys.type("\r1\r\r\r");
    EXPECT_EQ(movecurs(v.p, 2, 7), 1);
    EXPECT_EQ(v.con.cursor_row(), 2);
    EXPECT_EQ(movecurs(v.p, 2, 7), 2);
    EXPECT_EQ(v.con.cursor_row(), 3);
    EXPECT_EQ(v.p.s.returny, 4);
}

// The entry bar while a cell is typed, the editing bar once it is closed.
TEST(Movecurs, HelpBarsFollowTheTyping) {
    VirtualProgram v;
    start_main_pane(v);
    help2men(v.p);
    // Set again after the bar is drawn, so that the field rows count from the top of the main
    // pane.
    v.con.set_window(1, 1, 80, 11);
    v.keys.type("\r");
    // The two bars use opposite rows: the entry bar leaves 24 blank and writes on 25, the editing
    // bar writes on 24 and blanks 25. Checking both rows shows that no text of the other bar
    // remains.
    v.keys.then([&] {
        EXPECT_EQ(v.row(24), std::string(80, ' '));
        EXPECT_EQ(v.text(1, 25, 32), "ENTER NEW DATA AND PRESS 'ENTER'");
        EXPECT_EQ(v.bg(80, 24), 7);
        EXPECT_TRUE(v.con.cursor_visible());
    });
    v.keys.type("1\r");
    EXPECT_EQ(movecurs(v.p, 2, 7), 1);
    EXPECT_EQ(v.text(1, 24, 17), " ARROW & TAB KEYS");
    EXPECT_EQ(v.row(25), std::string(80, ' '));
    EXPECT_EQ(v.bg(80, 25), 7);
    EXPECT_EQ(v.text(33, 2, 8), "1       ");
}

}  // namespace
}  // namespace zrn
