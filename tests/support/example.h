// The example settings file as shipped: mode EPM, 900 MHz from a 1 MHz
// phase detector, the auxiliary loop at 80 MHz, port 0x378.
#pragma once

#include <filesystem>
#include <string>

#include "core/state.h"

namespace zrn::test {

// Its bytes; throws if it cannot be read.
std::string example_init_cfg();

// Its settings; throws if it does not hold every settings line.
State example_settings();

// A copy of it in dir, named name; returns the copy's path.
std::filesystem::path put_example(const std::filesystem::path& dir,
                                  const std::string& name = "init.cfg");

}  // namespace zrn::test
