// The main PLL editor: F1 from the command loop.
#include <string_view>

#include "core/convert.h"
#include "ui/ui.h"

namespace zrn {
namespace {

// Stores the typed text into the variable of the cell at (column, row);
// returns true when the divider solution depends on it.
bool store_cell(State& s, int column, int row) {
    const std::string_view text(s.string.data());
    const bool sa7025 = s.devmode == 0;
    if (s.devmode != 0 && s.devmode != 1) return false;
    if (column == 33) {
        switch (row) {
            case 2:
                s.pll1vcofreq = to_real(text);
                return true;
            case 3:
                // In EPM the prescaler is fixed; the setting waits for SA7025.
                s.pll1pr = to_int(text);
                return sa7025;
            case 4:
                s.pll1nf = to_int(text);
                return false;
            case 5:
                s.pll1fmod = to_int(text);
                return false;
            case 6:
                s.pll1cn = to_int(text);
                return false;
            case 7:
                s.pll1sm = to_int(text);
                return false;
            default:
                return false;
        }
    }
    if (column == 72) {
        switch (row) {
            case 2:
                (sa7025 ? s.pll1nm1 : s.pll1n) = to_long(text);
                return false;
            case 3:
                (sa7025 ? s.pll1nm2 : s.pll1g) = to_int(text);
                return false;
            case 4:
                (sa7025 ? s.pll1nm3 : s.pll1mcp) = to_int(text);
                return false;
            case 5:
                s.pll1cl = to_int(text);
                return false;
            case 6:
                s.pll1ck = to_int(text);
                return false;
            case 7:
                if (sa7025) s.pll1strobe = to_int(text);
                return false;
            default:
                return false;
        }
    }
    return false;
}

}  // namespace

void pll1(Program& p) {
    State& s = p.s;
    Console& con = p.con;
    con.set_window(1, 1, 80, 11);
    s.y_lowerrange = 2;
    s.y_upperrange = 7;
    s.returnx = 33;
    s.returny = 0;
    s.bye = 0;
    // Set once the VCO frequency (or the SA7025 prescaler) has been entered.
    bool flag = false;

    while (s.bye == 0) {
        movecurs(p, s.y_lowerrange, s.y_upperrange);
        if (s.thisone == 1 && store_cell(s, con.cursor_column(), con.cursor_row())) flag = true;
        con.set_cursor_shape(CursorShape::hidden);
    }
    // The solution runs once, on leaving, however often its inputs changed.
    if (flag) pll1calc(p);
    s.thisone = 0;
}

}  // namespace zrn
