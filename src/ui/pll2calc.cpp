// The auxiliary counter's report in the message area.
#include "core/aux_counter.h"
#include "ui/ui.h"

namespace zrn {

void pll2calc(Program& p) {
    State& s = p.s;
    Console& con = p.con;
    // Rows 9-12 of the area keep the lower rows of the auxiliary pane.
    open_message_area(p, 8);
    con.move_cursor(1, 1);
    con.set_text_colour(14);
    con.put_text(aux_counter_title);
    con.set_text_colour(15);
    con.move_cursor(1, 2);

    const AuxCounterReport report = aux_counter(s.pll2vcofreq, s.pll2pdfreq, s.pll2pa);
    for (const auto& line : report.lines)
        con.print("\n\r%s", line.c_str());
    if (report.na) s.pll2na = *report.na;

    con.print("\n\n\rPress any key to continue.");
    con.set_text_colour(14);
    con.print("\n\r");
    con.put_text(aux_counter_rule);
    con.read_key();
}

}  // namespace zrn
