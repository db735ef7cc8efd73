// The settings files the subcommands read and write, by the reader of F8 and
// the safe save of F9.
#pragma once

#include <string>
#include <string_view>

#include "app/cli.h"
#include "core/result.h"
#include "core/state.h"

namespace zrn::commands {

class Command;

// The example settings file the package installs, byte for byte, and its
// settings: what init writes, and what a command without a settings file
// starts from.
std::string_view example_settings_text();
State example_settings();

// The name "-" stands for standard input (a settings file read) or standard
// output (a file written); every other name is a regular file.
inline constexpr std::string_view standard_stream = "-";

// The settings of a file, by the reader of F8; a file that cannot be read or
// does not hold all 28 lines is refused rather than half loaded.  "-" reads
// them from standard input, up to the 28th line end.
Result<State> load_file(const CliContext& c, std::string_view name);

// Standard input up to its end or its max_lines-th line end, at most 1 MiB;
// why it cannot be read, if so.
Result<std::string> read_standard_input(const CliContext& c, std::size_t max_lines);

// A file name as messages show it: "standard input" or "standard output"
// for "-", otherwise printable.
std::string shown_name(std::string_view name, bool writing = false);

// A file name of the command line as the file system is to see it: one that
// is not absolute is taken from the context's directory.
std::string file_path(const CliContext& c, std::string_view name);

// Writes the settings of s to the file with the safe save of F9 ("-":
// to the context's output stream, which then holds nothing else) (a new file
// renamed over the old one, or the file rewritten in place where a new one
// would not be the same file), noting on the error stream a save in place;
// when it cannot, the reason and what became of the file.
Result<> save_file(Command& cmd, const std::string& name, const State& s);

}  // namespace zrn::commands
