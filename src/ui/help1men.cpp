// The main help bar of the command loop, rows 24 and 25.
#include "ui/ui.h"

namespace zrn {

void help1menu(Program& p) {
    Console& con = p.con;
    con.set_window(1, 24, 80, 25);
    con.set_cursor_shape(CursorShape::hidden);
    con.set_background_colour(7);
    con.move_cursor(1, 1);
    con.clear_to_end_of_line();
    con.move_cursor(1, 2);
    con.clear_to_end_of_line();

    // Red key name, black description, pair after pair.
    auto pair = [&con](const char* key_name, const char* description) {
        con.set_text_colour(4);
        con.print("%s", key_name);
        con.set_text_colour(0);
        con.print("%s", description);
    };
    con.move_cursor(1, 1);
    pair(" F1-F2", ":EDIT PLL #1-#2");
    pair("     F4", ":EDIT DEVICE");
    pair("      F5", ":VIEW BIT MAP");
    pair("    F7", ":SELECT PORT");
    con.move_cursor(1, 2);
    pair(" F8", ":LOAD FILE");
    pair("        F9", ":SAVE FILE");
    pair("         F10", ":SEND TO DEVICE");
    pair("         CTL-Q", ":QUIT");
}

}  // namespace zrn
