// The server's link to the chip on the program's port link.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "app/cli.h"
#include "app/link_stack.h"
#include "app/server/instrument_link.h"

namespace zrn::server {

// What tells the board on this link from one on another, the same from run
// to run: the FTDI adapter's serial where the link names it by serial (else
// how it names the adapter), the GPIO chip, the printer port driven
// (parportN as the kernel lists it, or the address where it lists none
// there), "simulated port" for the simulated board.  port: the printer
// port's address (--port's, else the settings').
std::string link_serial(const CliContext& c, const LinkChoice& choice, uint16_t port);

// The link the choice names, on the context's clock and ports, with the
// transfer's bit period; why it cannot be opened, if not.  With a port, it
// drives that one whatever port the settings name (serve --port), for
// every file a client loads too; the settings keep theirs.
Result<std::unique_ptr<InstrumentLink>> open_port_link(CliContext& c, const LinkChoice& choice,
                                                       int bit_period_us,
                                                       std::optional<uint16_t> port = {});

}  // namespace zrn::server
