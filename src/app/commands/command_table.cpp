// Every subcommand, by the name it is called by, in the order the
// program's --help lists them.  A new subcommand is one new file and one
// entry here.
#include "app/commands/command.h"

namespace zrn::commands {

std::span<const CommandEntry> command_table() {
    static const CommandEntry table[] = {
        words_entry(), solve_entry(), decode_entry(), send_entry(),  sweep_entry(),
        plan_entry(),  serve_entry(), init_entry(),   links_entry(), help_entry(),
    };
    return table;
}

}  // namespace zrn::commands
