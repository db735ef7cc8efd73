// The device editor (F4).
#include <cstring>
#include <string_view>

#include "core/convert.h"
#include "ui/ui.h"

namespace zrn {

void device(Program& p) {
    State& s = p.s;
    Console& con = p.con;
    con.set_window(1, 19, 80, 24);
    s.y_lowerrange = 2;
    s.y_upperrange = 5;
    s.returnx = 33;
    s.returny = 0;
    s.bye = 0;

    while (s.bye == 0) {
        movecurs(p, s.y_lowerrange, s.y_upperrange);
        if (s.thisone == 1) {
            const std::string_view text(s.string.data(), strnlen(s.string.data(), s.string.size()));
            const int column = con.cursor_column();
            const int row = con.cursor_row();
            if (column == 33) {
                switch (row) {
                    case 2:
                        s.devem = to_int(text);
                        break;
                    case 3:
                        s.devea = to_int(text);
                        break;
                    case 4:
                        s.devmode = to_int(text);
                        break;
                    case 5:
                        s.devt = to_int(text);
                        break;
                    default:
                        break;
                }
            } else if (column == 72) {
                switch (row) {
                    case 2:
                        s.devreffreq = to_real(text);
                        break;
                    case 3:
                        s.devnr = to_int(text);
                        break;
                    case 4:
                        s.devlong = to_int(text);
                        break;
                    default:
                        break;  // the lock indicator's cell holds no setting
                }
            }
        }
        con.set_cursor_shape(CursorShape::hidden);
        // Every entry ended with Enter shows at once, with its name or flag.
        if (s.thisone != 0) devmenu(p);
        s.thisone = 0;
    }
}

}  // namespace zrn
