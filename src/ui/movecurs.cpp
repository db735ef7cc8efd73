// Field cursor navigation: moves the cursor over a pane's two columns of
// value cells and collects the text typed into one of them.
#include "ui/look.h"
#include "ui/ui.h"

namespace zrn {
namespace {

constexpr int left_cell = look::left_value;
constexpr int right_cell = look::right_value;
// A cursor column left of the right half counts as the left column.
constexpr int column_split = look::right_half;
// Longest text a cell takes.
constexpr int cell_width = 8;

// The window of the pane being edited; its top-left corner is the pane's,
// so cell positions mean the same in both.
void set_pane_window(Program& p) {
    switch (p.s.crntwin) {
        case 1:
            set_window(p.con, look::main_pane_cells);
            break;
        case 2:
            set_window(p.con, look::aux_pane);
            break;
        case 4:
            set_window(p.con, look::device_editor);
            break;
        default:
            break;
    }
}

int other_column(int column) {
    return column == left_cell ? right_cell : left_cell;
}

bool is_cell_char(uint8_t k) {
    return (k >= '0' && k <= '9') || k == '.';
}

// Typing of the cell at (xpos, ypos), from Enter to Enter.
void type_cell(Program& p, int xpos, int ypos, int first_row, int last_row) {
    State& s = p.s;
    Console& con = p.con;
    con.print("        ");  // the light grey box of the cell
    help3men(p);
    set_pane_window(p);
    // The typed text stands black on the light grey box.
    con.set_background_colour(look::cell_box);
    con.set_text_colour(look::cell_typing);
    con.move_cursor(xpos, ypos);

    int count = 0;
    s.thisone = 2;
    // A value pasted here is typed; a paste anywhere else is dropped.
    const PastesTyped pastes(con);
    for (;;) {
        const uint8_t k = con.read_key();
        if (k == key::enter) break;
        if (is_cell_char(k) && count < cell_width) {
            s.string[static_cast<std::size_t>(count)] = static_cast<char>(k);
            ++count;
            con.print("%c", k);
            s.thisone = 1;
        } else if (k == key::backspace && count > 0) {
            con.print("\b \b");
            --count;
        }
        s.string[static_cast<std::size_t>(count)] = 0;
    }

    help2men(p);
    set_pane_window(p);
    con.move_cursor(xpos, ypos);

    // The next call starts on the next cell in Tab order.
    if (ypos == last_row) {
        s.returny = static_cast<uint16_t>(first_row);
        s.returnx = static_cast<uint16_t>(other_column(xpos));
    } else {
        s.returny = static_cast<uint16_t>(ypos + 1);
        s.returnx = static_cast<uint16_t>(xpos);
    }
}

}  // namespace

uint16_t movecurs(Program& p, uint16_t first_row, uint16_t last_row) {
    State& s = p.s;
    Console& con = p.con;
    const int first = first_row;
    const int last = last_row;

    con.set_background_colour(look::cell_box);
    con.set_text_colour(look::cell_cursor);
    s.thisone = 0;
    s.bye = 0;
    con.set_cursor_shape(CursorShape::normal);
    if (s.returny != 0) {
        con.move_cursor(s.returnx, s.returny);
    } else {
        con.move_cursor(left_cell, first);
    }

    while (s.thisone == 0 && s.bye == 0) {
        const uint8_t k = con.read_key();
        if (k == key::escape) {
            s.bye = 1;
            break;
        }
        const int xpos = con.cursor_column() < column_split ? left_cell : right_cell;
        const int ypos = con.cursor_row();
        // Bytes act one at a time: the 0 of an extended key does nothing and
        // its scan code then moves like the arrow it stands for.
        switch (k) {
            case key::up:
                con.move_cursor(xpos, ypos == first ? last : ypos - 1);
                break;
            case key::down:
                con.move_cursor(xpos, ypos == last ? first : ypos + 1);
                break;
            case key::left:
            case key::right:
                con.move_cursor(other_column(xpos), ypos);
                break;
            case key::tab:
                if (ypos == last) {
                    con.move_cursor(other_column(xpos), first);
                } else {
                    con.move_cursor(xpos, ypos + 1);
                }
                break;
            case key::enter:
                type_cell(p, xpos, ypos, first, last);
                break;
            default:
                break;
        }
    }

    con.set_cursor_shape(CursorShape::hidden);
    return s.thisone;
}

}  // namespace zrn
