// The text console on its cell grid: windows, printing, scrolling, keys.
#include <gtest/gtest.h>

#include "harness.h"

namespace zrn {
namespace {

using test::VirtualProgram;

struct PrintCase {
    const char* name;
    int left, top, right, bottom;  // window
    int start_col, start_row;      // cursor before printing, in the window
    const char* text;
    int end_col, end_row;  // cursor after, in the window
};

TEST(Console, CursorMovesByControlCharactersWrapAndScroll) {
    const std::string full_row(80, '=');
    const PrintCase cases[] = {
        {"plain text advances", 1, 1, 80, 25, 1, 1, "abc", 4, 1},
        {"newline keeps the column", 1, 1, 80, 25, 5, 3, "\n", 5, 4},
        {"return goes to column 1", 1, 1, 80, 25, 5, 3, "\r", 1, 3},
        {"backspace steps left", 1, 1, 80, 25, 5, 3, "\b", 4, 3},
        {"backspace stops at column 1", 1, 1, 80, 25, 1, 3, "\b\b", 1, 3},
        {"full row wraps at once", 1, 1, 80, 25, 1, 1, full_row.c_str(), 1, 2},
        {"narrow window wraps at its edge", 72, 23, 80, 23, 1, 1, "Unlocked", 9, 1},
        {"message starting with newline-return", 1, 7, 80, 18, 10, 2, "\n\rHi", 3, 3},
        {"newline on the last row scrolls", 1, 7, 80, 18, 3, 12, "\n", 3, 12},
    };
    for (const auto& c : cases) {
        VirtualProgram v;
        v.con.set_window(c.left, c.top, c.right, c.bottom);
        v.con.move_cursor(c.start_col, c.start_row);
        v.con.print("%s", c.text);
        EXPECT_EQ(v.con.cursor_column(), c.end_col) << c.name;
        EXPECT_EQ(v.con.cursor_row(), c.end_row) << c.name;
    }
}

TEST(Console, PrintsInCurrentColoursInsideTheWindow) {
    VirtualProgram v;
    v.con.set_window(10, 5, 20, 6);
    v.con.set_text_colour(14);
    v.con.set_background_colour(1);
    v.con.print("%-8.3f|%d", 900.0, -5);
    EXPECT_EQ(v.text(10, 5, 11), "900.000 |-5");
    EXPECT_EQ(v.fg(10, 5), 14);
    EXPECT_EQ(v.bg(10, 5), 1);
    // Nothing outside the window was touched.
    EXPECT_EQ(v.text(9, 5, 1), " ");
    EXPECT_EQ(v.bg(9, 5), 0);
}

TEST(Console, ScrollMovesRowsUpAndBlanksLastRowInCurrentColours) {
    VirtualProgram v;
    v.con.set_window(1, 7, 80, 9);
    v.con.set_background_colour(6);
    v.con.print("one\n\rtwo\n\rthree");
    v.con.set_background_colour(4);
    v.con.print("\n\rfour");
    EXPECT_EQ(v.text(1, 7, 5), "two  ");
    EXPECT_EQ(v.text(1, 8, 5), "three");
    EXPECT_EQ(v.text(1, 9, 5), "four ");
    EXPECT_EQ(v.bg(80, 9), 4);  // the new row is blanked in the colours of the moment
    EXPECT_EQ(v.bg(1, 8), 6);
    EXPECT_EQ(v.text(1, 10, 3), "   ");  // below the window: untouched
    EXPECT_EQ(v.bg(1, 10), 0);
}

TEST(Console, WritingTheLastCellOfTheWindowScrolls) {
    VirtualProgram v;
    v.con.set_window(1, 24, 80, 25);
    v.con.move_cursor(1, 2);
    v.con.print("%s", std::string(80, 'x').c_str());
    EXPECT_EQ(v.text(1, 24, 3), "xxx");
    EXPECT_EQ(v.text(1, 25, 3), "   ");
    EXPECT_EQ(v.con.cursor_row(), 2);
}

TEST(Console, ClearWindowAndClearToEndOfLine) {
    VirtualProgram v;
    v.con.print("%s", std::string(80 * 3, '#').c_str());
    v.con.set_window(11, 2, 20, 3);
    v.con.set_background_colour(7);
    v.con.clear_window();
    EXPECT_EQ(v.row(2), std::string(10, '#') + std::string(10, ' ') + std::string(60, '#'));
    EXPECT_EQ(v.bg(11, 3), 7);
    EXPECT_EQ(v.con.cursor_column(), 1);
    v.con.set_window(1, 1, 80, 25);
    v.con.move_cursor(75, 1);
    v.con.set_background_colour(1);
    v.con.clear_to_end_of_line();
    EXPECT_EQ(v.row(1), std::string(74, '#') + std::string(6, ' '));
    EXPECT_EQ(v.bg(80, 1), 1);
    EXPECT_EQ(v.con.cursor_column(), 75);  // the cursor stays
}

TEST(Console, OutOfRangeWindowsAndCursorMovesAreIgnored) {
    VirtualProgram v;
    v.con.set_window(1, 7, 80, 18);
    v.con.move_cursor(4, 5);
    v.con.set_window(0, 1, 80, 25);  // left below 1
    v.con.set_window(1, 1, 81, 25);  // right past the screen
    v.con.set_window(10, 5, 9, 6);   // left after right
    EXPECT_EQ(v.con.window_top(), 7);
    EXPECT_EQ(v.con.cursor_column(), 4);
    v.con.move_cursor(81, 1);
    v.con.move_cursor(1, 13);  // the window has 12 rows
    v.con.move_cursor(0, 1);
    EXPECT_EQ(v.con.cursor_column(), 4);
    EXPECT_EQ(v.con.cursor_row(), 5);
}

TEST(Console, ExtendedKeysArriveAsTwoBytesAndKeyWaitingConsumesNothing) {
    VirtualProgram v;
    v.keys.type_extended(key::f5);
    v.keys.type("a");
    EXPECT_TRUE(v.con.key_waiting());
    EXPECT_TRUE(v.con.key_waiting());
    EXPECT_EQ(v.con.read_key(), 0);
    EXPECT_EQ(v.con.read_key(), key::f5);
    EXPECT_EQ(v.con.read_key_with_echo(), 'a');
    EXPECT_EQ(v.text(1, 1, 1), "a");
    EXPECT_FALSE(v.con.key_waiting());
    EXPECT_THROW(v.con.read_key(), EndOfInput);
    EXPECT_THROW(v.con.wait_for_key(1), EndOfInput);
}

TEST(Console, WaitsAdvanceTheClock) {
    VirtualProgram v;
    v.con.wait_milliseconds(1200);
    v.con.wait_milliseconds(-5);
    EXPECT_EQ(v.clock.now_us(), 1'200'000);
}

TEST(Console, ReadWordTakesOneWordAndKeepsTheRestOfTheLine) {
    VirtualProgram v;
    v.keys.type("\r  \t\rfirst.cfg second.cfg\r");
    EXPECT_EQ(v.con.read_word(), "first.cfg");
    EXPECT_EQ(v.text(1, 3, 20), "first.cfg second.cfg");  // echoed as typed
    EXPECT_EQ(v.con.read_word(), "second.cfg");           // from the same line, without waiting
    EXPECT_TRUE(v.keys.script_done());
}

TEST(Console, ReadWordEditsWithBackspaceAndIgnoresFunctionKeys) {
    VirtualProgram v;
    v.keys.type("abx\b");
    v.keys.type_extended(key::f1);
    v.keys.type("c\b\bz\r");
    EXPECT_EQ(v.con.read_word(), "az");
    EXPECT_EQ(v.text(1, 1, 4), "az  ");
}

TEST(Console, ReadWordGivesEmptyOnEscapeOrEndOfInput) {
    VirtualProgram v;
    v.keys.type("abc\x1b");
    EXPECT_EQ(v.con.read_word(), "");
    v.keys.type("def");  // no Enter before the input ends
    EXPECT_EQ(v.con.read_word(), "");
}

TEST(Console, ReadWordKeepsLongNamesUpToItsLimit) {
    VirtualProgram v;
    const std::string name(300, 'n');
    v.keys.type(name + "\r");
    EXPECT_EQ(v.con.read_word(), name.substr(0, Console::max_line));
}

TEST(Console, PresentsOnlyWhenSomethingChanged) {
    VirtualProgram v;
    v.con.present();
    const int first = v.keys.presents();
    v.con.present();
    v.con.key_waiting();
    EXPECT_EQ(v.keys.presents(), first);
    v.con.print("x");
    v.con.present();
    EXPECT_EQ(v.keys.presents(), first + 1);
}

}  // namespace
}  // namespace zrn
