// What send, sweep and serve read from their arguments about the link: the
// link the options choose, the bit period and the port.  The link itself and the
// transfer on it are the middle's (app/synth).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

// --port ADDRESS of send, sweep and serve: the printer port driven for this
// run in place of the one the settings file names (the file is left as it
// is), hexadecimal with 0x or decimal, never 0; nothing when not given.
// Whether it reaches anything, the port table decides, as for the file's.
Result<std::optional<uint16_t>> port_option(const Arguments& a);

class Command;
// A link or trace that could not be used, said; but with the trace on
// standard output and its reader gone (| head), the command ends quietly,
// as the output's own rows do (Command::output_failed).
int trace_failed(Command& cmd, const LinkChoice& choice, const std::string& said);

}  // namespace zrn::commands
