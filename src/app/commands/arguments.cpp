#include "app/commands/arguments.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>
#include <vector>

#include "core/printable.h"

namespace zrn::commands {

// A whole token as a finite decimal real.
std::optional<double> parse_real(std::string_view text) {
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

// A whole token as a decimal count of milliseconds, up to a day.
std::optional<int> parse_ms(std::string_view text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || value < 0 || value > 86'400'000) return std::nullopt;
    return value;
}

namespace {

// The number of single-character edits that turn a into b.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string unknown_option(std::string_view name, std::span<const OptionSpec> specs) {
    std::string text = "unknown option " + printable(name);
    const OptionSpec* closest = nullptr;
    std::size_t distance = 0;
    for (const OptionSpec& s : specs) {
        const std::size_t d = edit_distance(name, s.name);
        if (closest == nullptr || d < distance) closest = &s, distance = d;
    }
    if (closest != nullptr) text += " (did you mean " + std::string(closest->name) + "?)";
    return text;
}

// What an option's value is, for the message that it is missing.
std::string_view value_kind(std::string_view name) {
    if (name == "--trace" || name == "--save") return "a file name";
    if (name == "--link") return "a link";
    return "a value";
}

}  // namespace

// Options may stand anywhere among the other arguments, as "--name value" or
// "--name=value"; "--help" or "-h" asks for the command's usage.
Result<Arguments> parse_arguments(std::span<const std::string_view> args,
                                  std::span<const OptionSpec> specs) {
    Arguments a;
    bool options_end = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (options_end) {
            a.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            // Everything after it is a file name or a word, even "-x".
            options_end = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            a.help = true;
            continue;
        }
        // "-" alone is standard input or output; any other "-x" is an
        // option we do not have, not a file name (a file of that name is
        // reached after "--" or as "./-x").
        if (arg.starts_with('-') && !arg.starts_with("--") && arg.size() > 1)
            return Failure{"unknown option " + printable(arg)};
        if (!arg.starts_with("--")) {
            a.positional.push_back(arg);
            continue;
        }
        const std::size_t equals = arg.find('=');
        const std::string_view name = arg.substr(0, equals);
        const auto rule = std::find_if(specs.begin(), specs.end(),
                                       [&](const OptionSpec& s) { return s.name == name; });
        if (rule == specs.end()) return Failure{unknown_option(name, specs)};
        // Of two values, neither is taken: the script that gave both is wrong.
        if (a.has(name)) return Failure{std::string(name) + " given twice"};
        if (!rule->takes_value) {
            if (equals != std::string_view::npos)
                return Failure{std::string(name) + " takes no value"};
            a.options[std::string(name)] = "";
            continue;
        }
        std::string_view value;
        if (equals != std::string_view::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        }
        // "--trace=" or a variable that expanded to nothing.
        if (value.empty())
            return Failure{std::string(name) + " needs " + std::string(value_kind(name))};
        a.options[std::string(name)] = std::string(value);
    }
    return a;
}

}  // namespace zrn::commands
