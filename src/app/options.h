// The command line of the interactive program.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zrn {

struct Options {
    bool simulate = false;  // the simulated board instead of the machine's ports
    std::string trace;      // VCD file to record the port lines in, if any
    bool help = false;
    bool version = false;
};

// The options, or the reason they cannot be used.
std::variant<Options, std::string> parse_options(const std::vector<std::string_view>& args);

std::string usage_text();

}  // namespace zrn
