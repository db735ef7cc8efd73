// The key-help bars at the foot of the screen: each is a table of key names
// and what they do, drawn by one routine.
#include <span>
#include <string_view>

#include "ui/look.h"
#include "ui/ui.h"

namespace zrn {
namespace {

// A key name in the key colour and the text after it in the text colour;
// an empty key name leaves just the text.
struct HelpPiece {
    std::string_view key;
    std::string_view text;
};

struct HelpLine {
    int row;  // in the bar's window
    std::span<const HelpPiece> pieces;
};

struct HelpBar {
    int top;            // screen row; the bar runs to the last one
    bool hides_cursor;  // not while a cell is typed in: it wants the cursor
    std::span<const HelpLine> lines;
};

constexpr HelpPiece main_upper[] = {{" F1-F2", ":EDIT PLL #1-#2"},
                                    {"     F4", ":EDIT DEVICE"},
                                    {"      F5", ":VIEW BIT MAP"},
                                    {"    F7", ":SELECT PORT"}};
constexpr HelpPiece main_lower[] = {{" F8", ":LOAD FILE"},
                                    {"        F9", ":SAVE FILE"},
                                    {"         F10", ":SEND TO DEVICE"},
                                    {"         CTL-Q", ":QUIT"}};
constexpr HelpLine main_lines[] = {{1, main_upper}, {2, main_lower}};
constexpr HelpBar main_bar{24, true, main_lines};

constexpr HelpPiece editing_keys[] = {{" ARROW & TAB KEYS", "-CURSOR POS         "},
                                      {"ENTER", "-TO MOD FIELD           "},
                                      {"ESC", "-MAIN MENU"}};
constexpr HelpLine editing_lines[] = {{1, editing_keys}};
constexpr HelpBar editing_bar{24, true, editing_lines};

constexpr HelpPiece entry_keys[] = {{"", "ENTER NEW DATA AND PRESS '"}, {"ENTER", "'"}};
constexpr HelpLine entry_lines[] = {{2, entry_keys}};
constexpr HelpBar entry_bar{24, false, entry_lines};

// One row only, so that row 24 keeps what the bit map drew there.
constexpr HelpPiece bitmap_keys[] = {{"ESC", ":RETURN TO MAIN MENU"}};
constexpr HelpLine bitmap_lines[] = {{1, bitmap_keys}};
constexpr HelpBar bitmap_bar{25, false, bitmap_lines};

// Blanks the bar's rows in the bar colour and writes its lines.
void draw_help_bar(Console& con, const HelpBar& bar) {
    set_window(con, look::help_bar(bar.top));
    if (bar.hides_cursor) con.set_cursor_shape(CursorShape::hidden);
    con.set_background_colour(look::bar_background);
    for (int row = 1; row <= screen_rows - bar.top + 1; ++row) {
        con.move_cursor(1, row);
        con.clear_to_end_of_line();
    }
    for (const HelpLine& line : bar.lines) {
        con.move_cursor(1, line.row);
        for (const HelpPiece& piece : line.pieces) {
            con.set_text_colour(look::bar_key);
            con.put_text(piece.key);
            con.set_text_colour(look::bar_text);
            con.put_text(piece.text);
        }
    }
}

}  // namespace

void help1menu(Program& p) {
    draw_help_bar(p.con, main_bar);
}

void help2men(Program& p) {
    draw_help_bar(p.con, editing_bar);
}

void help3men(Program& p) {
    draw_help_bar(p.con, entry_bar);
}

void help4men(Program& p) {
    draw_help_bar(p.con, bitmap_bar);
}

}  // namespace zrn
