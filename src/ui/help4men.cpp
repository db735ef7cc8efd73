// The bit-map help bar: one row, screen row 25 only, so that row 24 keeps
// what the bit map drew there.
#include "ui/ui.h"

namespace zrn {

void help4men(Program& p) {
    Console& con = p.con;
    con.set_window(1, 25, 80, 25);
    con.set_background_colour(7);
    con.move_cursor(1, 1);
    con.clear_to_end_of_line();
    con.set_text_colour(4);
    con.print("ESC");
    con.set_text_colour(0);
    con.print(":RETURN TO MAIN MENU");
}

}  // namespace zrn
