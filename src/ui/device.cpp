// The device editor (F4).
#include "ui/edit_fields.h"
#include "ui/look.h"
#include "ui/pane.h"
#include "ui/ui.h"

namespace zrn {
namespace {

constexpr int left = look::left_value;
constexpr int right = look::right_value;

// Nothing here starts a calculation: the panes work theirs out when drawn.
// The lock indicator's cell, right of row 5, holds no setting.
constexpr EditField fields[] = {
    {left, 2, {&State::devem}},       {left, 3, {&State::devea}},
    {left, 4, {&State::devmode}},     {left, 5, {&State::devt}},
    {right, 2, {&State::devreffreq}}, {right, 3, {&State::devnr}},
    {right, 4, {&State::devlong}},    {right, 5, {}},
};

}  // namespace

void device(Program& p) {
    State& s = p.s;
    Console& con = p.con;
    edit_pane(p, PaneRows{look::device_editor, 2, 5}, [&] {
        if (s.thisone == 1) {
            const EditField* field = field_at(fields, con.cursor_column(), con.cursor_row());
            if (field != nullptr) store_text(s, field->target, typed_text(s));
        }
        // Every entry ended with Enter shows at once, with its name or flag.
        if (s.thisone != 0) devmenu(p);
        s.thisone = 0;
    });
}

}  // namespace zrn
