// The editing help bar, shown while a pane is being edited.
#include "ui/ui.h"

namespace zrn {

void help2men(Program& p) {
    Console& con = p.con;
    // Cursor positions below count from this window, so its row 1 is screen row 24.
    con.set_window(1, 24, 80, 25);
    con.set_cursor_shape(CursorShape::hidden);
    // Set before clearing, so the blanked rows take the bar's colour. Row 2 gets no text here but
    // is cleared to remove the main bar's second line.
    con.set_background_colour(7);
    con.move_cursor(1, 1);
    con.clear_to_end_of_line();
    con.move_cursor(1, 2);
    con.clear_to_end_of_line();

    con.move_cursor(1, 1);
    con.set_text_colour(4);
    con.print(" ARROW & TAB KEYS");
    con.set_text_colour(0);
    con.print("-CURSOR POS         ");
    con.set_text_colour(4);
    con.print("ENTER");
    con.set_text_colour(0);
    con.print("-TO MOD FIELD           ");
    con.set_text_colour(4);
    con.print("ESC");
    con.set_text_colour(0);
    con.print("-MAIN MENU");
}

}  // namespace zrn
