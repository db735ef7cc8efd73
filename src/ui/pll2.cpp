// The auxiliary PLL editor (F2).
#include "ui/edit_fields.h"
#include "ui/look.h"
#include "ui/pane.h"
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
    // Set once the VCO frequency, SA or PA is entered: the counter is worked
    // out once, on leaving, however many of them were typed.
    bool flag = false;
    edit_pane(p, PaneRows{look::aux_pane, 2, 4}, [&] {
        if (s.thisone != 1) return;
        const EditField* field = field_at(fields, con.cursor_column(), con.cursor_row());
        if (field != nullptr && store_text(s, field->target, typed_text(s))) flag = true;
    });

    // The counter divides by the phase-detector frequency this draw computes.
    pll2menu(p);
    if (flag) pll2calc(p);
    s.thisone = 0;
}

}  // namespace zrn
