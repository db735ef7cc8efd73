#include "app/cli.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <optional>
#include <span>
#include <system_error>

#include "app/commands/command.h"
#include "platform/files/regular_file.h"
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
    // Standard output through a buffer that keeps why a write failed: a
    // reader that went away and a full disk end the command differently.
    FileOutBuf buffer(UniqueFd(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3)));
    std::ostream out(&buffer);
    // Rows on a terminal as they come, as a line-buffered stream shows them.
    if (::isatty(STDOUT_FILENO) == 1) out.setf(std::ios::unitbuf);
    CliContext context{out, std::cerr, clock,
                       [] { return std::unique_ptr<PortIo>(std::make_unique<PpdevPort>()); }};
    context.in = &std::cin;
    context.in_fd = STDIN_FILENO;
    context.signals = signals ? &*signals : nullptr;
    context.out_fd = STDOUT_FILENO;
    // A trace on standard output meets the same reader, by its own writes.
    context.out_error = [&buffer] {
        return buffer.error() != 0 ? buffer.error() : reader_gone(STDOUT_FILENO) ? EPIPE : 0;
    };
    const int status = run_cli(args, context);
    // A result that could not be written is no result (a full disk, say).
    if (!out.flush() && status != exit_code::reader_gone) {
        const int error = context.out_error();
        if (error == EPIPE && status != exit_code::bad_input) return exit_code::reader_gone;
        // Said once: a command that stopped for this has said it already.
        if (status != exit_code::bad_input) {
            std::cerr << "zrn5130 " << (args.empty() ? "" : args[0])
                      << ": the output could not be written";
            if (error != 0) std::cerr << ": " << std::generic_category().message(error);
            std::cerr << '\n';
        }
        return exit_code::bad_input;
    }
    return status;
}

}  // namespace zrn
