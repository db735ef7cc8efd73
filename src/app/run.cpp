#include "app/run.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app/cli.h"
#include "app/link_stack.h"
#include "app/link_table.h"
#include "app/options.h"
#include "app/version.h"
#include "core/printable.h"
#include "platform/clock.h"
#include "platform/fatal_signals.h"
#include "platform/files/regular_file.h"
#include "platform/files/settings_store.h"
#include "platform/links/ppdev/ppdev_port.h"
#include "platform/signals.h"
#include "platform/terminal/console.h"
#include "platform/terminal/terminal.h"
#include "ui/program.h"
#include "ui/ui.h"

namespace zrn {
namespace {

// Says why the program cannot start: exit status 2.
int refuse(const std::string& reason) {
    std::fprintf(stderr, "zrn5130: %s\n", printable(reason).c_str());
    return 2;
}

int interactive(const Options& options) {
    // A terminal the screen cannot be shown on is refused before the port,
    // the trace file or the screen is touched.
    if (const auto usable = TerminalConsole::check_usable(); !usable) return refuse(usable.reason());
    SignalWatch signals;
    RealClock clock(&signals);

    auto built = LinkStack::build(options.link, clock, [] {
        return std::unique_ptr<PortIo>(std::make_unique<PpdevPort>());
    });
    if (!built) return refuse(built.reason());
    LinkStack& link = **built;
    PortIo* io = &link.io();

    std::string failure;
    int status = 0;
    {
        auto terminal = TerminalConsole::open(&signals);
        if (!terminal) return refuse(terminal.reason());
        Console console(**terminal, clock);
        DiskSettingsStore files;
        Program program(console, *io, clock, files);
        program.link_name = link_name(options.link);
        try {
            mainmenu(program);
        } catch (const Terminated& t) {
            status = 128 + t.signo;
        } catch (const EndOfInput&) {
            status = 0;
        } catch (const std::exception& e) {
            // A failure, never a negative answer: status 2 with the reason.
            failure = e.what();
            status = 2;
        } catch (...) {
            failure = "unexpected error";
            status = 2;
        }
        // The lines go low before the terminal is given back.
        try {
            link.release();
        } catch (...) {
        }
        // The trace's last changes could not be written, and the screen is
        // gone: said here.
        if (auto e = io->take_trace_error(); e && failure.empty()) {
            failure = *e;
            if (status == 0) status = 2;
        }
    }
    if (!failure.empty()) std::fprintf(stderr, "zrn5130: %s\n", printable(failure).c_str());
    // The screen shows what the specified program shows without a port;
    // what to do about it is said once the terminal is the shell's again.
    if (machine_without_ports(options.link.kind, *io)) {
        std::fprintf(stderr, "zrn5130: %.*s\n", static_cast<int>(no_parallel_port_advice.size()),
                     no_parallel_port_advice.data());
    }
    return status;
}

// Standard output that cannot take what was written is a failed job, not a
// success: status 2 with the reason.  A reader that went away (| head) is
// told nothing and ends the program as SIGPIPE would (see cli.h).
int finish_output(int status) {
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;  // of the write that failed, stdio's last call
    if (flushed && std::ferror(stdout) == 0) return status;
    if (error == EPIPE || reader_gone(STDOUT_FILENO)) return exit_code::reader_gone;
    std::string reason;
    if (error != 0) reason = ": " + std::generic_category().message(error);
    std::fprintf(stderr, "zrn5130: the output could not be written%s\n", reason.c_str());
    return 2;
}

// A command whose output's reader went away ends as GNU tools end there,
// killed by SIGPIPE, now that its lines are low and its trace complete;
// any other status is returned.
int end_if_reader_gone(int status) {
    if (status != exit_code::reader_gone) return status;
    std::fflush(nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::raise(SIGPIPE);
    return status;  // a signal that could not end us (a debugger holds it)
}

}  // namespace

int run(int argc, char** argv) {
    // A reader that goes away (| head) makes writes fail with EPIPE, and a
    // file that outgrows the file-size limit (ulimit -f) with EFBIG, which
    // the job notices, instead of killing the program with its trace file
    // and port lines as they were.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    const FatalSignalGuard fatal_guard;
    std::vector<std::string_view> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    if (!args.empty() && is_cli_command(args[0])) return end_if_reader_gone(cli_main(args));
    const auto parsed = parse_options(args);
    if (!parsed) {
        // One line, so that the reason is not scrolled away by the usage.
        std::fprintf(stderr, "zrn5130: %s. Try 'zrn5130 --help'.\n",
                     printable(parsed.reason()).c_str());
        return 2;
    }
    const Options& options = *parsed;
    if (options.help) {
        std::fputs(usage_text().c_str(), stdout);
        return end_if_reader_gone(finish_output(0));
    }
    if (options.version) {
        std::fputs(version_text().c_str(), stdout);
        return end_if_reader_gone(finish_output(0));
    }
    return interactive(options);
}

}  // namespace zrn
