// The auxiliary counter's report in the message area.
#include "core/aux_counter.h"
#include "core/loop_program.h"
#include "ui/look.h"
#include "ui/ui.h"

namespace zrn {

void pll2calc(Program& p) {
    Console& con = p.con;
    // Rows 9-12 of the area keep the lower rows of the auxiliary pane.
    open_report(p, 8, aux_counter_title);

    // A blank row under the title, then the report.
    // Counted and stored as every way in programs the loop.
    const LoopOutcome outcome = program_aux(p.s);
    for (const auto& line : outcome.lines) {
        con.put_text("\n\r");
        con.put_text(line);
    }

    con.put_text("\n\n\r");
    con.put_text(look::press_any_key);
    con.set_text_colour(look::report_title);
    con.put_text("\n\r");
    con.put_text(aux_counter_rule);
    con.read_key();
}

}  // namespace zrn
