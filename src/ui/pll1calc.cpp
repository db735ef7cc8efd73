// The main loop's divider solution, reported in the message area.
#include <string>

#include "core/divider.h"
#include "ui/ui.h"

namespace zrn {

void pll1calc(Program& p) {
    Console& con = p.con;
    open_message_area(p, 11);
    con.move_cursor(1, 1);
    con.set_text_colour(14);
    con.put_text(divider_title);
    con.set_text_colour(15);
    con.move_cursor(1, 2);

    const DividerSolution solution = solve_divider(DividerInputs::from(p.s));
    // Long reports scroll the message area, as any output past its last row.
    for (const std::string& line : solution.lines)
        con.put_text(line);
    solution.store(p.s);
    // Only the first byte of an extended key is taken: the command loop reads
    // its second byte as a key of its own.
    con.read_key();
}

}  // namespace zrn
