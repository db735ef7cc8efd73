#include "app/commands/command.h"

namespace zrn::commands {
namespace {

constexpr std::string_view words_usage =
    "Usage: zrn5130 words FILE\n"
    "\n"
    "Loads the settings file FILE and prints the programming words as the bit-map\n"
    "screen assembles them, one per line: the word's name (A0 or A1, B, C, D, E),\n"
    "a tab, and the hexadecimal value of its 24 or 32 bits, bit 0 the first sent.\n"
    "A one-bit flag holding a value other than 0 or 1 shows as its lowest bit,\n"
    "the bit the chip receives.\n"
    "\n"
    "Exit status: 0 printed, 2 bad usage or a file that cannot be used.\n";

int words_command(Command& cmd, std::span<const std::string_view> args) {
    const auto parsed = parse_arguments(args, {});
    if (!parsed) return cmd.bad_usage(parsed.reason());
    const Arguments& a = *parsed;
    if (a.help) return cmd.help();
    if (a.positional.size() != 1) return cmd.bad_usage("needs one settings file");

    auto loaded = load_file(cmd.context(), a.positional[0]);
    if (!loaded) return cmd.bad_input(loaded.reason());
    State& s = *loaded;
    if (auto r = assemble(s); !r)
        return cmd.bad_input(std::string(a.positional[0]) + ": " + r.reason());
    for (const AssembledWord& w : assembled_words(s))
        cmd.out() << word_name(w.kind) << '\t' << hex(w.kind, w.bits) << '\n';
    return exit_code::ok;
}

}  // namespace

CommandEntry words_entry() {
    return {"words", words_usage, words_command};
}

}  // namespace zrn::commands
