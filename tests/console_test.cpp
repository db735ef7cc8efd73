// The text console on its cell grid: windows, printing, scrolling, keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "platform/terminal/terminal.h"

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

std::string repeated(const std::string& s, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += s;
    return out;
}

// A line is taken whole or refused whole: never cut to a shorter name.
TEST(Console, ReadWordRefusesALineLongerThanItsLimit) {
    const std::string fits(Console::max_line, 'n');
    struct Case {
        const char* what;
        std::string typed;
        std::optional<std::string> word;
    };
    const Case cases[] = {
        {"at the limit", fits + "\r", fits},
        {"one past it", fits + "n\r", std::nullopt},
        {"one past it, then one Backspace", fits + "n\b\r", fits},
        {"far past it, Backspace cannot mend it",
         std::string(5000, 'n') + std::string(4800, '\b') + "\r", std::nullopt},
        {"the limit counts bytes: 128 + 64 x 2",
         std::string(128, 'a') + repeated("\xC3\xA9", 64) + "\r", std::nullopt},
    };
    for (const Case& c : cases) {
        VirtualProgram v;
        v.keys.type(c.typed);
        v.keys.type("next.cfg\r");
        EXPECT_EQ(v.con.read_word(), c.word) << c.what;
        // Nothing of a refused line is left to answer the next prompt.
        EXPECT_EQ(v.con.read_word(), "next.cfg") << c.what;
    }
}

// Every byte typed is kept; a UTF-8 character takes one cell on the screen
// and goes with one Backspace.
TEST(Console, ReadWordKeepsUtf8AndEditsItACharacterAtATime) {
    VirtualProgram v;
    v.keys.type("caf\xC3\xA9\xE2\x82\xAC\b.cfg\r");
    EXPECT_EQ(v.con.read_word(), "caf\xC3\xA9.cfg");
    EXPECT_EQ(v.text(1, 1, 10), "caf\xC3.cfg  ");

    VirtualProgram latin1;  // a terminal in another encoding: bytes kept as they come
    latin1.keys.type(
        "\xA9"
        "caf\xE9.cfg\r");
    EXPECT_EQ(latin1.con.read_word(),
              "\xA9"
              "caf\xE9.cfg");
    EXPECT_EQ(latin1.text(1, 1, 10),
              "\xA9"
              "caf\xE9.cfg ");
}

// Backspace over a name that wrapped erases it on the screen too, across
// the start of a row, also after the window scrolled.
TEST(Console, ReadWordBackspaceErasesAcrossWrappedRows) {
    const std::string prompt = "Enter the filename you wish to save: ";  // 37 cells
    VirtualProgram v;
    v.con.set_window(1, 7, 80, 18);
    v.con.print("%s", prompt.c_str());
    v.keys.type(std::string(43, 'a') + "rev_B" + std::string(6, '\b') + "C.cfg");
    v.keys.then([&] {
        EXPECT_EQ(v.row(7), prompt + std::string(42, 'a') + "C");
        EXPECT_EQ(v.row(8), ".cfg" + std::string(76, ' '));
    });
    v.keys.type("\r");
    EXPECT_EQ(v.con.read_word(), std::string(42, 'a') + "C.cfg");

    VirtualProgram two_rows;
    two_rows.con.set_window(1, 7, 80, 8);
    two_rows.con.print("%s", prompt.c_str());
    // The b's fill the second row, so the window scrolls them up a row.
    two_rows.keys.type(std::string(43, 'a') + std::string(80, 'b') + "\b\b");
    two_rows.keys.then([&] {
        EXPECT_EQ(two_rows.row(7), std::string(78, 'b') + "  ");
        EXPECT_EQ(two_rows.con.cursor_row(), 1);
        EXPECT_EQ(two_rows.con.cursor_column(), 79);
    });
    two_rows.keys.type("\r");
    EXPECT_EQ(two_rows.con.read_word(), std::string(43, 'a') + std::string(78, 'b'));
}

