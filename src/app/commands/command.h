// What the subcommands share: the command type and its messages.  It brings
// in the rest they all use: their arguments, the settings files and the
// words worked out from them.
#pragma once

#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/cli.h"
#include "app/commands/settings_io.h"
#include "app/options/arguments.h"
#include "app/options/usage.h"
#include "app/synth/calculations.h"
#include "app/synth/words_text.h"
#include "core/loop_program.h"
#include "core/result.h"
#include "core/printable.h"
#include "core/state.h"
#include "core/word_fields.h"
#include "core/words.h"

namespace zrn::commands {

// The middle every command stands on.
using synth::assemble;
using synth::derive_frequencies;
using synth::word_hex;

// ---------------------------------------------------------------------------
// Messages.

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string upper(std::string_view text);
std::string lower(std::string_view text);
// "Try 'zrn5130 NAME --help'.", or "Try 'zrn5130 --help'." without a name.
std::string try_help(std::string_view name);

// ---------------------------------------------------------------------------
// The command.

class Command {
  public:
    Command(CliContext& context, std::string_view name, std::string_view usage)
        : c_(context), name_(name), usage_(usage) {}

    // Where the command's report goes: the output stream, or the error
    // stream once the output carries a file ("--save -", "--trace -").
    std::ostream& out() { return *out_; }
    void report_on_error_stream() { out_ = &c_.err; }
    CliContext& context() { return c_; }

    // Every message goes out through printable(): names in it are quoted
    // where they are put in, and a message that still carries a character a
    // terminal acts on (an argument echoed as typed) is quoted whole.

    // A problem with the input: said on the error stream, exit status 2.
    int bad_input(const std::string& what) {
        c_.err << "zrn5130 " << name_ << ": " << printable(what) << '\n';
        return exit_code::bad_input;
    }
    // Bad usage: the problem and where the usage is, on one line, so that
    // the reason is not scrolled away by the whole usage text.
    int bad_usage(const std::string& what) {
        c_.err << "zrn5130 " << name_ << ": " << printable(what) << ". " << try_help(name_) << '\n';
        return exit_code::bad_input;
    }
    int help() {
        c_.out << usage_;
        return exit_code::ok;
    }
    // The output could not be written, and the command stops.  A reader
    // that went away (| head) is no failure anyone needs telling of: then
    // quietly, exit_code::reader_gone.  Otherwise said with the system's
    // reason and what follows ("zrn5130 sweep: the output could not be
    // written: No space left on device; the sweep stops"), status 2.
    int output_failed(std::string_view then = {});
    // Whether the output's reader went away.
    bool reader_gone() const { return output_error() == EPIPE; }
    // The output stream's first write error, or 0.
    int output_error() const { return c_.out_error ? c_.out_error() : 0; }

    // A note on the error stream that is not a failure.
    void note(const std::string& what) {
        c_.err << "zrn5130 " << name_ << ": " << printable(what) << '\n';
    }

  private:
    CliContext& c_;
    std::string_view name_;
    std::string_view usage_;
    std::ostream* out_ = &c_.out;
};

// Whether a command drives the port lines: then a termination signal
// becomes an event that ends its waits, so that the lines go low on the way
// out.  Sweep sends only with --send.
enum class Drives { never, always, with_send };

// One subcommand: its name, how --help lists it, its options and usage
// text, and what runs it with its arguments parsed.
struct CommandEntry {
    std::string_view name;
    // "send FILE", and what it does, as the program's --help lists them.
    std::string_view outline;
    std::string_view summary;
    Drives drives;
    OptionTable options;
    std::string usage;
    int (*run)(Command&, const Arguments&);
};

// Every subcommand, in command_table.cpp.
std::span<const CommandEntry> command_table();

// Each subcommand's entry, in its own file.
CommandEntry words_entry();
CommandEntry solve_entry();
CommandEntry decode_entry();
CommandEntry send_entry();
CommandEntry sweep_entry();
CommandEntry plan_entry();
CommandEntry init_entry();
CommandEntry links_entry();
CommandEntry help_entry();
CommandEntry serve_entry();

}  // namespace zrn::commands
