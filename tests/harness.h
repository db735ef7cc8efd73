// A whole program on a virtual console and a simulated port, for tests.
#pragma once

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "core/state.h"
#include "platform/clock.h"
#include "platform/terminal/console.h"
#include "sim/memory_settings_store.h"
#include "sim/sim_port.h"
#include "sim/virtual_console.h"
#include "support/example.h"
#include "support/files.h"
#include "support/scratch.h"
#include "ui/program.h"

namespace zrn::test {

struct VirtualProgram {
    VirtualClock clock;
    VirtualConsole keys{clock};
    Console con{keys, clock};
    SimulatedPort port{clock};
    MemorySettingsStore files;  // empty: start-up finds no init.cfg
    Program p{con, port, clock, files};

    // Screen text of len cells from (column, row), 1-based screen positions.
    std::string text(int column, int row, int len) const {
        return con.grid().text(column, row, len);
    }
    std::string row(int r) const { return con.grid().row_text(r); }
    int fg(int column, int row) const { return con.grid().at(column, row).fg; }
    int bg(int column, int row) const { return con.grid().at(column, row).bg; }
};

// Gives every variable a settings file does not hold a recognisable value,
// so that a load that wrote one of them shows.
inline void mark_unsaved(State& s) {
    s.pll1pdfreq = 7.25;
    s.pll1chspfreq = 8.25;
    s.pll2pdfreq = 9.25;
    s.devlock = 1;
    s.dlngflag = 1;
    s.sendflag = 2;
    s.map[4][31] = 1;
    s.outword = 3;
    s.x = 4;
    s.initflag = 1;
    s.crntwin = 2;
    s.y_lowerrange = 2;
    s.y_upperrange = 7;
    s.returnx = 33;
    s.returny = 5;
    s.thisone = 1;
    s.bye = 1;
    s.string = {'9', '\0'};
}

// fork() for a child that is to die of a fault: in the child, a fault
// leaves no core file behind.  Returns what fork() returns.
inline pid_t fork_to_fault() {
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
    }
    return child;
}

// An 80-column row holding each text at its column, blank elsewhere.
inline std::string row_of(const std::vector<std::pair<int, std::string>>& pieces) {
    std::string row(80, ' ');
    for (const auto& [column, text] : pieces)
        row.replace(column - 1, text.size(), text);
    return row;
}

}  // namespace zrn::test
