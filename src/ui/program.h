// The running program: its state and the platform parts it works through.
#pragma once

#include "core/state.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/port.h"

namespace zrn {

struct Program {
    Program(Console& console, PortIo& port_io, Clock& time)
        : con(console), io(port_io), clock(time) {}

    State s;
    Console& con;
    PortIo& io;
    Clock& clock;
};

}  // namespace zrn
