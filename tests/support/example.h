// The example settings file as shipped: mode EPM, 900 MHz from a 1 MHz
// phase detector, the auxiliary loop at 80 MHz, port 0x378.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "core/state.h"

namespace zrn::test {

// Its bytes; throws if it cannot be read.
std::string example_init_cfg();

// Its settings; throws if it does not hold every settings line.
State example_settings();

// Its bytes with some settings lines replaced: line number (from 1) ->
// the new text, which keeps the line's CR LF end.  Throws for a line the
// file does not have.
std::string example_with_lines(const std::map<int, std::string>& lines);

// A copy of it in dir, named name; returns the copy's path.
std::filesystem::path put_example(const std::filesystem::path& dir,
                                  const std::string& name = "init.cfg");

}  // namespace zrn::test
