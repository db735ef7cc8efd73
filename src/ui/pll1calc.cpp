// The main loop's divider solution, reported in the message area, and the
// opening of any calculation's report there.
#include <cstddef>
#include <string_view>

#include "core/divider.h"
#include "core/loop_program.h"
#include "ui/look.h"
#include "ui/ui.h"

namespace zrn {

void open_report(Program& p, int blank_rows, std::string_view title) {
    Console& con = p.con;
    open_message_area(p, blank_rows);
    con.move_cursor(1, 1);
    con.set_text_colour(look::report_title);
    con.put_text(title);
    con.set_text_colour(look::message_text);
    con.move_cursor(1, 2);
}

void pll1calc(Program& p) {
    Console& con = p.con;
    open_report(p, 11, divider_title);

    // Solved and stored as every way in programs the loop; the editor only
    // shows the report, and the pane flags what does not fit.
    const LoopOutcome outcome = program_main(p.s);
    // Long reports scroll the message area, as any output past its last row.
    for (std::size_t i = 0; i < outcome.lines.size(); ++i) {
        if (i > 0) con.put_text("\n\r");
        con.put_text(outcome.lines[i]);
    }
    con.put_text("\n\n\n\r");
    con.put_text(look::press_any_key);
    // Only the first byte of an extended key is taken: the command loop reads
    // its second byte as a key of its own.
    con.read_key();
}

}  // namespace zrn
