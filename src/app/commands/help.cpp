/*
 * Prints usage texts: the program's own when no command is named, otherwise the one stored in the
 * matching entry of command_table().
 */
#include "app/commands/command.h"
#include "app/options.h"

namespace zrn::commands {
namespace {

constexpr std::string_view help_usage =
    "Usage: zrn5130 help [COMMAND]\n"
    "\n"
    "Prints the usage of COMMAND, as COMMAND --help does, or without COMMAND the\n"
    "usage of the program and the list of its commands.\n"
    "\n"
    "Exit status: 0 printed, 2 no such command.\n";

int help_command(Command& cmd, const Arguments& a) {
    if (a.positional.empty()) {
        cmd.out() << usage_text();
        return exit_code::ok;
    }
    // A second name is refused before the lookup, so nothing is printed for the first.
    if (a.positional.size() > 1) return cmd.bad_usage("names one command");
    // Names are compared exactly, case included. The table holds the help entry too, so "help
    // help" prints the text above.
    for (const CommandEntry& e : command_table()) {
        if (e.name == a.positional[0]) {
            cmd.out() << e.usage;
            return exit_code::ok;
        }
    }
    return cmd.bad_usage("no such command: " + std::string(a.positional[0]));
}

}  // namespace

CommandEntry help_entry() {
    return {.name = "help",
            .outline = "help COMMAND",
            .summary = "show a command's usage",
            .drives = Drives::never,
            .options = {},
            .usage = std::string(help_usage),
            .run = help_command};
}

}  // namespace zrn::commands
