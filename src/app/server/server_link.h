// The server's link to the chip on the program's port link.
#pragma once

#include <memory>

#include "app/cli.h"
#include "app/link_stack.h"
#include "app/server/instrument_link.h"

namespace zrn::server {

// What tells the board on this link from one on another, the same from run
// to run: the FTDI adapter's serial where the link names it by serial (else
// how it names the adapter), the GPIO chip, the printer port the settings'
// address reaches (parportN as the kernel lists it, or the address where it
// lists none there), "simulated port" for the simulated board.
std::string link_serial(const CliContext& c, const LinkChoice& choice, const State& s);

// The link the choice names, on the context's clock and ports, with the
// transfer's bit period; why it cannot be opened, if not.
Result<std::unique_ptr<InstrumentLink>> open_port_link(CliContext& c, const LinkChoice& choice,
                                                       int bit_period_us);

}  // namespace zrn::server
