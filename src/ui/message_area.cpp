#include "core/printable.h"
#include "ui/look.h"
#include "ui/ui.h"

namespace zrn {

// Rows count from 1, so a blank_rows of 0 clears nothing. The cursor is left on the last cleared
// row, so callers move it before printing.
void open_message_area(Program& p, int blank_rows) {
    Console& con = p.con;
    set_window(con, look::message_area);
    con.set_background_colour(look::message_background);
    con.set_text_colour(look::message_text);
    for (int row = 1; row <= blank_rows; ++row) {
        con.move_cursor(1, row);
        con.clear_to_end_of_line();
    }
}

void refuse_long_name(Program& p) {
    p.con.print("\n\rFile name too long (at most %d bytes)!  Press any key",
                static_cast<int>(Console::max_line));
    p.con.read_key();
}

namespace {

// The message area blanked for a problem, the cursor at its top left.
void open_notice(Program& p) {
    open_message_area(p, 11);
    p.con.move_cursor(1, 1);
    p.con.set_text_colour(look::dialog_text);
}

// A blank line under the problem, and the key that ends it.
void close_notice(Program& p) {
    p.con.put_text("\n\n\r");
    p.con.put_text(look::press_any_key);
    p.con.read_key();
}

// A trace that could not be written is told once; the chip is driven on.
bool report_trace_error(Program& p) {
    const auto error = p.io.take_trace_error();
    if (!error) return false;
    open_notice(p);
    p.con.print("Tracing stops: %s.", printable(*error).c_str());
    p.con.print("\n\rThe words still go to the chip; the trace file ends there.");
    close_notice(p);
    return true;
}

}  // namespace

bool report_link_error(Program& p) {
    const bool traced = report_trace_error(p);
    const auto error = p.io.take_error();
    if (!error) return traced;
    open_notice(p);
    p.con.print("The %.*s cannot be used:\n\r%s", static_cast<int>(p.link_name.size()),
                p.link_name.data(), printable(*error).c_str());
    close_notice(p);
    return true;
}

}  // namespace zrn
