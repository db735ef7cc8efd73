// The server's link to the chip on the program's port link.
#pragma once

#include <memory>

#include "app/cli.h"
#include "app/link_stack.h"
#include "app/server/instrument_link.h"

namespace zrn::server {

// The link the choice names, on the context's clock and ports, with the
// transfer's bit period; why it cannot be opened, if not.
Result<std::unique_ptr<InstrumentLink>> open_port_link(CliContext& c, const LinkChoice& choice,
                                                       int bit_period_us);

}  // namespace zrn::server
