// The main PLL editor: F1 from the command loop.
#include "ui/edit_fields.h"
#include "ui/look.h"
#include "ui/pane.h"
#include "ui/ui.h"

namespace zrn {
namespace {

// A cell of the pane and what it sets in each device mode; in any other
// mode no cell sets anything.
struct Pll1Field {
    int column;
    int row;
    EditTarget sa7025;
    EditTarget epm;
};

constexpr int left = look::left_value;
constexpr int right = look::right_value;

// The VCO frequency, and the SA7025 prescaler, start the divider solution.
constexpr Pll1Field fields[] = {
    {left, 2, {&State::pll1vcofreq, true}, {&State::pll1vcofreq, true}},
    // In EPM the prescaler is fixed; the setting waits for SA7025.
    {left, 3, {&State::pll1pr, true}, {&State::pll1pr}},
    {left, 4, {&State::pll1nf}, {&State::pll1nf}},
    {left, 5, {&State::pll1fmod}, {&State::pll1fmod}},
    {left, 6, {&State::pll1cn}, {&State::pll1cn}},
    {left, 7, {&State::pll1sm}, {&State::pll1sm}},
    {right, 2, {&State::pll1nm1}, {&State::pll1n}},
    {right, 3, {&State::pll1nm2}, {&State::pll1g}},
    {right, 4, {&State::pll1nm3}, {&State::pll1mcp}},
    {right, 5, {&State::pll1cl}, {&State::pll1cl}},
    {right, 6, {&State::pll1ck}, {&State::pll1ck}},
    {right, 7, {&State::pll1strobe}, {}},
};

// Stores the typed text into the setting of the cell at (column, row);
// returns true when the divider solution depends on it.
bool store_cell(State& s, int column, int row) {
    const Pll1Field* field = field_at(fields, column, row);
    if (field == nullptr || (s.devmode != 0 && s.devmode != 1)) return false;
    return store_text(s, s.devmode == 0 ? field->sa7025 : field->epm, typed_text(s));
}

}  // namespace

void pll1(Program& p) {
    State& s = p.s;
    Console& con = p.con;
    // Set once the VCO frequency (or the SA7025 prescaler) has been entered.
    bool flag = false;
    edit_pane(p, PaneRows{look::main_pane, 2, 7}, [&] {
        if (s.thisone == 1 && store_cell(s, con.cursor_column(), con.cursor_row())) flag = true;
    });
    // The solution runs once, on leaving, however often its inputs changed.
    if (flag) pll1calc(p);
    s.thisone = 0;
}

}  // namespace zrn
