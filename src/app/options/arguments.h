// The one option parser of the program and of every subcommand: options
// from a table, one set of messages, and the numbers given in them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace zrn {

// A whole token as a finite decimal real.
std::optional<double> parse_real(std::string_view text);
// A whole token as a decimal count of milliseconds, up to a day.
std::optional<int> parse_ms(std::string_view text);

// What an option takes after it; the message for a missing value says it
// ("--trace needs a file name").
enum class Takes { nothing, value, file_name, link };

// One row of a command's options: what the parser accepts and what the
// usage text says of it.  A second row of a name the table already has is
// one more entry of that option in the usage text (--format c, --format
// json); a row without a name is a paragraph between the entries, written
// as it stands.
struct OptionRow {
    std::string_view name;  // "--trace"
    Takes takes = Takes::nothing;
    // What stands after the name in the usage entry: "VCD" in "--trace VCD".
    std::string_view shown = {};
    // The entry's text, lines broken where the usage breaks them; a row
    // without one has no entry of its own (the prose or another entry
    // tells of it).
    std::string_view help = {};
};

// A paragraph between the entries of a usage text.
constexpr OptionRow paragraph(std::string_view text) {
    return {{}, Takes::nothing, {}, text};
}

// Who answers: a command names the option it cannot take ("unknown option
// --x", "--save takes no value"); the program itself, which takes no
// operands, calls every word it cannot take an unknown argument, so that a
// misspelt command name is not called an option.
enum class Level { command, program };

struct OptionTable {
    std::span<const OptionRow> rows;
    // The column at which the text of every entry starts.
    std::size_t column = 0;
    Level level = Level::command;
};

struct Arguments {
    std::vector<std::string_view> positional;
    // The options given, in their order, by their names; a flag's value is
    // empty.
    std::vector<std::pair<std::string_view, std::string_view>> given;
    bool help = false;

    bool has(std::string_view name) const { return value(name).has_value(); }
    std::optional<std::string_view> value(std::string_view name) const {
        for (const auto& [n, v] : given) {
            if (n == name) return v;
        }
        return std::nullopt;
    }
};

// Options may stand anywhere among the other arguments, as "--name value" or
// "--name=value"; "--help" or "-h" asks for the usage, at every level, and
// "--help=..." is refused as "--help takes no value"; after "--" every
// argument is an operand.  "-" alone is an operand (standard input or
// output); any other "-x" is an option nobody has.  Unknown names, an option
// given twice, a value given to a flag and an empty value are refused, with
// a hint at the option meant where one is clear (see option_hint).  Long
// options are never shortened: "--sim" is refused with "--simulate" as the
// hint, so that a script keeps working when an option is added.
Result<Arguments> parse_arguments(std::span<const std::string_view> args, const OptionTable& table);

// The option of the table that an unknown one means, or nothing: the flag
// its value names ("--format json": --json), the one option it begins
// ("--sim": --simulate), or the one option a few typing slips away (at
// most one for each three letters: "--frm": --from); never a guess among
// several.  `value` is what was given with it, if anything.
std::optional<std::string_view> option_hint(std::string_view name,
                                            std::optional<std::string_view> value,
                                            const OptionTable& table);

}  // namespace zrn
