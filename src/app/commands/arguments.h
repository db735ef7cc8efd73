// The subcommands' arguments: options among the other arguments, and the
// numbers given in them.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace zrn::commands {

// A whole token as a finite decimal real.
std::optional<double> parse_real(std::string_view text);
// A whole token as a decimal count of milliseconds, up to a day.
std::optional<int> parse_ms(std::string_view text);

struct OptionSpec {
    std::string_view name;  // "--mode"
    bool takes_value;
};

struct Arguments {
    std::vector<std::string_view> positional;
    std::map<std::string, std::string, std::less<>> options;  // a flag maps to ""
    bool help = false;

    bool has(std::string_view name) const { return options.find(name) != options.end(); }
    std::optional<std::string_view> value(std::string_view name) const {
        const auto it = options.find(name);
        if (it == options.end()) return std::nullopt;
        return std::string_view(it->second);
    }
};

// Options may stand anywhere among the other arguments, as "--name value" or
// "--name=value"; "--help" or "-h" asks for the command's usage; after "--"
// every argument is positional.  "-" alone is an argument (standard input
// or output); any other "-x" is refused as an unknown option.  An unknown
// long option is refused with the name of the closest known one, an option
// given twice ("--NAME given twice") and an empty value ("--trace needs a
// file name") too.
Result<Arguments> parse_arguments(std::span<const std::string_view> args,
                                  std::span<const OptionSpec> specs);

}  // namespace zrn::commands
