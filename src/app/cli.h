// The subcommands of zrn5130, for scripted board bring-up and production
// test: words, solve, decode, send, sweep and plan, and help on each.
//
// Each works on the same core code as the interactive program and talks in
// plain text: results on the output stream, problems on the error stream.
// Exit status: 0 success, 1 the job's own negative answer (no solution, not
// locked), 2 bad usage or input; 128 + the signal number when interrupted.
// Output whose reader went away (| head) ends the command quietly, as a
// death by SIGPIPE ends GNU tools there: 128 + SIGPIPE, for which run()
// takes that signal's default action once the lines are low and the trace
// complete.
#pragma once

#include <signal.h>

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string_view>
#include <vector>

#include "app/link_table.h"
#include "platform/clock.h"
#include "platform/port.h"

namespace zrn {

class SignalWatch;

namespace exit_code {
inline constexpr int ok = 0;
inline constexpr int negative = 1;
inline constexpr int bad_input = 2;
inline constexpr int reader_gone = 128 + SIGPIPE;
}  // namespace exit_code

struct CliContext {
    std::ostream& out;
    std::ostream& err;
    // Every wait of a transfer and of the lock detect goes through it.
    Clock& clock;
    // The machine's printer ports, for a transfer without --simulate.
    std::function<std::unique_ptr<PortIo>()> machine_port;
    // Where file names that are not absolute are taken from: the current
    // directory when empty.
    std::filesystem::path dir{};
    // Standard input, for a file named "-"; none where there is none.
    std::istream* in = nullptr;
    // Standard input as a descriptor, read in place of `in` where it is
    // given (not -1), so that an ending signal that signals holds back
    // ends a read that waits for more (see read_input).
    int in_fd = -1;
    const SignalWatch* signals = nullptr;
    // The descriptor of the output stream, for a trace written to standard
    // output ("--trace -"); -1 where there is none.
    int out_fd = -1;
    // The errno of the output stream's first failed write (EPIPE: its reader
    // went away); 0 when none failed, or where the stream cannot tell.
    std::function<int()> out_error{};
    // Where `links` looks for the machine's devices.
    LinkPlaces link_places{};
};

// True when the word names a subcommand.
bool is_cli_command(std::string_view word);

// True when the subcommand args[0], with the arguments after it, drives
// the port lines (the command table says which do).
bool watches_signals(const std::vector<std::string_view>& args);

// Runs the subcommand args[0] with the arguments after it.
int run_cli(const std::vector<std::string_view>& args, CliContext& context);

// run_cli on the standard streams, the machine's clock and its ppdev ports.
// A termination signal during a transfer drives the lines low and ends the
// command with 128 + its number.
int cli_main(const std::vector<std::string_view>& args);

}  // namespace zrn
