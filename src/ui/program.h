// The running program: its state and the platform parts it works through.
#pragma once

#include <string_view>

#include "core/state.h"
#include "platform/clock.h"
#include "platform/files/settings_store.h"
#include "platform/port.h"
#include "platform/terminal/console.h"

namespace zrn {

struct Program {
    Program(Console& console, PortIo& port_io, Clock& time, SettingsStore& settings_store)
        : con(console), io(port_io), clock(time), store(settings_store) {}

    State s;
    Console& con;
    PortIo& io;
    Clock& clock;
    SettingsStore& store;  // the settings files of F8, F9 and start-up
    // The link in use as its messages name it ("The %s cannot be used:").
    std::string_view link_name = "parallel port";
};

}  // namespace zrn
