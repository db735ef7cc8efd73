// A whole program on a virtual console and a simulated port, for tests.
#pragma once

#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/sim_port.h"
#include "platform/virtual_console.h"
#include "ui/program.h"

namespace zrn::test {

struct VirtualProgram {
    VirtualClock clock;
    VirtualConsole keys{clock};
    Console con{keys, clock};
    SimulatedPort port{clock};
    Program p{con, port, clock};

    // Screen text of len cells from (column, row), 1-based screen positions.
    std::string text(int column, int row, int len) const { return con.grid().text(column, row, len); }
    std::string row(int r) const { return con.grid().row_text(r); }
    int fg(int column, int row) const { return con.grid().at(column, row).fg; }
    int bg(int column, int row) const { return con.grid().at(column, row).bg; }
};

}  // namespace zrn::test
