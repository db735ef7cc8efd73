// The entry help bar, shown while a field value is being typed.  The cursor
// shape is left alone: the field being typed into wants it visible.
#include "ui/ui.h"

namespace zrn {

void help3men(Program& p) {
    Console& con = p.con;
    con.set_window(1, 24, 80, 25);
    con.set_background_colour(7);
    con.move_cursor(1, 1);
    con.clear_to_end_of_line();
    con.move_cursor(1, 2);
    con.clear_to_end_of_line();

    con.move_cursor(1, 2);
    con.set_text_colour(0);
    con.print("ENTER NEW DATA AND PRESS '");
    con.set_text_colour(4);
    con.print("ENTER");
    con.set_text_colour(0);
    con.print("'");
}

}  // namespace zrn
