// The command line of the interactive program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/link_stack.h"
#include "app/options/arguments.h"
#include "core/result.h"

namespace zrn {

struct Options {
    // The link to the board (--link, --simulate) and the trace file around it
    // (--trace); the machine's parallel ports without either.
    LinkChoice link;
    bool help = false;
    bool version = false;
};

// The options, or the reason they cannot be used.
Result<Options> parse_options(const std::vector<std::string_view>& args);

std::string usage_text();

// The program's own options, as the parser and --help take them (and the
// bash completion, which is written from them).
const OptionTable& program_options();

}  // namespace zrn
