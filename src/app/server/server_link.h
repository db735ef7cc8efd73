// The server's link to the chip on the program's port link.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "app/cli.h"
#include "app/link_stack.h"
#include "app/server/instrument_link.h"

namespace zrn::server {

// The link the choice names, on the context's clock and ports, with the
// transfer's bit period; why it cannot be opened, if not.  With a port, it
// drives that one whatever port the settings name (serve --port), for
// every file a client loads too; the settings keep theirs.
Result<std::unique_ptr<InstrumentLink>> open_port_link(CliContext& c, const LinkChoice& choice,
                                                       int bit_period_us,
                                                       std::optional<uint16_t> port = {});

}  // namespace zrn::server
