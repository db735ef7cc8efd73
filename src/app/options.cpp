/*
 * Describes the interactive program's options in one table, which serves both the parser and the
 * help text. Parsing goes in two stages: parse_arguments checks the words against the table, then
 * choose_link settles which link they name.
 */
#include "app/options.h"

#include "app/commands/command.h"
#include "app/link_table.h"
#include "app/options/usage.h"

namespace zrn {
namespace {

// Shared by the option entries and the command entries, so that their texts line up.
constexpr std::size_t column = 16;

}  // namespace

const OptionTable& program_options() {
    // The table holds views, not copies: a row points into this string and the table points at the
    // rows. All three are static and made in this order so that the views stay valid.
    static const std::string links = link_help(column + 2);
    static const OptionRow rows[] = {
        {"--link", Takes::link, "LINK", "the link to the board:"},
        {{}, {}, {}, links},
        {"--simulate", Takes::nothing, {}, "the same as --link sim"},
        {"--trace", Takes::file_name, "FILE",
         "record the clock, data, strobe and lock lines as a VCD file"},
        // Taken by the parser at every level; here for its entry.
        {"--help", Takes::nothing, {}, "show this text and exit"},
        {"--version", Takes::nothing, {}, "show the version and exit"},
    };
    static const OptionTable table{rows, column, Level::program};
    return table;
}

std::string usage_text() {
    std::string out = write_usage(
        "Usage: zrn5130 [--link LINK | --simulate] [--trace FILE]\n"
        "       zrn5130 COMMAND [ARGUMENTS]\n"
        "       zrn5130 --help | --version\n"
        "\n"
        "Set-up utility for the ZRN5130 fractional-N synthesizer on a parallel port,\n"
        "a GPIO header or an FTDI USB adapter.  Loads init.cfg from the current\n"
        "directory at start-up ('zrn5130 init' writes the example one there).\n"
        "\n",
        program_options(),
        "\n"
        "Commands for scripts, without the full screen ('zrn5130 help COMMAND'):\n");
    for (const commands::CommandEntry& e : commands::command_table())
        out += usage_entry(e.outline, e.summary, column);
    return out;
}

Result<Options> parse_options(const std::vector<std::string_view>& args) {
    const auto parsed = parse_arguments(args, program_options());
    if (!parsed) return Failure{parsed.reason()};
    Options o;
    o.help = parsed->help;
    o.version = parsed->has("--version");
    // In the order given, so that the message names them so; --simulate
    // and --link are two options that may name the same link.
    std::vector<std::string_view> links;
    for (const auto& [name, value] : parsed->given) {
        if (name == "--simulate") links.push_back("sim");
        if (name == "--link") links.push_back(value);
    }
    // This runs even when --help or --version was given, so a link that is refused fails the whole
    // command line.
    auto link = choose_link(links);
    if (!link) return Failure{link.reason()};
    o.link = std::move(*link);
    // Has to follow the assignment above, which replaces the whole choice, trace included. Without
    // --trace the name is empty, meaning no recording.
    o.link.trace = std::string(parsed->value("--trace").value_or(""));
    return o;
}

}  // namespace zrn
