#include "app/options/arguments.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "core/printable.h"

namespace zrn {

std::optional<double> parse_real(std::string_view text) {
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<int> parse_ms(std::string_view text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || value < 0 || value > 86'400'000) return std::nullopt;
    return value;
}

namespace {

constexpr std::string_view help_option = "--help";

std::string_view needs(Takes takes) {
    switch (takes) {
        case Takes::file_name:
            return "a file name";
        case Takes::link:
            return "a link";
        default:
            return "a value";
    }
}

const OptionRow* find_row(std::string_view name, const OptionTable& table) {
    for (const OptionRow& row : table.rows) {
        if (!row.name.empty() && row.name == name) return &row;
    }
    return nullptr;
}

// A word the table cannot take: the program calls it an argument, whole;
// a command names the option, with the one it likely means.
Failure refused(const OptionTable& table, std::string_view word, std::string_view name,
                std::optional<std::string_view> hint) {
    std::string text = table.level == Level::program ? "unknown argument: " + printable(word)
                                                     : "unknown option " + printable(name);
    if (hint) text += " (did you mean " + std::string(*hint) + "?)";
    return Failure{std::move(text)};
}

}  // namespace

Result<Arguments> parse_arguments(std::span<const std::string_view> args,
                                  const OptionTable& table) {
    Arguments a;
    bool options_end = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // An operand: a file name or a word; "-" alone is standard input or
        // output, and after "--" every argument is one, even "-x".
        if (options_end || !arg.starts_with('-') || arg == "-") {
            if (table.level == Level::program) return refused(table, arg, arg, std::nullopt);
            a.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        if (arg == help_option || arg == "-h") {
            a.help = true;
            continue;
        }
        // Any other "-x" is an option we do not have, not a file name (a
        // file of that name is reached after "--" or as "./-x"); "-json"
        // gets "--json" as its hint.
        if (!arg.starts_with("--")) {
            std::string doubled(1, '-');
            doubled.append(arg);
            std::optional<std::string_view> meant;
            if (const OptionRow* row = find_row(doubled, table)) meant = row->name;
            if (doubled == help_option) meant = help_option;
            return refused(table, arg, arg, meant);
        }
        const std::size_t equals = arg.find('=');
        const std::string_view name = arg.substr(0, equals);
        const std::optional<std::string_view> attached =
            equals == std::string_view::npos ? std::nullopt : std::optional(arg.substr(equals + 1));
        // The same answer at every level, for the one option every level has.
        if (name == help_option) return Failure{std::string(name) + " takes no value"};
        const OptionRow* row = find_row(name, table);
        if (row == nullptr) {
            // What follows may be the flag that was meant: "--format json".
            std::optional<std::string_view> value = attached;
            if (!value && i + 1 < args.size() && !args[i + 1].starts_with('-')) value = args[i + 1];
            return refused(table, arg, name, option_hint(name, value, table));
        }
        // Of two values, neither is taken: the script that gave both is wrong.
        if (a.has(row->name)) return Failure{std::string(name) + " given twice"};
        if (row->takes == Takes::nothing) {
            if (attached) {
                if (table.level == Level::program) return refused(table, arg, arg, std::nullopt);
                return Failure{std::string(name) + " takes no value"};
            }
            a.given.emplace_back(row->name, std::string_view());
            continue;
        }
        std::string_view value;
        if (attached) {
            value = *attached;
        } else if (i + 1 < args.size()) {
            value = args[++i];
        }
        // "--trace=" or a variable that expanded to nothing.
        if (value.empty())
            return Failure{std::string(name) + " needs " + std::string(needs(row->takes))};
        a.given.emplace_back(row->name, value);
    }
    return a;
}

}  // namespace zrn
