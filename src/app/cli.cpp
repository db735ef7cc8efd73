#include "app/cli.h"

#include <unistd.h>

#include <iostream>
#include <optional>
#include <span>

#include "app/commands/command.h"
#include "platform/links/ppdev/ppdev_port.h"
#include "platform/signals.h"

namespace zrn {
namespace {

using commands::Command;
using commands::CommandEntry;

const CommandEntry* find_command(std::string_view name) {
    for (const CommandEntry& e : commands::command_table()) {
        if (e.name == name) return &e;
    }
    return nullptr;
}

}  // namespace

bool is_cli_command(std::string_view word) {
    return find_command(word) != nullptr;
}

bool watches_signals(const std::vector<std::string_view>& args) {
    const CommandEntry* entry = args.empty() ? nullptr : find_command(args[0]);
    if (entry == nullptr) return false;
    switch (entry->drives) {
        case commands::Drives::always: return true;
        case commands::Drives::never: return false;
        case commands::Drives::with_send: break;
    }
    const auto parsed =
        parse_arguments(std::span<const std::string_view>(args).subspan(1), entry->options);
    return parsed.ok() && !parsed->help && parsed->has("--send");
}

int run_cli(const std::vector<std::string_view>& args, CliContext& context) {
    const CommandEntry* entry = args.empty() ? nullptr : find_command(args[0]);
    if (entry == nullptr) {
        context.err << "zrn5130: no such command\n";
        return exit_code::bad_input;
    }
    Command cmd(context, entry->name, entry->usage);
    const auto parsed =
        parse_arguments(std::span<const std::string_view>(args).subspan(1), entry->options);
    if (!parsed) return cmd.bad_usage(parsed.reason());
    if (parsed->help) return cmd.help();
    try {
        return entry->run(cmd, *parsed);
    } catch (const Terminated& t) {
        cmd.note("interrupted; the port lines are low");
        return 128 + t.signo;
    }
}

int cli_main(const std::vector<std::string_view>& args) {
    // Only a transfer waits; only then do termination signals become events
    // that end the waits, so that the lines go low on the way out.
    std::optional<SignalWatch> signals;
    if (watches_signals(args)) signals.emplace();
    RealClock clock(signals ? &*signals : nullptr);
    CliContext context{std::cout, std::cerr, clock,
                       [] { return std::unique_ptr<PortIo>(std::make_unique<PpdevPort>()); }};
    context.in = &std::cin;
    context.in_fd = STDIN_FILENO;
    context.signals = signals ? &*signals : nullptr;
    context.out_fd = STDOUT_FILENO;
    const int status = run_cli(args, context);
    // A result that could not be written is no result (a full disk, say).
    if (!std::cout.flush()) {
        // Said once: a command that stopped for this has said it already.
        if (status != exit_code::bad_input)
            std::cerr << "zrn5130: the output could not be written\n";
        return exit_code::bad_input;
    }
    return status;
}

}  // namespace zrn
