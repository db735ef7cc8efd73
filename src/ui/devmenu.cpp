// The device pane, screen rows 19-23, with the lock indicator's label.
#include <string_view>

#include "core/setting_ranges.h"
#include "ui/look.h"
#include "ui/pane.h"
#include "ui/ui.h"

namespace zrn {
namespace {

constexpr std::string_view title =
    "==================================Device========================================";
static_assert(title.size() == 80);

// A two-valued setting on the left half: label, range, the value's name or
// "ERROR" in its place, and the value in the left value cell in any case.
void switch_row(Console& con, int row, const char* label, const char* range, int16_t value,
                bool flagged, const char* name0, const char* name1) {
    con.move_cursor(1, row);
    con.set_text_colour(look::setting);
    con.print("%s", label);
    con.set_text_colour(look::range);
    con.print("%s", range);
    con.set_text_colour(look::value_name);
    if (!flagged) {
        con.print("%s", value == 0 ? name0 : name1);
    } else {
        con.set_text_colour(look::error);
        con.put_text(look::error_text);
    }
    con.move_cursor(look::left_value, row);
    con.set_text_colour(look::setting);
    con.print("%-8d", value);
}

// The reference frequency and NR have no room for a flag between their range
// text and the right value cell, so an out-of-range value shows "ERROR" in
// place of the bracketed range: the setting's name stays, the value keeps its
// cell, and nothing overwrites the flag.
void limited_row(Console& con, int row, int colour, const char* label, const char* name,
                 const char* range, bool out_of_range) {
    con.move_cursor(look::right_half, row);
    con.set_text_colour(colour);
    con.print("%s", label);
    con.set_text_colour(look::range);
    con.print("%s", name);
    if (out_of_range) {
        con.set_text_colour(look::error);
        con.put_text(look::error_text);
    } else {
        con.print("%s", range);
    }
    con.move_cursor(look::right_value, row);
    con.set_text_colour(colour);
}

}  // namespace

void devmenu(Program& p) {
    const State& s = p.s;
    Console& con = p.con;
    set_window(con, look::device_pane);
    con.set_cursor_shape(CursorShape::hidden);
    clear_pane_rows(con, 5);
    con.put_text(title);

    switch_row(con, 2, "Main Divider Enbl ", "EM (0,1) ", s.devem, pane_flags(Ranged::devem, s),
               "OFF", "ON");
    switch_row(con, 3, "Aux Divider Enbl ", "EA (0,1) ", s.devea, pane_flags(Ranged::devea, s),
               "OFF", "ON");
    switch_row(con, 4, "Device Mode ", "ALT (0,1) ", s.devmode, pane_flags(Ranged::devmode, s),
               "SA7025", "EPM");

    con.move_cursor(1, 5);
    con.set_text_colour(look::setting);
    con.print("Device Test ");
    con.set_text_colour(look::range);
    con.print("T (0-3) ");
    con.move_cursor(look::left_value, 5);
    con.set_text_colour(look::setting);
    if (pane_flags(Ranged::devt, s)) {
        con.set_text_colour(look::error);
        con.put_text(look::error_text);
        con.set_text_colour(look::setting);
    } else {
        con.print("%-8d", s.devt);
    }

    limited_row(con, 2, look::main_value, "Refrnc Freq (MHz) ", "", "(0-30) ",
                !reference_range.shows(s.devreffreq));
    con.print("%-8.3f", s.devreffreq);
    limited_row(con, 3, look::setting, "Reference Count ", "NR ", "(0-4095) ",
                pane_flags(Ranged::devnr, s));
    con.print("%-8d", s.devnr);

    right_label_and_range(con, 4, "A-word mode ", "LONG (0,1) ");
    con.set_text_colour(look::value_name);
    if (!pane_flags(Ranged::devlong, s)) {
        con.print("%s", s.devlong == 0 ? "24" : "32");
    } else {
        con.set_text_colour(look::error);
        con.put_text(look::error_text);
    }
    con.move_cursor(look::right_value, 4);
    con.set_text_colour(look::setting);
    con.print("%-8d", s.devlong);

    con.set_text_colour(look::derived);
    con.move_cursor(look::right_half, 5);
    con.print("Synthesizer Status   ");
    con.move_cursor(look::right_value, 5);
}

}  // namespace zrn
