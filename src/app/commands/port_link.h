// What send, sweep and serve read from their arguments about the link: the
// port the options choose and the bit period.  The link itself and the
// transfer on it are the middle's (app/synth).
#pragma once

#include "app/options/arguments.h"
#include "app/link_table.h"
#include "app/synth/transfer.h"
#include "core/result.h"

namespace zrn::commands {

// The link that --link or --simulate chooses (the machine's ports without
// either) and --trace records, from a command's arguments; the reason they
// cannot be used, if so.
Result<LinkChoice> chosen_link(const Arguments& a);

// --bit-period US of send and sweep: 1 to 1000000 microseconds.
Result<int> bit_period(const Arguments& a);

}  // namespace zrn::commands
