/*
 * Clears and labels pane rows, and runs a cell-editing loop in which movecurs and the caller's
 * after_move take turns, sharing State, until Escape sets bye.
 */
#include "ui/pane.h"

#include "ui/look.h"
#include "ui/ui.h"

namespace zrn {

void clear_pane_rows(Console& con, int rows) {
    con.set_background_colour(look::pane_background);
    for (int row = 1; row <= rows; ++row) {
        con.move_cursor(1, row);
        con.clear_to_end_of_line();
    }
    con.move_cursor(1, 1);
    con.set_text_colour(look::title);
}

void right_label_and_range(Console& con, int row, std::string_view label, std::string_view range) {
    con.move_cursor(look::right_half, row);
    con.set_text_colour(look::setting);
    con.put_text(label);
    con.set_text_colour(look::range);
    con.put_text(range);
}

void edit_pane(Program& p, const PaneRows& rows, const std::function<void()>& after_move) {
    State& s = p.s;
    Console& con = p.con;
    set_window(con, rows.window);
    s.y_lowerrange = static_cast<uint16_t>(rows.first_cell_row);
    s.y_upperrange = static_cast<uint16_t>(rows.last_cell_row);
    s.returnx = look::left_value;
    // Row 0 makes the first movecurs call start at first_cell_row; after an entry, the next call
    // resumes where type_cell left returnx and returny.
    s.returny = 0;
    s.bye = 0;
    while (s.bye == 0) {
        movecurs(p, s.y_lowerrange, s.y_upperrange);
        con.set_cursor_shape(CursorShape::hidden);
        // Runs on the Escape pass too, with thisone 0.
        after_move();
    }
}

}  // namespace zrn
