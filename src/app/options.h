// The command line of the interactive program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/result.h"

namespace zrn {

struct Options {
    bool simulate = false;  // the simulated board instead of the machine's ports
    std::string trace;      // VCD file to record the port lines in, if any
    bool help = false;
    bool version = false;
};

// The options, or the reason they cannot be used.
Result<Options> parse_options(const std::vector<std::string_view>& args);

std::string usage_text();

}  // namespace zrn
