// The auxiliary PLL pane, screen rows 12-18.
#include <cmath>
#include <cstddef>
#include <string_view>

#include "core/aux_counter.h"
#include "core/setting_ranges.h"
#include "ui/look.h"
#include "ui/pane.h"
#include "ui/ui.h"

namespace zrn {
namespace {

// 81 characters: the last "=" wraps to column 1 of row 2, under the first label.
constexpr std::string_view title =
    "========================Auxilary Phase-locked Loop #2============================";
static_assert(title.size() == 81);

void vco_row(Program& p) {
    Console& con = p.con;
    const double vco = p.s.pll2vcofreq;
    con.set_text_colour(look::main_value);
    con.move_cursor(1, 2);
    con.print("VCO Frequency (MHz) ");
    if (vco < 0.0 || vco > 90.0) {
        con.set_text_colour(look::error);
        con.put_text(look::error_text);
        con.set_text_colour(look::main_value);
    }
    con.move_cursor(look::left_value, 2);
    con.print("%-8.3f", vco);
}

void sa_row(Program& p) {
    Console& con = p.con;
    const int16_t sa = p.s.pll2sa;
    const bool ok = !pane_flags(Ranged::pll2sa, p.s);
    // Placed by number rather than by "\n\r" after the VCO value, so a value
    // too long for its row cannot push this row down.
    con.move_cursor(1, 3);
    con.set_text_colour(look::setting);
    con.print("Refrnc Sel ");
    con.set_text_colour(look::range);
    con.print("SA (0-3) ");
    con.set_text_colour(look::value_name);
    if (ok) {
        con.put_text(look::reference_names[static_cast<std::size_t>(sa)]);
    } else {
        con.set_text_colour(look::error);
        con.move_cursor(look::left_value, 3);
        con.put_text(look::error_text);
    }
    con.set_text_colour(look::setting);
    con.move_cursor(look::left_value, 3);
    if (ok) con.print("%-8d", sa);
}

// Recomputes the phase-detector frequency (not for an SA outside 0-3, which
// keeps the last one) and prints it at the cursor.  NR 0 leaves it without a
// value; the pane then says so instead of printing "nan" or "inf".
// The phase-detector row: its label and the frequency, worked out afresh.
void pd_row(Program& p, int row) {
    p.con.move_cursor(1, row);
    p.con.set_text_colour(look::derived);
    p.con.put_text(look::phase_detector_label);
    p.con.move_cursor(look::left_value, row);
    State& s = p.s;
    if (const auto f = aux_pd_frequency(s.devreffreq, s.devnr, s.pll2sa)) s.pll2pdfreq = *f;
    if (std::isfinite(s.pll2pdfreq)) {
        p.con.print("%-8.3f", s.pll2pdfreq);
    } else {
        p.con.put_text(look::no_value);
    }
}

// A right-half row of a 0/1 setting: label, range, the value's name (or
// "ERROR" in its value cell), then the value when it is 0 or 1.
void flag_row(Program& p, int row, std::string_view label, std::string_view range, Ranged id,
              int16_t value, std::string_view name0, std::string_view name1, int value_width) {
    Console& con = p.con;
    const bool ok = !pane_flags(id, p.s);
    right_label_and_range(con, row, label, range);
    con.set_text_colour(look::value_name);
    if (ok) {
        con.put_text(value == 0 ? name0 : name1);
    } else {
        con.move_cursor(look::right_value, row);
        con.set_text_colour(look::error);
        con.put_text(look::error_text);
    }
    con.move_cursor(look::right_value, row);
    con.set_text_colour(look::setting);
    if (ok) con.print("%-*d", value_width, static_cast<int>(value));
}

void pa_row(Program& p) {
    flag_row(p, 2, look::prescaler_label, "PA (0,1) ", Ranged::pll2pa, p.s.pll2pa, "VCO/4", "VCO/1",
             7);
}

void na_row(Program& p) {
    Console& con = p.con;
    const int16_t na = p.s.pll2na;
    right_label_and_range(con, 3, "Count ", "NA (0-4095) ");
    con.set_text_colour(look::setting);
    con.move_cursor(look::right_value, 3);
    if (pane_flags(Ranged::pll2na, p.s)) {
        con.set_text_colour(look::error);
        con.put_text(look::error_text);
        con.set_text_colour(look::setting);
    } else {
        con.print("%-7d", na);
    }
}

void acp_row(Program& p) {
    flag_row(p, 4, look::polarity_label, "ACP (0,1) ", Ranged::pll2acp, p.s.pll2acp,
             look::polarity_names[0], look::polarity_names[1], 8);
}

}  // namespace

void pll2menu(Program& p) {
    Console& con = p.con;
    set_window(con, look::aux_pane);
    con.set_cursor_shape(CursorShape::hidden);
    clear_pane_rows(con, 7);
    con.put_text(title);

    const int16_t mode = p.s.devmode;
    if (mode == 0) {
        vco_row(p);
        sa_row(p);
        pd_row(p, 4);
        pa_row(p);
        na_row(p);
    }
    // Where mode SA7025 has no polarity; mode EPM covers it with ACP.
    con.move_cursor(look::right_value, 4);
    con.set_text_colour(look::setting);
    con.put_text(look::empty_cell);
    if (mode == 1) {
        vco_row(p);
        sa_row(p);
        con.move_cursor(look::left_value, 4);
        con.set_text_colour(look::setting);
        con.put_text(look::empty_cell);
        pd_row(p, 5);
        pa_row(p);
        na_row(p);
        acp_row(p);
    }
}

}  // namespace zrn
