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

}  // namespace zrn::commands
