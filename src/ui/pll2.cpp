// The auxiliary PLL editor (F2).
#include "ui/edit_fields.h"
#include "ui/look.h"
#include "ui/ui.h"

namespace zrn {
namespace {

constexpr int left = look::left_value;
constexpr int right = look::right_value;

// The VCO frequency, SA and PA start the counter calculation.
constexpr EditField fields[] = {
    {left, 2, {&State::pll2vcofreq, true}},
    {left, 3, {&State::pll2sa, true}},
    {left, 4, {}},  // holds no setting: its text is dropped
    {right, 2, {&State::pll2pa, true}},
    {right, 3, {&State::pll2na}},
    // Kept in mode SA7025 too, where the pane does not show it.
    {right, 4, {&State::pll2acp}},
};

}  // namespace

void pll2(Program& p) {
    State& s = p.s;
    Console& con = p.con;
    con.set_window(1, 12, 80, 18);
    s.y_lowerrange = 2;
    s.y_upperrange = 4;
    s.returnx = look::left_value;
    s.returny = 0;
    s.bye = 0;
    // Set once the VCO frequency, SA or PA is entered: the counter is worked
    // out once, on leaving, however many of them were typed.
    bool flag = false;

    while (s.bye == 0) {
        movecurs(p, s.y_lowerrange, s.y_upperrange);
        if (s.thisone == 1) {
            const EditField* field = field_at(fields, con.cursor_column(), con.cursor_row());
            if (field != nullptr && store_text(s, field->target, typed_text(s))) flag = true;
        }
        con.set_cursor_shape(CursorShape::hidden);
    }

    // The counter divides by the phase-detector frequency this draw computes.
    pll2menu(p);
    if (flag) pll2calc(p);
    s.thisone = 0;
}

}  // namespace zrn
