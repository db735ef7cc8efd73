// The opening screen: a blue box grows from the centre, then the title page
// stands for three seconds.
#include "ui/look.h"
#include "ui/pauses.h"
#include "ui/ui.h"

namespace zrn {

void greet(Program& p) {
    Console& con = p.con;
    con.set_cursor_shape(CursorShape::hidden);
    for (int x = 0; x < pause::greeting_steps; ++x) {
        con.set_background_colour(look::greeting_box_colour);
        set_window(con, look::greeting_box(x));
        con.clear_window();
        con.wait_milliseconds(pause::greeting_step_ms);
    }
    set_window(con, look::whole_screen);
    con.set_background_colour(look::title_page_background);
    con.set_text_colour(look::title_page_text);
    con.clear_window();
    con.move_cursor(20, 10);
    con.set_text_colour(look::title_page_heading);
    con.print("     ZRN5130 Set-up Project");
    con.print("\n\r                                 Bench Tools");
    con.print("\n\n\r             ZRN5130 FRACTIONAL-N PHASE-LOCKED LOOP SYNTHESIZER");
    con.move_cursor(1, 25);
    con.print("Last Revision:3 March 1997");
    con.wait_milliseconds(pause::title_page_ms);
}

}  // namespace zrn
