// The auxiliary PLL editor (F2).
#include <cstring>
#include <string_view>

#include "core/convert.h"
#include "ui/ui.h"

namespace zrn {

void pll2(Program& p) {
    State& s = p.s;
    Console& con = p.con;
    con.set_window(1, 12, 80, 18);
    s.y_lowerrange = 2;
    s.y_upperrange = 4;
    s.returnx = 33;
    s.returny = 0;
    s.bye = 0;
    // Set once the VCO frequency, SA or PA is entered: the counter is worked
    // out once, on leaving, however many of them were typed.
    uint16_t flag = 0;

    while (s.bye == 0) {
        movecurs(p, s.y_lowerrange, s.y_upperrange);
        if (s.thisone == 1) {
            const std::string_view text(s.string.data(), strnlen(s.string.data(), s.string.size()));
            const int column = con.cursor_column();
            const int row = con.cursor_row();
            if (column == 33 && row == 2) {
                s.pll2vcofreq = to_real(text);
                flag = 1;
            } else if (column == 33 && row == 3) {
                s.pll2sa = to_int(text);
                flag = 1;
            } else if (column == 72 && row == 2) {
                s.pll2pa = to_int(text);
                flag = 1;
            } else if (column == 72 && row == 3) {
                s.pll2na = to_int(text);
            } else if (column == 72 && row == 4) {
                // Kept in mode SA7025 too, where the pane does not show it.
                s.pll2acp = to_int(text);
            }
            // (33, 4) holds no setting: its text is dropped.
        }
        con.set_cursor_shape(CursorShape::hidden);
    }

    // The counter divides by the phase-detector frequency this draw computes.
    pll2menu(p);
    if (flag == 1) pll2calc(p);
    s.thisone = 0;
}

}  // namespace zrn
