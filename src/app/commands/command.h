// What the subcommands share: their arguments, their reporting, and the
// settings files and words they work on.
#pragma once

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
#include "app/result.h"
#include "core/printable.h"
#include "core/state.h"
#include "core/word_fields.h"

namespace zrn::commands {

// ---------------------------------------------------------------------------
// Text.

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string upper(std::string_view text);
// A whole token as a finite decimal real.
std::optional<double> parse_real(std::string_view text);
// A whole token as a decimal count of milliseconds, up to a day.
std::optional<int> parse_ms(std::string_view text);

// ---------------------------------------------------------------------------
// Arguments.

struct OptionSpec {
    std::string_view name;  // "--mode"
    bool takes_value;
};

struct Arguments {
    std::vector<std::string_view> positional;
    std::map<std::string, std::string, std::less<>> options;  // a flag maps to ""
    bool help = false;

    bool has(std::string_view name) const { return options.find(name) != options.end(); }
    std::optional<std::string_view> value(std::string_view name) const {
        const auto it = options.find(name);
        if (it == options.end()) return std::nullopt;
        return std::string_view(it->second);
    }
};

// Options may stand anywhere among the other arguments, as "--name value" or
// "--name=value"; "--help" or "-h" asks for the command's usage; after "--"
// every argument is positional.  An unknown option is refused with the name
// of the closest known one, an option given twice ("--NAME given twice") and
// an empty value ("--trace needs a file name") too.
Result<Arguments> parse_arguments(std::span<const std::string_view> args,
                                  std::span<const OptionSpec> specs);

// ---------------------------------------------------------------------------
// Reporting.

class Command {
  public:
    Command(CliContext& context, std::string_view name, std::string_view usage)
        : c_(context), name_(name), usage_(usage) {}

    std::ostream& out() { return c_.out; }
    CliContext& context() { return c_; }

    // Every message goes out through printable(): names in it are quoted
    // where they are put in, and a message that still carries a character a
    // terminal acts on (an argument echoed as typed) is quoted whole.

    // A problem with the input: said on the error stream, exit status 2.
    int bad_input(const std::string& what) {
        c_.err << "zrn5130 " << name_ << ": " << printable(what) << '\n';
        return exit_code::bad_input;
    }
    // Bad usage: the problem and the command's usage.
    int bad_usage(const std::string& what) {
        c_.err << "zrn5130 " << name_ << ": " << printable(what) << "\n\n" << usage_;
        return exit_code::bad_input;
    }
    int help() {
        c_.out << usage_;
        return exit_code::ok;
    }
    // A note on the error stream that is not a failure.
    void note(const std::string& what) {
        c_.err << "zrn5130 " << name_ << ": " << printable(what) << '\n';
    }

  private:
    CliContext& c_;
    std::string_view name_;
    std::string_view usage_;
};

// One subcommand: its name, its usage text and what runs it.
struct CommandEntry {
    std::string_view name;
    std::string_view usage;
    int (*run)(Command&, std::span<const std::string_view>);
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
CommandEntry help_entry();

// ---------------------------------------------------------------------------
// Settings files and words.

// The settings of a file, by the reader of F8; a file that cannot be read or
// does not hold all 28 lines is refused rather than half loaded.
Result<State> load_file(const CliContext& c, std::string_view name);

// A file name of the command line as the file system is to see it: one that
// is not absolute is taken from the context's directory.
std::string file_path(const CliContext& c, std::string_view name);

// Writes the settings of s to the file with the safe save of F9 (a new file
// renamed over the old one, or the file rewritten in place where a new one
// would not be the same file), noting on the error stream a save in place;
// when it cannot, the reason and what became of the file.
Result<> save_file(Command& cmd, const std::string& name, const State& s);

// Assembles the words of s into its map, or says why it cannot.
Result<> assemble(State& s);

struct AssembledWord {
    WordKind kind;
    uint32_t bits;
};

// The words of an assembled map, A first, as the chip would receive them.
std::vector<AssembledWord> assembled_words(const State& s);

std::string hex(WordKind kind, uint32_t bits);
std::string_view mode_name(int mode);

// ---------------------------------------------------------------------------
// The calculations of F1 and F2 on a file's settings, for solve and sweep.

// The phase-detector frequencies, derived from the device settings as the
// panes derive them each time they are drawn.
void derive_frequencies(State& s);

// What the words of s program, read back by the layouts they were built by.
// Nothing when the words cannot be assembled.
std::optional<WordFields> programmed(State s);

}  // namespace zrn::commands