// Ctrl-L and clearing the whole screen repaint the terminal; other clears
// send only what changed.
TEST(Console, WholeScreenClearsAndRepaintRepaintTheTerminal) {
    VirtualProgram v;
    v.con.present();
    const int before = v.keys.repaints();
    v.con.set_window(1, 7, 80, 18);
    v.con.clear_window();
    v.con.present();
    EXPECT_EQ(v.keys.repaints(), before) << "a window's clear";
    v.con.set_window(1, 1, 80, 25);
    v.con.clear_window();
    v.con.present();
    EXPECT_EQ(v.keys.repaints(), before + 1) << "the whole screen's clear";
    const Grid grid = v.con.grid();
    v.con.repaint();
    v.con.present();
    EXPECT_EQ(v.keys.repaints(), before + 2) << "a repaint asked for";
    EXPECT_EQ(v.con.grid(), grid);
    v.con.present();
    EXPECT_EQ(v.keys.repaints(), before + 2) << "once";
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

// The notice of a small terminal fits any width, says how to set a size the
// terminal does not know, and how to quit (the one key that acts at it).
TEST(SmallTerminalNotice, FitsTheWidthAndTellsAnUnknownSize) {
    struct Case {
        int columns, rows;
        bool known;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {70, 20, true, {"Please enlarge the terminal to 80 x 25 (it is 70 x 20). Ctrl-Q quits."}},
        {60,
         20,
         true,
         {"Please enlarge the terminal to 80 x 25 (it is 60 x 20).", "Ctrl-Q quits."}},
        {30,
         10,
         true,
         {"Please enlarge the terminal to", "80 x 25 (it is 30 x 10).", "Ctrl-Q quits."}},
        {12,
         10,
         true,
         {"Please", "enlarge the", "terminal to", "80 x 25 (it", "is 12 x 10).", "Ctrl-Q",
          "quits."}},
        {4, 3, true, {"Plea", "se", "enla"}},
        {80,
         24,
         false,
         {"The size of this terminal is unknown. Set it to 80 x 25 with:",
          "stty rows 25 cols 80 (Ctrl-Q quits)."}},
        {40,
         24,
         false,
         {"The size of this terminal is unknown.",
          "Set it to 80 x 25 with:", "stty rows 25 cols 80 (Ctrl-Q quits)."}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(small_terminal_notice(c.columns, c.rows, c.known), c.lines)
            << c.columns << " x " << c.rows;
    }
}

// On a 256-colour terminal the PC's colours come from the palette's fixed
// entries: brown is brown, and yellow text on it is as legible as on a PC.
TEST(TerminalColours, TheNearestOfThe256AreFixedEntriesAndKeepTheContrast) {
    const auto linear = [](int level) {
        const double c = level / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const auto luminance = [&](int n) {
        constexpr int levels[] = {0, 95, 135, 175, 215, 255};
        int r = 0, g = 0, b = 0;
        if (n >= 232) {
            r = g = b = 8 + 10 * (n - 232);
        } else {
            r = levels[(n - 16) / 36];
            g = levels[(n - 16) / 6 % 6];
            b = levels[(n - 16) % 6];
        }
        return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
    };
    const auto contrast = [&](int fg, int bg) {
        const double a = luminance(nearest_256_colour(fg));
        const double b = luminance(nearest_256_colour(bg));
        return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
    };
    EXPECT_EQ(nearest_256_colour(6), 130) << "brown";
    EXPECT_EQ(nearest_256_colour(1), 19) << "blue";
    EXPECT_EQ(nearest_256_colour(14), 227) << "yellow";
    for (int pc = 0; pc < 16; ++pc) {
        EXPECT_GE(nearest_256_colour(pc), 16) << pc << ": not an entry a theme changes";
    }
    EXPECT_GT(contrast(14, 6), 4.0) << "yellow on brown";
    EXPECT_GT(contrast(15, 6), 4.0) << "white on brown";
    EXPECT_GT(contrast(14, 1), 8.0) << "yellow on blue";
}

}  // namespace
}  // namespace zrn
